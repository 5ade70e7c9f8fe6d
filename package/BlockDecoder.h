// Decoder of packed streams: runs of independent blocks of at most 64 KiB,
// each stored or packed with an LZ77-type bit code whose matches name an
// absolute position inside the block.
//
// This decoder is protected against malicious data: whatever the bytes say,
// it never reads outside the block data it was given and never writes outside
// the block's output area or the caller's capacity. Damage is reported through
// status(); nothing is thrown and nothing is printed.
#pragma once

#include <cstdint>

#include "package/Stream.h"

namespace setupkit {

constexpr uint32_t kMaxBlockSize = 65536;  // raw size field 0 stands for this
constexpr uint32_t kBlockHeaderSize = 4;   // raw size (uint16) + packed size (uint16)

enum class DecodeStatus : uint8_t {
  kOk,
  kRawSizeTooLarge,     // a block of more than 64 KiB was asked for
  kMatchAtStart,        // a match before any byte was produced (i = 0)
  kPositionOutOfWindow, // a match position P >= i
  kMatchPastEnd,        // a match running past the block's raw size
  kLengthTooLarge,      // a length prefix of 16 or more ones
  kCodeOverrun,         // the code needs more bits than the block data holds
  kZeroPackedSize,      // a packed block whose packed-size field is 0
  kStreamTruncated,     // the stream length ends inside a block header or data
  kCapacityExceeded,    // the content does not fit into the caller's buffer
  kReadFailed,          // the input file ended before the stream did
  kWriteFailed,         // the output did not take all bytes
};

// A sentence a person can read, for messages of the tools and the setup program.
const char* DecodeStatusText(DecodeStatus status);

class BlockDecoder {
 public:
  BlockDecoder();

  // Unpacks one packed block of dataSize bytes at data into rawSize bytes at
  // out. Returns false (and sets status()) for a raw size above 64 KiB or for
  // malformed code; out may then hold a partial block.
  bool DecodeBlock(uint8_t* out, uint32_t rawSize, const uint8_t* data, uint32_t dataSize);

  // Unpacks a stream of `length` bytes at src into dst. Returns the content
  // size, or -1 when the content does not fit into capacity bytes or the
  // stream is damaged (status() tells which). Blocks that were complete
  // before the failing one stay in dst. With dst null the stream is decoded
  // and checked the same way, capacity included, and nothing is kept.
  int32_t UnpackToBuffer(uint8_t* dst, uint32_t capacity, const uint8_t* src, uint32_t length);

  // Reads a stream of `length` bytes from in at its current position and
  // writes its content to out. Returns the number of bytes that reached out;
  // status() is kOk only when the whole stream was read, decoded and written.
  int32_t UnpackToFile(InputStream& in, OutputStream& out, uint32_t length);

  DecodeStatus status() const { return status_; }
  // Offset, inside the stream, of the block header where damage was found.
  uint32_t errorOffset() const { return errorOffset_; }

  // Decoder state of the block in progress (kept for inspection in tests).
  const uint8_t* windowStart() const { return windowStart_; }
  uint32_t windowLength() const { return windowLength_; }
  uint32_t bytePos() const { return static_cast<uint32_t>(bitCursor_ >> 3); }
  uint32_t bitPos() const { return static_cast<uint32_t>(bitCursor_ & 7); }

 private:
  // Slack after each area lets the hot loop read whole words and copy in
  // chunks without a bounds test per byte.
  static constexpr uint32_t kInputSlack = 16;
  static constexpr uint32_t kOutputSlack = 32;

  // Decodes into output_, reading code from a buffer that has at least
  // kInputSlack readable bytes after dataSize. Without kWrite the code is
  // parsed and checked the same way and nothing is written.
  template <bool kWrite = true>
  bool DecodePadded(uint32_t rawSize, const uint8_t* data, uint32_t dataSize);
  bool Fail(DecodeStatus status, uint32_t offset);

  DecodeStatus status_ = DecodeStatus::kOk;
  uint32_t errorOffset_ = 0;
  const uint8_t* windowStart_ = nullptr;
  uint32_t windowLength_ = 0;
  uint64_t bitCursor_ = 0;

  alignas(16) uint8_t input_[kMaxBlockSize + kInputSlack];
  alignas(16) uint8_t output_[kMaxBlockSize + kOutputSlack];
};

}  // namespace setupkit
