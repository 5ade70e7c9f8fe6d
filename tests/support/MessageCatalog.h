// A small writer of message catalogs (.mo files, revision 0, little-endian)
// for the tests, written from the published description of the format: the
// header, the originals' and the translations' tables, the hash table and
// the strings one after another. Header only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace setupkit {
namespace catalog {

using Bytes = std::vector<uint8_t>;
using Entry = std::pair<std::string, std::string>;  // original (may hold NULs: plurals), translation

inline void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t Hash(const std::string& s) {
  uint32_t h = 0;
  for (unsigned char c : s) {
    if (c == 0) break;
    h = (h << 4) + c;
    const uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24, h ^= g;
  }
  return h;
}

// The smallest prime of at least n * 4 / 3 and 3, as catalog compilers pick.
inline uint32_t HashSize(size_t n) {
  uint32_t s = static_cast<uint32_t>(n * 4 / 3);
  if (s < 3) s = 3;
  for (;; ++s) {
    bool prime = true;
    for (uint32_t d = 2; d * d <= s && prime; ++d) prime = s % d != 0;
    if (prime) return s;
  }
}

// A catalog of `entries` with a hash table of `hashSize` entries (0: chosen
// as above); the entries in the order given (compilers sort them). Without
// `hashed` the table stays all zero.
inline Bytes Write(const std::vector<Entry>& entries, uint32_t hashSize = 0, bool hashed = true) {
  const uint32_t n = static_cast<uint32_t>(entries.size());
  const uint32_t s = hashSize ? hashSize : HashSize(n);
  const uint32_t strings = 28 + 16 * n + 4 * s;
  Bytes b(strings, 0);
  Put32(b, 0, 0x950412DEu);
  Put32(b, 8, n);
  Put32(b, 12, 28);
  Put32(b, 16, 28 + 8 * n);
  Put32(b, 20, s);
  Put32(b, 24, 28 + 16 * n);
  auto add = [&](size_t entry, const std::string& text) {
    Put32(b, entry, static_cast<uint32_t>(text.size()));
    Put32(b, entry + 4, static_cast<uint32_t>(b.size()));
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
  };
  for (uint32_t i = 0; i < n; ++i) add(28 + 8 * i, entries[i].first);
  for (uint32_t i = 0; i < n; ++i) add(28 + 8 * (n + i), entries[i].second);
  const size_t table = 28 + 16 * n;
  for (uint32_t i = 0; i < n && hashed; ++i) {
    const uint32_t h = Hash(entries[i].first);
    uint32_t idx = h % s;
    const uint32_t step = 1 + h % (s - 2);
    for (size_t probes = 0; b[table + 4 * idx] | b[table + 4 * idx + 1] | b[table + 4 * idx + 2] | b[table + 4 * idx + 3];
         idx = (idx + step) % s)
      if (++probes > s) return {};  // a table this writer cannot fill
    Put32(b, table + 4 * idx, i + 1);
  }
  return b;
}

// Entries that look like a real catalog's: the header entry first, plain
// messages, a context (separated by 0x04) and plural forms (NUL-separated).
inline std::vector<Entry> Sample(size_t n, uint32_t seed) {
  std::vector<Entry> e;
  e.emplace_back("", "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=2; plural=(n != 1);\n");
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 1; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    std::string orig = "message " + std::to_string(i) + " about " + std::to_string(x % 997);
    std::string trans = "traduction " + std::to_string(x % 7919) + " du message " + std::to_string(i);
    if (i % 7 == 3) orig = std::string("menu\x04") + orig;
    if (i % 5 == 2) {
      orig += std::string("\0", 1) + orig + "s";
      trans += std::string("\0", 1) + trans + "x";
    }
    if (i % 11 == 0) trans.clear();
    e.emplace_back(orig, trans);
  }
  return e;
}

}  // namespace catalog
}  // namespace setupkit
