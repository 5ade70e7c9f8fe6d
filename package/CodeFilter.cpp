#include "package/CodeFilter.h"

namespace setupkit {

namespace {

inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline bool RipOpcode(uint8_t op) {
  switch (op) {
    case 0x8B: case 0x8D: case 0x89: case 0x3B: case 0x39: case 0x63: case 0x03: case 0x2B: return true;
    default: return false;
  }
}

// One scan step at b (address `at`); reads b[0, 7) and writes inside it.
// Returns how far the scan goes on. What decides is b[0] to b[2] alone, and
// no operand converted later can cover them: an operand starts at least two
// bytes after its opcode, and only the third rule reads b[2], when b[1] is
// one of its opcodes and so no opcode of a conversion.
template <bool kEncode>
inline uint32_t Step(uint8_t* b, uint32_t at) {
  const uint8_t op = b[0];
  if (op == 0xE8) {
    const uint32_t next = at + 5;
    Put32(b + 1, kEncode ? Get32(b + 1) + next : Get32(b + 1) - next);
    return 5;
  }
  if (op == 0xFF && (b[1] == 0x15 || b[1] == 0x25)) {
    const uint32_t next = at + 6;
    Put32(b + 2, kEncode ? Get32(b + 2) + next : Get32(b + 2) - next);
    return 6;
  }
  if ((op & 0xF0) == 0x40 && RipOpcode(b[1]) && (b[2] & 0xC7) == 0x05) {
    const uint32_t next = at + 7;
    Put32(b + 3, kEncode ? Get32(b + 3) + next : Get32(b + 3) - next);
    return 7;
  }
  return 1;
}

}  // namespace

void EncodeCodeRange(uint8_t* range, uint32_t length, uint32_t base) {
  for (uint32_t i = 0; length >= 8 && i <= length - 8;) i += Step<true>(range + i, base + i);
}

size_t CodeFilter::Decode(uint8_t* buf, uint64_t at, size_t size) {
  const uint64_t end = at + size;
  while (next_ < count_) {
    const CodeRange& r = ranges_[next_];
    const uint64_t last = r.offset + r.length;  // the range's end
    if (scan_ < r.offset) scan_ = r.offset;
    if (scan_ >= end) return size;
    while (scan_ + 8 <= last) {
      if (scan_ + 8 > end) return static_cast<size_t>(scan_ - at);
      const uint32_t i = static_cast<uint32_t>(scan_ - r.offset);
      scan_ += Step<false>(buf + (scan_ - at), r.base + i);
    }
    scan_ = last;
    ++next_;
  }
  return size;
}

}  // namespace setupkit
