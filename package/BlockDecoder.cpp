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

BlockDecoder::BlockDecoder() {
  std::memset(input_, 0, sizeof input_);
  std::memset(output_, 0, sizeof output_);
}

bool BlockDecoder::Fail(DecodeStatus status, uint32_t offset) {
  status_ = status;
  errorOffset_ = offset;
  return false;
}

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
      // Literal; runs of literals are common in fresh data, so take up to
      // six from the same load.
      out[i++] = static_cast<uint8_t>(x >> 55);
      bits += 9;
      x <<= 9;
      int more = 5;
      while (more-- > 0 && i < rawSize && !(x >> 63)) {
        out[i++] = static_cast<uint8_t>(x >> 55);
        bits += 9;
        x <<= 9;
      }
      continue;
    }
    // Match: 1, k ones, 0, k bits of v, w bits of position.
    uint64_t y = x << 1;
    uint32_t k = static_cast<uint32_t>(__builtin_clzll(~y | 1));  // ~y | 1: never zero
    if (k > 15) {
      err = DecodeStatus::kLengthTooLarge;
      break;
    }
    y <<= k + 1;
    uint32_t v = 0;
    if (k) {
      v = static_cast<uint32_t>(y >> (64 - k));
      y <<= k;
    }
    const uint32_t len = (1u << k) + v + 1;
    const uint32_t w = PositionBits(i);
    const uint32_t pos = w ? static_cast<uint32_t>(y >> (64 - w)) : 0;
    bits += 2 + 2 * k + w;
    if (i == 0) {
      err = DecodeStatus::kMatchAtStart;
      break;
    }
    if (pos >= i) {
      err = DecodeStatus::kPositionOutOfWindow;
      break;
    }
    if (len > rawSize - i) {
      err = DecodeStatus::kMatchPastEnd;
      break;
    }
    uint8_t* dst = out + i;
    const uint8_t* src = out + pos;
    const uint32_t dist = i - pos;
    if (dist >= 16) {
      // Chunks of 16 may run up to 15 bytes past the match; the output area
      // has slack for that and later tokens overwrite it.
      uint8_t* end = dst + len;
      do {
        std::memcpy(dst, src, 16);
        dst += 16;
        src += 16;
      } while (dst < end);
    } else if (dist == 1) {
      std::memset(dst, *src, len);
    } else {
      for (uint32_t j = 0; j < len; ++j) dst[j] = src[j];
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
      std::memcpy(dst + total, data, raw);
    } else {
      // Read the code in place when the stream has room after the block for
      // the decoder's word loads; otherwise copy it into the padded area.
      const uint8_t* code = data;
      if (remaining - kBlockHeaderSize - d < kInputSlack) {
        std::memcpy(input_, data, d);
        std::memset(input_ + d, 0, kInputSlack);
        code = input_;
      }
      if (!DecodePadded(raw, code, d)) return Fail(status_, offset), -1;
      std::memcpy(dst + total, output_, raw);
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
