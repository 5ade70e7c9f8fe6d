// SHA-256 (FIPS 180-4) in plain C++: the setup program links no crypto
// library and the stub must stay small, so this is the compact form, one
// 64-byte block at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupkit {

constexpr size_t kSha256Size = 32;

class Sha256 {
 public:
  Sha256() { Reset(); }
  void Reset();
  void Update(const void* data, size_t n);
  // Writes the digest; the object must be Reset() before it is used again.
  void Final(uint8_t digest[kSha256Size]);

 private:
  void Block(const uint8_t* p);
  uint32_t state_[8];
  uint64_t length_;  // bytes hashed so far
  uint8_t buffer_[64];
  size_t used_;
};

// The digest of one buffer.
void Sha256Of(const void* data, size_t n, uint8_t digest[kSha256Size]);

}  // namespace setupkit
