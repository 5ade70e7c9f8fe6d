#include "package/BranchX86.h"

namespace setupkit {

namespace {

// The most significant operand byte of a near call or jump inside one image
// is 0x00 or 0xFF; only such operands were converted.
inline bool IsSignByte(uint8_t b) { return b == 0x00 || b == 0xFF; }

}  // namespace

size_t BranchX86::Decode(uint8_t* buf, size_t size) {
  if (size <= kLookahead) return 0;
  const size_t end = size - kLookahead;  // opcodes here have their whole operand in buf
  uint32_t recent = recent_;
  size_t i = 0;
  while (i < end) {
    if ((buf[i] & 0xFE) != 0xE8) {
      recent = (recent << 1) & 7;
      ++i;
      continue;
    }
    // An opcode byte. One left alone in the three bytes before may own this
    // one as part of its operand: with two or more of them this one is left
    // alone too, and with one, only if that one's operand looked like a target.
    bool convert = IsSignByte(buf[i + 4]);
    uint32_t shift = 0;  // 24 - 8 * (distance to the earlier opcode), when there is one
    if (recent != 0) {
      if (recent == 1 || recent == 2 || recent == 4) {
        const uint32_t distance = recent == 1 ? 1 : recent == 2 ? 2 : 3;
        if (IsSignByte(buf[i + 4 - distance])) convert = false;
        shift = 24 - 8 * distance;
      } else {
        convert = false;
      }
    }
    if (!convert) {
      recent = ((recent << 1) | 1) & 7;
      ++i;
      continue;
    }
    uint32_t operand = static_cast<uint32_t>(buf[i + 1]) | static_cast<uint32_t>(buf[i + 2]) << 8 |
                       static_cast<uint32_t>(buf[i + 3]) << 16 | static_cast<uint32_t>(buf[i + 4]) << 24;
    const uint32_t next = offset_ + static_cast<uint32_t>(i) + 5;
    uint32_t value = operand - next;
    // The encoder went on converting while the byte the earlier opcode would
    // take as its operand's top byte came out as a sign byte; undo each round.
    while (recent != 0 && IsSignByte(static_cast<uint8_t>(value >> shift))) {
      operand = value ^ ((1u << (shift + 8)) - 1);
      value = operand - next;
    }
    // Targets are kept to 25 bits, sign-extended.
    value &= 0x01FFFFFF;
    if (value & 0x01000000) value |= 0xFF000000;
    buf[i + 1] = static_cast<uint8_t>(value);
    buf[i + 2] = static_cast<uint8_t>(value >> 8);
    buf[i + 3] = static_cast<uint8_t>(value >> 16);
    buf[i + 4] = static_cast<uint8_t>(value >> 24);
    i += 5;
    recent = 0;
  }
  recent_ = recent;
  offset_ += static_cast<uint32_t>(i);
  return i;
}

}  // namespace setupkit
