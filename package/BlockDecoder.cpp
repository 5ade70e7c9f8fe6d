#include "package/BlockDecoder.h"

#include <cstring>

namespace setupkit {

namespace {

inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__GNUC__)
  return __builtin_bswap64(v);
#else
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r = (r << 8) | p[i];
  return r;
#endif
}

// Width of the position field when i bytes have been produced: the smallest
// w with 2^w >= i (0 for i = 1).
inline uint32_t PositionBits(uint32_t i) { return i <= 1 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(i - 1)); }

}  // namespace

const char* DecodeStatusText(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::kOk: return "ok";
    case DecodeStatus::kRawSizeTooLarge: return "block raw size exceeds 65536 bytes";
    case DecodeStatus::kMatchAtStart: return "block starts with a match instead of a literal";
    case DecodeStatus::kPositionOutOfWindow: return "match refers to a position not yet produced";
    case DecodeStatus::kMatchPastEnd: return "match runs past the end of its block";
    case DecodeStatus::kLengthTooLarge: return "match length code is longer than 15 bits";
    case DecodeStatus::kCodeOverrun: return "packed block ends before its content is complete";
    case DecodeStatus::kZeroPackedSize: return "packed block has a packed size of 0";
    case DecodeStatus::kStreamTruncated: return "stream length ends inside a block";
    case DecodeStatus::kCapacityExceeded: return "content is larger than its buffer";
    case DecodeStatus::kReadFailed: return "package file ends inside a stream";
    case DecodeStatus::kWriteFailed: return "output could not be written";
  }
  return "unknown damage";
}

// The areas are not cleared: the decoder reads only bytes it wrote before
// (code is copied in with zeroed slack, matches read earlier output), so the
// pages a small stream does not reach are never touched.
BlockDecoder::BlockDecoder() = default;

bool BlockDecoder::Fail(DecodeStatus status, uint32_t offset) {
  status_ = status;
  errorOffset_ = offset;
  return false;
}

template <bool kWrite>
bool BlockDecoder::DecodePadded(uint32_t rawSize, const uint8_t* data, uint32_t dataSize) {
  uint8_t* const out = output_;
  windowStart_ = out;
  windowLength_ = 0;
  bitCursor_ = 0;

  const uint64_t bitLimit = static_cast<uint64_t>(dataSize) * 8;
  uint64_t bits = 0;
  uint32_t i = 0;
  DecodeStatus err = DecodeStatus::kOk;

  while (i < rawSize) {
    // A token needs at most 48 bits; one 64-bit load at the byte of the next
    // bit holds at least 57 of them. Reading starts inside the data, so the
    // load stays inside data + dataSize + kInputSlack.
    if (bits >= bitLimit) {
      err = DecodeStatus::kCodeOverrun;
      break;
    }
    uint64_t x = LoadBE64(data + (bits >> 3)) << (bits & 7);
    if (!(x >> 63)) {
      // A run of literals: the flags of six 9-bit literals sit at bits 63,
      // 54, ..., 18 of the load. Count the leading zero flags and store all
      // six candidate bytes at once; the bytes past the run land in the
      // output area's slack or are overwritten by the next token.
      const uint64_t flags = x & 0x8040201008040000ull;
      uint32_t n = static_cast<uint32_t>(__builtin_clzll(flags | 1)) / 9;
      if (n > 6) n = 6;
      if (n > rawSize - i) n = rawSize - i;
      if (kWrite) {
        uint8_t* o = out + i;
        o[0] = static_cast<uint8_t>(x >> 55);
        o[1] = static_cast<uint8_t>(x >> 46);
        o[2] = static_cast<uint8_t>(x >> 37);
        o[3] = static_cast<uint8_t>(x >> 28);
        o[4] = static_cast<uint8_t>(x >> 19);
        o[5] = static_cast<uint8_t>(x >> 10);
      }
      i += n;
      bits += 9 * n;
      // A run shorter than six ends at a match (or at the block's end):
      // decode that match now instead of testing its flag again.
      if (n == 6 || i >= rawSize) continue;
      if (bits >= bitLimit) {
        err = DecodeStatus::kCodeOverrun;
        break;
      }
      x = LoadBE64(data + (bits >> 3)) << (bits & 7);
    }
    // Match: 1, k ones, 0, k bits of v, w bits of position.
    uint64_t y = x << 1;
    uint32_t k = static_cast<uint32_t>(__builtin_clzll(~y | 1));  // ~y | 1: never zero
    if (k > 15) {
      err = DecodeStatus::kLengthTooLarge;
      break;
    }
    y <<= k + 1;
    // Fields of 0 bits are common (k = 0, and w = 0 at i = 1): the top n
    // bits of y are (y >> 1) >> (63 - n), which is 0 for n = 0, without a
    // branch and without a mask.
    const uint32_t v = static_cast<uint32_t>((y >> 1) >> (63 - k));
    y <<= k;
    const uint32_t len = (1u << k) + v + 1;
    const uint32_t w = PositionBits(i);
    const uint32_t pos = static_cast<uint32_t>((y >> 1) >> (63 - w));
    bits += 2 + 2 * k + w;
    // One test covers all three rules: at i = 0 every position is >= i.
    if (pos >= i || len > rawSize - i) {
      err = i == 0 ? DecodeStatus::kMatchAtStart
                   : pos >= i ? DecodeStatus::kPositionOutOfWindow : DecodeStatus::kMatchPastEnd;
      break;
    }
    if (!kWrite) {
      i += len;
      continue;
    }
    uint8_t* dst = out + i;
    const uint8_t* src = out + pos;
    const uint32_t dist = i - pos;
    if (dist < 8) {
      // Overlapping copy of a short period: move the first 8 bytes in two
      // steps that each read only bytes already written, then step the
      // source back by whole periods so the rest can move 8 at a time.
      static const uint8_t kInc[8] = {0, 1, 2, 1, 0, 4, 4, 4};
      static const int8_t kDec[8] = {0, 0, 0, -1, -4, 1, 2, 3};
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = src[3];
      src += kInc[dist];
      std::memcpy(dst + 4, src, 4);
      src -= kDec[dist];
      dst += 8;
    } else {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    }
    // From here the distance is at least 8, so each 8-byte move reads only
    // bytes that exist. Moves may run up to 7 bytes past the match into the
    // output area's slack or under the next token.
    uint8_t* const end = out + i + len;
    if (dst < end) {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
      while (dst < end) {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      }
    }
    i += len;
  }

  windowLength_ = i;
  bitCursor_ = bits;
  if (err == DecodeStatus::kOk && bits > bitLimit) err = DecodeStatus::kCodeOverrun;
  if (err != DecodeStatus::kOk) return Fail(err, 0);
  return true;
}

