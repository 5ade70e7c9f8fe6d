/*
 * Turns bytes fed in pieces into a 32-byte digest. The constructor picks one of two block
 * functions, which take and leave the eight state words in the same order and so can stand in for
 * each other. Update hands whole 64-byte blocks to it straight from the caller's memory and keeps
 * the rest in buffer_, and Final sends its padding through Update too. A message needs a fresh or
 * Reset object, its Update calls in order, then one Final.
 */
#include "package/Sha256.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SETUPKIT_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace setupkit {

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31, since n = 0 would shift by 32, which is undefined for a 32-bit value.
inline uint32_t Rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// One block at a time in plain C++: what every processor can run.
void BlocksPortable(uint32_t state[8], const uint8_t* p, size_t blocks) {
  for (; blocks; --blocks, p += 64) {
    uint32_t w[64];
    // Reading byte by byte makes the words big-endian on any host and needs no alignment: 61 62 63
    // 80 becomes 0x61626380.
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<uint32_t>(p[4 * i]) << 24 | static_cast<uint32_t>(p[4 * i + 1]) << 16 |
             static_cast<uint32_t>(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The shift runs from h down to a so that each line reads a value not yet overwritten; t1
      // and t2 were taken from the old ones.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if SETUPKIT_SHA_EXTENSIONS
// The processor's SHA extensions: four rounds per pair of instructions, the
// message schedule in four more. The state is held as ABEF and CDGH, the
// order the round instruction takes.
__attribute__((target("sha,sse4.1"))) void BlocksShaExtensions(uint32_t state[8], const uint8_t* p,
                                                               size_t blocks) {
  // Reverses the bytes within each 32-bit lane, as the message words are big-endian and x86 loads
  // are little-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // The names list lanes from the highest to the lowest, so a load that puts a in lane 0 is dcba.
  // These four steps regroup the words without changing them.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks; --blocks, p += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i m[4];
#pragma GCC unroll 16
    for (int t = 0; t < 16; ++t) {
      // m is a ring of the last 16 schedule words: until it is overwritten, m[t & 3] holds the
      // words from 16 back. At t = 4 that is words 0 to 3.
      __m128i& w = m[t & 3];
      if (t < 4) {
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * t)), byteSwap);
      } else {
        // w[i-16] + s0(w[i-15]), plus w[i-7], plus s1(w[i-2]).
        __m128i x = _mm_sha256msg1_epu32(w, m[(t - 3) & 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(m[(t - 1) & 3], m[(t - 2) & 3], 4));
        // This step comes last because words i+2 and i+3 depend on words i and i+1 of the same
        // vector, which the instruction works out first.
        w = _mm_sha256msg2_epu32(x, m[(t - 1) & 3]);
      }
      __m128i k = _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * t)));
      // Two rounds use the low two words of k and return the new ABEF, while the old ABEF becomes
      // the new CDGH. The variables therefore swap roles here, and the second call, with the upper
      // words of k moved down, swaps them back.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      k = _mm_shuffle_epi32(k, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  // Undoes the regrouping so that state again holds a to h in memory order.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool HasShaExtensions() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  // The byte shuffle and alignr need SSSE3 and the blend SSE4.1, so the SHA bit in leaf 7 is not
  // enough alone.
  if (!ssse3 || !sse41 || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return b & (1u << 29);
}
#endif

using BlocksFunction = void (*)(uint32_t state[8], const uint8_t* p, size_t blocks);

BlocksFunction Fastest() {
#if SETUPKIT_SHA_EXTENSIONS
  // The processor is asked once, on the first call; C++ makes this initialization safe between
  // threads.
  static const BlocksFunction chosen = HasShaExtensions() ? BlocksShaExtensions : BlocksPortable;
  return chosen;
#else
  return BlocksPortable;
#endif
}

}  // namespace

Sha256::Sha256() : blocks_(Fastest()) { Reset(); }

Sha256::Sha256(PortableOnly) : blocks_(BlocksPortable) { Reset(); }

bool Sha256::UsesShaExtensions() {
#if SETUPKIT_SHA_EXTENSIONS
  return Fastest() == BlocksShaExtensions;
#else
  return false;
#endif
}

void Sha256::Reset() {
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // buffer_ needs no clearing, as its bytes are read only after Update has written them.
  std::memcpy(state_, kInit, sizeof state_);
  length_ = 0;
  used_ = 0;
}

void Sha256::Update(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  length_ += n;
  if (used_) {
    // Tops up a part-filled block first. With used_ = 60 and n = 100, 4 bytes complete it, 64 are
    // hashed in place and 32 are kept.
    const size_t take = n < 64 - used_ ? n : 64 - used_;
    std::memcpy(buffer_ + used_, p, take);
    used_ += take;
    p += take;
    n -= take;
    if (used_ < 64) return;
    blocks_(state_, buffer_, 1);
    used_ = 0;
  }
  if (n >= 64) {
    blocks_(state_, p, n / 64);
    p += n / 64 * 64;
    n %= 64;
  }
  if (n) std::memcpy(buffer_, p, n);
  used_ = n;
}

void Sha256::Final(uint8_t digest[kSha256Size]) {
  // Taken before the padding, because Update adds the padding to length_ as well.
  const uint64_t bits = length_ * 8;
  uint8_t pad[72] = {0x80};
  // Pads to 56 bytes modulo 64, leaving 8 for the length. With used_ = 55 it is 1 byte, with 56 it
  // is 64, so the 0x80 byte is always included and pad is long enough.
  const size_t padLength = (used_ < 56 ? 56 : 120) - used_;
  uint8_t size[8];
  for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(pad, padLength);
  // Completes the last block, so state_ covers the whole message when it is written out below.
  Update(size, 8);
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state_[i]);
  }
}

void Sha256Of(const void* data, size_t n, uint8_t digest[kSha256Size]) {
  Sha256 h;
  h.Update(data, n);
  h.Final(digest);
}

}  // namespace setupkit
