// Feeds arbitrary bytes to the LZMA2 decoder (with and without the x86
// branch filter) and holds it to liblzma's raw decoder: the same verdict and,
// on success, the same bytes and the same stream length. The input is: a
// flags byte (bit 0: x86 filter; bits 1-3 and 4-6: the sizes of the input and
// output pieces), a dictionary-size byte (taken modulo 16, at most 768 KiB),
// then the stream.
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "package/Lzma.h"
#include "tests/support/RawLzma2.h"

using namespace setupkit;

namespace {

constexpr size_t kMaxOut = 4u << 20;  // a stream may say more; the comparison stops here
constexpr size_t kArea = 1u << 20;
constexpr size_t kDictArea = 768u << 10;
constexpr size_t kPieces[8] = {1, 3, 7, 64, 4096, 65536, 1u << 20, 1u << 20};

// liblzma's raw decoder into out (limit bytes); true when it reached the
// end marker.
bool Reference(const uint8_t* data, size_t size, uint8_t dictByte, bool x86, uint8_t* out, size_t limit,
               size_t& made, size_t& consumed) {
  RawLzma2Decoder reference;
  if (!reference.Init(dictByte, x86, data, size)) __builtin_trap();
  const lzma_ret ret = reference.Fill(out, limit, made);
  consumed = reference.Consumed();
  return ret == LZMA_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Lzma2Decoder* const decoder = new Lzma2Decoder;
  // The dictionary, the input pieces and the output pieces end where their
  // areas end, so the sanitizer catches any access past them.
  static uint8_t* const dictArea = new uint8_t[kDictArea];
  static uint8_t* const inArea = new uint8_t[kArea];
  static uint8_t* const outArea = new uint8_t[kArea];
  static uint8_t* const theirs = new uint8_t[kMaxOut];
  static std::vector<uint8_t> ours;
  if (size < 2 || size > kArea + 2) return 0;
  const bool x86 = data[0] & 1;
  const size_t inPiece = kPieces[(data[0] >> 1) & 7];
  const size_t outPiece = kPieces[(data[0] >> 4) & 7];
  const uint8_t dictByte = data[1] % 16;
  data += 2;
  size -= 2;
  // Tiny output pieces make many calls: compare a shorter stretch then.
  const size_t limit = outPiece < 64 ? kMaxOut / 16 : kMaxOut;

  const size_t dictSize = Lzma2Decoder::DictionaryBytes(dictByte);
  uint8_t* const dict = dictArea + (kDictArea - dictSize);
  if (decoder->Init(dictByte, x86, dict, dictSize) != LzmaStatus::kOk) __builtin_trap();
  uint8_t* const out = outArea + (kArea - outPiece);
  ours.clear();
  size_t fed = 0, placed = ~size_t{0};
  const uint8_t* in = nullptr;
  LzmaStatus status = LzmaStatus::kOk;
  while (status == LzmaStatus::kOk && ours.size() < limit) {
    const size_t inEnd = std::min(size, fed + inPiece);
    if (placed != fed) {  // a new piece: move it to the end of its area
      in = inArea + (kArea - (inEnd - fed));
      if (inEnd != fed) std::memcpy(const_cast<uint8_t*>(in), data + fed, inEnd - fed);
      placed = fed;
    }
    LzmaBuffers io;
    io.in = in;
    io.inSize = inEnd - fed;
    io.out = out;
    io.outSize = outPiece;
    status = decoder->Decode(io, inEnd == size);
    if (io.inPos > io.inSize || io.outPos > io.outSize) __builtin_trap();
    if (status == LzmaStatus::kOk && io.inPos == 0 && io.outPos == 0) __builtin_trap();  // stalled
    ours.insert(ours.end(), out, out + io.outPos);
    if (io.inPos != 0) {
      fed += io.inPos;
      placed = ~size_t{0};
    }
  }
  if (decoder->produced() != ours.size()) __builtin_trap();

  size_t made = 0, consumed = 0;
  const bool ok = Reference(data, size, dictByte, x86, theirs, limit, made, consumed);
  if (ours.size() >= limit || made >= limit) {
    // One stopped at the limit: the bytes both have must agree.
    if (std::memcmp(ours.data(), theirs, std::min(ours.size(), made)) != 0) __builtin_trap();
    return 0;
  }
  if ((status == LzmaStatus::kStreamEnd) != ok) __builtin_trap();
  if (ok && (ours.size() != made || std::memcmp(ours.data(), theirs, made) != 0 || fed != consumed))
    __builtin_trap();
  return 0;
}