bool BlockDecoder::DecodeBlock(uint8_t* out, uint32_t rawSize, const uint8_t* data, uint32_t dataSize) {
  status_ = DecodeStatus::kOk;
  if (rawSize > kMaxBlockSize) return Fail(DecodeStatus::kRawSizeTooLarge, 0);
  if (dataSize > kMaxBlockSize) dataSize = kMaxBlockSize;
  std::memcpy(input_, data, dataSize);
  std::memset(input_ + dataSize, 0, kInputSlack);
  bool ok = DecodePadded(rawSize, input_, dataSize);
  std::memcpy(out, output_, windowLength_);
  windowStart_ = out;
  return ok;
}

int32_t BlockDecoder::UnpackToBuffer(uint8_t* dst, uint32_t capacity, const uint8_t* src, uint32_t length) {
  status_ = DecodeStatus::kOk;
  uint32_t offset = 0;  // of the current block header inside the stream
  uint32_t total = 0;
  while (offset < length) {
    const uint32_t remaining = length - offset;
    if (remaining < kBlockHeaderSize) return Fail(DecodeStatus::kStreamTruncated, offset), -1;
    const uint8_t* block = src + offset;
    const uint16_t r = LoadU16(block);
    const uint16_t p = LoadU16(block + 2);
    const uint32_t raw = r ? r : kMaxBlockSize;
    const bool stored = r == p;
    if (!stored && p == 0) return Fail(DecodeStatus::kZeroPackedSize, offset), -1;
    const uint32_t d = stored ? raw : p;
    if (d > remaining - kBlockHeaderSize) return Fail(DecodeStatus::kStreamTruncated, offset), -1;
    if (raw > capacity - total) return Fail(DecodeStatus::kCapacityExceeded, offset), -1;
    const uint8_t* data = block + kBlockHeaderSize;
    if (stored) {
      if (dst) std::memcpy(dst + total, data, raw);
    } else {
      // Read the code in place when the stream has room after the block for
      // the decoder's word loads; otherwise copy it into the padded area.
      const uint8_t* code = data;
      if (remaining - kBlockHeaderSize - d < kInputSlack) {
        std::memcpy(input_, data, d);
        std::memset(input_ + d, 0, kInputSlack);
        code = input_;
      }
      if (!(dst ? DecodePadded(raw, code, d) : DecodePadded<false>(raw, code, d))) return Fail(status_, offset), -1;
      if (dst) std::memcpy(dst + total, output_, raw);
    }
    total += raw;
    offset += kBlockHeaderSize + d;
  }
  return static_cast<int32_t>(total);
}

int32_t BlockDecoder::UnpackToFile(InputStream& in, OutputStream& out, uint32_t length) {
  status_ = DecodeStatus::kOk;
  const int64_t start = out.Written();
  uint32_t offset = 0;
  auto advanced = [&] { return static_cast<int32_t>(out.Written() - start); };
  while (offset < length) {
    const uint32_t remaining = length - offset;
    if (remaining < kBlockHeaderSize) return Fail(DecodeStatus::kStreamTruncated, offset), advanced();
    uint8_t header[kBlockHeaderSize];
    if (!in.Read(header, kBlockHeaderSize)) return Fail(DecodeStatus::kReadFailed, offset), advanced();
    const uint16_t r = LoadU16(header);
    const uint16_t p = LoadU16(header + 2);
    const uint32_t raw = r ? r : kMaxBlockSize;
    const bool stored = r == p;
    if (!stored && p == 0) return Fail(DecodeStatus::kZeroPackedSize, offset), advanced();
    const uint32_t d = stored ? raw : p;
    if (d > remaining - kBlockHeaderSize) return Fail(DecodeStatus::kStreamTruncated, offset), advanced();
    if (stored) {
      if (!in.Read(output_, raw)) return Fail(DecodeStatus::kReadFailed, offset), advanced();
    } else {
      if (!in.Read(input_, d)) return Fail(DecodeStatus::kReadFailed, offset), advanced();
      std::memset(input_ + d, 0, kInputSlack);
      if (!DecodePadded(raw, input_, d)) return Fail(status_, offset), advanced();
    }
    if (!out.Write(output_, raw)) return Fail(DecodeStatus::kWriteFailed, offset), advanced();
    offset += kBlockHeaderSize + d;
  }
  return advanced();
}

}  // namespace setupkit
