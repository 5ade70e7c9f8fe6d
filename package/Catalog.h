// The solid form's message-catalog filter (feature kSolidFeatureCatalogs).
//
// A message catalog (the .mo files of gettext-style translations) is a
// header, two tables of (length, offset) pairs, a hash table and the
// strings. When the strings lie one after another in table order, the
// offsets follow from the lengths and the hash table from the original
// strings: a filtered catalog has both tables' offsets and the whole hash
// table set to zero, same size and same places, which packs far smaller.
//
// A catalog qualifies when, all uint32 little-endian:
//   bytes 0..27: magic 0x950412DE, revision 0, n, O = 28, T = 28 + 8n,
//     hash size S (3 or more, above n), hash offset H = 28 + 16n;
//   the strings start at H + 4S: the original at index i, then the
//     translations, each at the byte after the one before's terminating
//     NUL, each with a NUL at offset + length, the file ending after the
//     last translation's NUL;
//   the hash table is exactly what this rebuilds, for i = 0 .. n-1 in
//     order: h = PJW hash of original i up to its first NUL
//     (h = (h << 4) + byte; g = h & 0xF0000000; if g: h ^= g >> 24, h ^= g),
//     idx = h mod S, step = 1 + h mod (S - 2); while table[idx] != 0:
//     idx = (idx + step) mod S; table[idx] = i + 1 (a probe that finds no
//     free entry within S steps does not qualify).
// Anything else is left as it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupkit {

// One filtered catalog: exactly one file's bytes of the content.
struct CatalogRange {
  uint64_t offset;  // in the content
  uint32_t length;
};

// At most this many catalogs in a package (the package record holds them),
// each of at most kMaxCatalogBytes: the inverse needs a whole catalog at
// once, and the setup program sets aside that much when it installs.
constexpr uint32_t kMaxCatalogRanges = 8192;
constexpr uint32_t kMaxCatalogBytes = 4u << 20;

// Filters one whole file in place when it qualifies (true); otherwise leaves
// it untouched (false). The packer.
bool EncodeCatalog(uint8_t* data, size_t size);

// Undoes EncodeCatalog in place. False when the bytes are not a filtered
// catalog (damage); nothing is read or written outside [data, data + size).
bool DecodeCatalog(uint8_t* data, size_t size);

// The content in order through the inverse: bytes outside the catalogs
// pass straight through; a catalog is taken whole into the buffer (at least
// its length), undone there and then handed out. Readers of the solid
// stream put it after their other filters' inverses.
class CatalogPass {
 public:
  // The next n content bytes before the inverse into out (null: dropped);
  // false when the source failed, which the source then names.
  using Pull = bool (*)(void* source, uint8_t* out, size_t n);
  enum class Result : uint8_t { kOk, kSource, kDamaged };

  // The ranges (in content order, apart, each inside the content: the
  // loader checks) and the buffer must outlive the pass. Without a buffer
  // nothing is undone.
  void Reset(const CatalogRange* ranges, uint32_t count, uint8_t* buffer);
  bool active() const { return count_ != 0; }
  uint64_t handedOut() const { return at_; }  // content bytes given to callers, also by a Read that failed

  // The next n content bytes into out (null: dropped, but a catalog among
  // them is still checked).
  Result Read(uint8_t* out, size_t n, Pull pull, void* source);

 private:
  const CatalogRange* ranges_ = nullptr;
  uint32_t count_ = 0;
  uint32_t next_ = 0;  // the next catalog not yet taken in
  uint8_t* buffer_ = nullptr;
  uint64_t at_ = 0;    // content bytes handed out
  uint32_t held_ = 0, given_ = 0;  // the catalog in the buffer, and how much of it has gone out
};

// The buffer a reader needs for these ranges: the longest of them.
uint32_t CatalogBufferBytes(const CatalogRange* ranges, uint32_t count);

}  // namespace setupkit
