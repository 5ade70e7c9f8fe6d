// What a test needs to lay a package out by hand from the documented layout,
// as an independent writer would: little-endian integers, counted strings and
// seeded random bytes; and to read one back as the tools do.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "package/Format.h"
#include "package/Stream.h"

namespace setupkit {
namespace hand {

using Bytes = std::vector<uint8_t>;

inline void U32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void U64(Bytes& b, uint64_t v) {
  U32(b, static_cast<uint32_t>(v));
  U32(b, static_cast<uint32_t>(v >> 32));
}

// A uint32 byte count and the bytes, no terminating zero.
inline void Str(Bytes& b, const std::string& s) {
  U32(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

inline Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// A package read as the tools read it: either form, pictures only checked.
struct Loaded {
  std::unique_ptr<SetupPackage> pkg{new SetupPackage};
  LoadVerdict verdict;
};

inline Loaded Load(const Bytes& package) {
  Loaded l;
  MemoryInputStream in(package.data(), package.size());
  l.pkg->ReadPackage(in, &l.verdict, PageImages::kCheckOnly, PackageForms::kClassicOrSolid);
  return l;
}

}  // namespace hand
}  // namespace setupkit
