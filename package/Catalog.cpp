#include "package/Catalog.h"

#include <cstring>

namespace setupkit {

namespace {

constexpr uint32_t kMagic = 0x950412DEu;
constexpr uint64_t kHeader = 28;

uint32_t Get(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void Put(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The header both directions need: n strings, hash size s, the tables and
// the hash table back to back after the header, all inside the file.
bool Shape(const uint8_t* d, size_t size, uint32_t& n, uint32_t& s) {
  if (size < kHeader) return false;
  n = Get(d + 8);
  s = Get(d + 20);
  const uint64_t strings = kHeader + 16ull * n + 4ull * s;
  return Get(d) == kMagic && Get(d + 4) == 0 && Get(d + 12) == kHeader && s >= 3 && n < s &&
         Get(d + 16) == kHeader + 8ull * n && Get(d + 24) == kHeader + 16ull * n && strings <= size;
}

// The 2n strings one after another from the end of the hash table, each
// with its NUL, up to the file's end. In a filtered catalog the offsets are
// zero and are written here; in a plain one they must be where they lie.
bool Laid(uint8_t* d, size_t size, uint32_t n, uint32_t s, bool filtered) {
  uint64_t at = kHeader + 16ull * n + 4ull * s;
  for (uint64_t k = 0; k < 2ull * n; ++k) {
    uint8_t* entry = d + kHeader + 8 * k;
    const uint32_t length = Get(entry), offset = Get(entry + 4);
    if (at > 0xFFFFFFFFu || offset != (filtered ? 0 : at) || length >= size - at || d[at + length] != 0) return false;
    if (filtered) Put(entry + 4, static_cast<uint32_t>(at));
    at += length + 1ull;
  }
  return at == size;
}

// The originals' hashes placed in turn (their offsets in place and checked):
// into an all-zero table, or, checking, against a table that must be
// exactly what that would make, where an entry of i or less is one placed
// before i. False when a probe finds no free entry (the catalog's own reader
// would never stop) or, checking, when the table differs.
bool Hashes(uint8_t* d, uint32_t n, uint32_t s, bool check) {
  uint8_t* table = d + kHeader + 16ull * n;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t h = 0;
    for (const uint8_t* p = d + Get(d + kHeader + 8ull * i + 4); *p; ++p) {
      h = (h << 4) + *p;
      const uint32_t g = h & 0xF0000000u;
      if (g) h ^= (g >> 24) ^ g;
    }
    uint32_t idx = h % s;
    const uint32_t step = 1 + h % (s - 2);
    // idx + step modulo s, without overflow or a 64-bit division.
    for (uint32_t probes = 0;; idx = idx >= s - step ? idx - (s - step) : idx + step) {
      const uint32_t v = Get(table + 4ull * idx);
      if (v == 0 || (check && v > i)) break;
      if (++probes >= s) return false;
    }
    if (!check)
      Put(table + 4ull * idx, i + 1);
    else if (Get(table + 4ull * idx) != i + 1)
      return false;
  }
  if (!check) return true;
  uint32_t used = 0;
  for (uint32_t k = 0; k < s; ++k) used += Get(table + 4ull * k) != 0;
  return used == n;
}

}  // namespace

bool EncodeCatalog(uint8_t* d, size_t size) {
  uint32_t n = 0, s = 0;
  if (!Shape(d, size, n, s) || !Laid(d, size, n, s, false) || !Hashes(d, n, s, true)) return false;
  std::memset(d + kHeader + 16ull * n, 0, 4ull * s);
  for (uint64_t k = 0; k < 2ull * n; ++k) Put(d + kHeader + 8 * k + 4, 0);
  return true;
}

bool DecodeCatalog(uint8_t* d, size_t size) {
  uint32_t n = 0, s = 0;
  if (!Shape(d, size, n, s) || !Laid(d, size, n, s, true)) return false;
  const uint8_t* table = d + kHeader + 16ull * n;
  for (uint64_t k = 0; k < 4ull * s; ++k)
    if (table[k]) return false;
  return Hashes(d, n, s, false);
}

uint32_t CatalogBufferBytes(const CatalogRange* ranges, uint32_t count) {
  uint32_t most = 0;
  for (uint32_t k = 0; k < count; ++k)
    if (ranges[k].length > most) most = ranges[k].length;
  return most;
}

void CatalogPass::Reset(const CatalogRange* ranges, uint32_t count, uint8_t* buffer) {
  ranges_ = ranges;
  count_ = buffer ? count : 0;
  buffer_ = buffer;
  next_ = 0;
  at_ = 0;
  held_ = given_ = 0;
}

CatalogPass::Result CatalogPass::Read(uint8_t* out, size_t n, Pull pull, void* source) {
  while (n != 0) {
    if (given_ < held_) {
      const size_t k = n < held_ - given_ ? n : held_ - given_;
      if (out) {
        std::memcpy(out, buffer_ + given_, k);
        out += k;
      }
      given_ += static_cast<uint32_t>(k);
      at_ += k;
      n -= k;
      continue;
    }
    if (next_ < count_ && ranges_[next_].offset == at_) {
      const uint32_t length = ranges_[next_++].length;
      if (!pull(source, buffer_, length)) return Result::kSource;
      if (!DecodeCatalog(buffer_, length)) return Result::kDamaged;
      held_ = length;
      given_ = 0;
      continue;
    }
    // Up to the next catalog's first byte as it comes.
    size_t k = n;
    if (next_ < count_ && ranges_[next_].offset > at_ && ranges_[next_].offset - at_ < k)
      k = static_cast<size_t>(ranges_[next_].offset - at_);
    if (!pull(source, out, k)) return Result::kSource;
    if (out) out += k;
    at_ += k;
    n -= k;
  }
  return Result::kOk;
}

}  // namespace setupkit
