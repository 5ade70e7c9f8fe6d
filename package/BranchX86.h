// The x86 branch filter, decoding direction: turns the absolute targets that
// the packer wrote into CALL (E8) and JMP (E9) operands back into the relative
// form the program had, so that the LZMA coder saw many equal operands.
//
// The filter keeps a little state between calls (the stream offset and which
// of the last three bytes were opcode bytes it left alone), so a stream may be
// given in pieces of any size and comes out the same as in one piece.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupkit {

class BranchX86 {
 public:
  // An operand is 4 bytes after its opcode: that many bytes at the end of a
  // piece cannot be judged until the next piece (or the stream's end) comes.
  static constexpr size_t kLookahead = 4;

  void Reset() {
    offset_ = 0;
    recent_ = 0;
  }

  // Converts buf in place and returns how many leading bytes are final. The
  // rest (at most kLookahead bytes) must be given again at the start of the
  // next call, followed by what comes after them; at the stream's end they are
  // final as they are. Reads and writes only buf[0, size).
  size_t Decode(uint8_t* buf, size_t size);

 private:
  uint32_t offset_ = 0;  // stream offset of buf[0], modulo 2^32 as the encoder counts
  uint32_t recent_ = 0;  // bit k: the byte k+1 before the scan position was an opcode left alone
};

}  // namespace setupkit
