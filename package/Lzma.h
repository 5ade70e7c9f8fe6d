// Decoder of raw LZMA2 streams (no container around them), optionally followed
// by the x86 branch filter: the solid form's file data.
//
// A resumable state machine over caller-owned buffers: input may come in
// pieces of any size and output may be taken in pieces of any size; each call
// goes as far as both allow. The dictionary is a buffer the caller gives; its
// size is checked against the stream's dictionary-size byte (and the expected
// content size, when known) before anything is decoded.
//
// This decoder is protected against malicious data: whatever the bytes say,
// it never reads outside the input it was given or writes outside the output
// and the dictionary, every match distance is checked against the bytes
// decoded since the last dictionary reset and against the dictionary size,
// and a stream that ends early, holds more than expected or is malformed ends
// in an error status, never in short or wrong output reported as complete.
// It allocates nothing, throws nothing and prints nothing.
//
// Memory: the caller gives the dictionary (DictionaryBytes) and holds the
// decoder object itself, about 100 KiB of work areas (the probabilities, one
// packed chunk of at most 64 KiB, the branch filter's staging area): keep it
// off the stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/BranchX86.h"

namespace setupkit {

enum class LzmaStatus : uint8_t {
  kOk,                      // progress made; call again with more input or output room
  kStreamEnd,               // the end marker was read and every byte has been handed out
  kBadDictionaryByte,       // dictionary-size byte above 40
  kDictionaryTooSmall,      // the caller's dictionary is smaller than DictionaryBytes asks
  kBadControl,              // a chunk header byte of no defined meaning (3 to 0x7F)
  kMissingDictionaryReset,  // the first chunk does not reset the dictionary
  kMissingProperties,       // an LZMA chunk after a dictionary reset without new properties
  kBadProperties,           // lc/lp/pb byte above 224 or lc + lp above 4
  kBadRangeStart,           // a chunk's code shorter than 5 bytes or not starting with 0
  kDistanceTooFar,          // a match reaching before the first byte of the dictionary
  kMatchPastChunk,          // a match running past the chunk's unpacked size
  kChunkCodeMismatch,       // the chunk's code does not end exactly at its packed size
  kPastExpectedSize,        // the stream holds more bytes than the caller expects
  kShortOfExpectedSize,     // the end marker comes before the expected size is reached
  kTruncated,               // the input ended before the end marker
};

// A sentence a person can read, for messages of the tools and the setup program.
const char* LzmaStatusText(LzmaStatus status);

// The caller's buffers; the decoder advances inPos and outPos. Without the
// branch filter, out may be null: the bytes are then counted out but left
// in the dictionary, where a caller whose dictionary holds the whole content
// (it never wraps) reads them in place.
struct LzmaBuffers {
  const uint8_t* in = nullptr;
  size_t inPos = 0;
  size_t inSize = 0;
  uint8_t* out = nullptr;
  size_t outPos = 0;
  size_t outSize = 0;
};

class Lzma2Decoder {
 public:
  static constexpr uint64_t kUnknownSize = ~uint64_t{0};
  static constexpr uint8_t kMaxDictionaryByte = 40;  // 4 GiB - 1; above it the byte means nothing

  // The dictionary size a dictionary-size byte declares: 2 or 3 times a power
  // of two from 4 KiB on. 0 for bytes above kMaxDictionaryByte.
  static uint32_t DictionarySize(uint8_t dictionaryByte);

  // How many bytes of dictionary the caller must give: the declared size, or,
  // when the content size is known and smaller, that size (no match can reach
  // further back than the content's start), rounded up to 16 bytes. 0 for a
  // bad dictionary-size byte.
  static uint64_t DictionaryBytes(uint8_t dictionaryByte, uint64_t expectedSize = kUnknownSize);

