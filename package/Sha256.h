// SHA-256 (FIPS 180-4): the setup program links no crypto library and the
// stub must stay small, so this is the compact plain C++ form, and where the
// processor has the SHA extensions (x86), those instead: about ten times as
// fast, so the check of a whole package costs little against unpacking it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupkit {

constexpr size_t kSha256Size = 32;

class Sha256 {
 public:
  Sha256();
  // Plain C++ only, whatever the processor offers (to test one against the
  // other).
  struct PortableOnly {};
  explicit Sha256(PortableOnly);
  // True when the default form uses the processor's SHA extensions.
  static bool UsesShaExtensions();

  void Reset();
  void Update(const void* data, size_t n);
  // Writes the digest; the object must be Reset() before it is used again.
  void Final(uint8_t digest[kSha256Size]);

 private:
  void (*blocks_)(uint32_t state[8], const uint8_t* p, size_t blocks);
  uint32_t state_[8];
  uint64_t length_;  // bytes hashed so far
  uint8_t buffer_[64];
  size_t used_;
};

// The digest of one buffer.
void Sha256Of(const void* data, size_t n, uint8_t digest[kSha256Size]);

}  // namespace setupkit
