// The solid form's x86-64 operand filter (filter 2): in the executable
// sections of 64-bit programs it turns the relative operands of near calls
// (E8), of indirect calls and jumps through a RIP-relative pointer (FF 15,
// FF 25) and of common RIP-relative loads, stores and address computations
// (a REX prefix 40 to 4F, then 8B, 8D, 89, 3B, 39, 63, 03 or 2B, then a ModRM
// byte whose mod and r/m bits are 00 and 101) into absolute addresses, so
// that every use of one function or one variable has the same bytes and the
// LZMA coder finds them as repeats.
//
// A code range is part of the content: `length` bytes from content offset
// `offset`, whose first byte is at address `base` (the section's relative
// virtual address). The scan runs over positions i = 0, 1, ... of a range
// while i + 8 <= length; at each position, in this order:
//   E8: the uint32 at i+1 becomes operand + base + i + 5 (modulo 2^32); the
//     scan goes on at i + 5;
//   FF then 15 or 25: the uint32 at i+2 becomes operand + base + i + 6; on
//     at i + 6;
//   40..4F, one of the opcodes above, then a ModRM byte m with
//     (m & C7) == 05: the uint32 at i+3 becomes operand + base + i + 7; on at
//     i + 7;
//   anything else: on at i + 1.
// Decoding scans the same positions and subtracts. What decides at a
// position (its first three bytes at most) is never inside a converted
// operand, so both directions take the same steps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupkit {

struct CodeRange {
  uint64_t offset;  // in the content
  uint32_t length;
  uint32_t base;    // the address of the range's first byte
};

// At most this many ranges in a package: the setup program keeps them in its
// package record.
constexpr uint32_t kMaxCodeRanges = 4096;

// Encodes one whole range in place (the packer).
void EncodeCodeRange(uint8_t* range, uint32_t length, uint32_t base);

// Decodes the content as it streams by, in pieces of any size.
class CodeFilter {
 public:
  // A conversion needs up to this many bytes from the scan position on.
  static constexpr size_t kLookahead = 8;

  // The ranges, sorted by offset and not overlapping (the loader checks),
  // must outlive the filter. The content starts at offset 0.
  void Reset(const CodeRange* ranges, uint32_t count) {
    ranges_ = ranges;
    count_ = count;
    next_ = 0;
    scan_ = 0;
  }

  // buf holds the content from offset `at` on (size bytes), `at` being where
  // the final bytes of the last call ended. Converts in place and returns how
  // many leading bytes are final; the rest (fewer than kLookahead) must be
  // given again at the start of the next call, followed by what comes after.
  // At the content's end every byte is final.
  size_t Decode(uint8_t* buf, uint64_t at, size_t size);

 private:
  const CodeRange* ranges_ = nullptr;
  uint32_t count_ = 0;
  uint32_t next_ = 0;  // the range being scanned, or the next one
  uint64_t scan_ = 0;  // the content offset of the next scan position
};

}  // namespace setupkit
