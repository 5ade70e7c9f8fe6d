#include "package/BranchX86Encode.h"

#include "package/BranchX86.h"

namespace setupkit {

namespace {

inline bool IsSignByte(uint8_t b) { return b == 0x00 || b == 0xFF; }

}  // namespace

// The decoder's scan with the sum in place of the difference: which opcodes
// are converted depends only on bytes both directions see unchanged (the
// opcode bytes and the operand bytes not yet converted).
void EncodeBranchX86(uint8_t* buf, size_t size) {
  if (size <= BranchX86::kLookahead) return;
  const size_t end = size - BranchX86::kLookahead;
  uint32_t recent = 0;  // bit k: the byte k+1 before the scan position was an opcode left alone
  size_t i = 0;
  while (i < end) {
    if ((buf[i] & 0xFE) != 0xE8) {
      recent = (recent << 1) & 7;
      ++i;
      continue;
    }
    bool convert = IsSignByte(buf[i + 4]);
    uint32_t shift = 0;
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
    const uint32_t next = static_cast<uint32_t>(i) + 5;
    uint32_t value = operand + next;
    // Keep the byte an earlier opcode would read as its operand's top byte
    // off the sign bytes, so that the decoder judges that opcode alike.
    while (recent != 0 && IsSignByte(static_cast<uint8_t>(value >> shift))) {
      operand = value ^ ((1u << (shift + 8)) - 1);
      value = operand + next;
    }
    value &= 0x01FFFFFF;
    if (value & 0x01000000) value |= 0xFF000000;
    buf[i + 1] = static_cast<uint8_t>(value);
    buf[i + 2] = static_cast<uint8_t>(value >> 8);
    buf[i + 3] = static_cast<uint8_t>(value >> 16);
    buf[i + 4] = static_cast<uint8_t>(value >> 24);
    i += 5;
    recent = 0;
  }
}

}  // namespace setupkit