  // Starts a stream. With x86 the branch filter follows the LZMA2 decoder.
  // expectedSize, when known, is the exact content size: more is refused at
  // the chunk header that would pass it, less at the end marker. Returns kOk,
  // kBadDictionaryByte or kDictionaryTooSmall (also kept as status()).
  LzmaStatus Init(uint8_t dictionaryByte, bool x86, uint8_t* dictionary, size_t capacity,
                  uint64_t expectedSize = kUnknownSize);

  // Decodes as far as input and output room allow. inputEnds says that the
  // input given is the rest of the stream: running out of it before the end
  // marker is then kTruncated instead of kOk. After kStreamEnd or an error,
  // further calls return the same status and do nothing; inPos after
  // kStreamEnd is just past the end marker (the stream's length).
  LzmaStatus Decode(LzmaBuffers& io, bool inputEnds);

  LzmaStatus status() const { return status_; }
  uint64_t produced() const { return produced_; }  // bytes handed to the caller

 private:
  enum class Seq : uint8_t { kControl, kUnpacked1, kUnpacked2, kPacked1, kPacked2, kProperties, kGather, kLzma, kCopy, kEnd };
  enum class Need : uint8_t { kNothing, kInput, kOutput };

  static constexpr uint32_t kMaxPacked = 1u << 16;  // packed size field holds size - 1 in 16 bits
  // A symbol reads at most one code byte per bit and has fewer than 64 bits,
  // so the code area's slack takes any overrun between two checks.
  static constexpr uint32_t kCodeSlack = 64;
  static constexpr uint32_t kStageSize = 8192;
  static constexpr uint32_t kProbCount = 1846 + 0x300 * 16 + 1;

  LzmaStatus Fail(LzmaStatus status) { return status_ = status; }
  Need Step(LzmaBuffers& io, size_t room);
  void Deliver(LzmaBuffers& io);
  void ResetState();
  bool StartChunk();
  bool DecodeSymbols(size_t limit);
  void Produced(size_t n);

  LzmaStatus status_ = LzmaStatus::kOk;
  Seq seq_ = Seq::kControl;
  uint8_t control_ = 0;
  bool needDictionaryReset_ = true;
  bool needProperties_ = true;
  bool x86_ = false;

  // Dictionary: a circular buffer whose size is a multiple of 16, so that the
  // buffer position gives the low bits of the position since the last reset.
  uint8_t* dict_ = nullptr;
  size_t dictBuffer_ = 0;
  size_t pos_ = 0;        // where the next byte goes
  size_t delivered_ = 0;  // bytes before it that have not been handed on start here
  uint32_t dictSize_ = 0;
  uint32_t full_ = 0;     // bytes a match may reach back: min(decoded since reset, dictSize_)

  uint64_t expected_ = kUnknownSize;
  uint64_t decoded_ = 0;   // content bytes decoded so far
  uint64_t produced_ = 0;  // content bytes handed to the caller

  // The chunk in progress.
  uint32_t unpacked_ = 0;  // content bytes of the chunk still to come
  uint32_t packed_ = 0;
  uint32_t gathered_ = 0;

  // LZMA coder state; it lives on across chunks unless a chunk resets it.
  uint32_t lc_ = 0, lp_ = 0, lpMask_ = 0, pbMask_ = 0;
  uint32_t state_ = 0;
  uint32_t rep_[4] = {0, 0, 0, 0};
  uint32_t pendingLen_ = 0;  // bytes of a match cut short by the output room
  uint32_t range_ = 0, code_ = 0, codePos_ = 0;
  uint16_t probs_[kProbCount];
  uint8_t chunk_[kMaxPacked + kCodeSlack];

  // The branch filter and its staging area: [stageOut_, stageReady_) is final
  // and waiting for the caller, [stageReady_, stageEnd_) still to be filtered.
  BranchX86 filter_;
  uint32_t stageOut_ = 0, stageReady_ = 0, stageEnd_ = 0;
  uint8_t stage_[kStageSize];
};

}  // namespace setupkit
