/*
 * Prices the cheapest coding of a block as literals of 9 bits and matches whose cost depends on
 * their length and on the position where they start. One search works forward from the bytes, the
 * other backward from longest-match factors; they agree only if the factors belong to the same
 * data.
 */
#include "tools/pack/ReferenceParse.h"

#include <algorithm>
#include <limits>

namespace setupkit {

namespace {

// Half the range, so that adding a token's cost to it cannot wrap round to a small number.
constexpr uint32_t kInf = std::numeric_limits<uint32_t>::max() / 2;

// Written out again rather than shared, so a slip in the encoder's pricing
// cannot hide in both.
uint32_t PositionWidth(uint32_t i) {
  // Rounds log2(i) up: position 1 needs 0 bits, position 5 needs 3.
  uint32_t w = 0;
  while ((1ull << w) < i) ++w;
  return w;
}

uint32_t LengthWidth(uint32_t length) {
  // The total is 2k + 2 bits: length 2 costs 2, length 5 has k = 2 and costs 6.
  uint32_t k = 0;  // floor(log2(length - 1))
  while ((2ull << k) <= length - 1) ++k;
  return 1 + (k + 1) + k;
}

}  // namespace

std::vector<uint32_t> NaiveFactors(const uint8_t* data, uint32_t n) {
  std::vector<uint32_t> lpf(n, 0);
  for (uint32_t i = 1; i < n; ++i) {
    for (uint32_t p = 0; p < i; ++p) {
      // The source may run past i into the bytes being matched, so in "aaaa" position 1 has factor
      // 3.
      uint32_t l = 0;
      while (i + l < n && data[p + l] == data[i + l]) ++l;
      lpf[i] = std::max(lpf[i], l);
    }
  }
  return lpf;
}

uint32_t BruteForceMinimumBits(const uint8_t* data, uint32_t n) {
  if (n == 0) return 0;
  std::vector<uint32_t> best(n + 1, kInf);
  best[0] = 0;
  // Tokens only lead forward, so best[i] is final when the loop reaches it.
  for (uint32_t i = 0; i < n; ++i) {
    if (best[i] == kInf) continue;
    best[i + 1] = std::min(best[i + 1], best[i] + 9);
    if (i == 0) continue;
    for (uint32_t p = 0; p < i; ++p) {
      // Grow the match one byte at a time; each length is a separate token.
      for (uint32_t l = 1; i + l <= n && data[p + l - 1] == data[i + l - 1]; ++l) {
        if (l < 2) continue;
        best[i + l] = std::min(best[i + l], best[i] + LengthWidth(l) + PositionWidth(i));
      }
    }
  }
  return best[n];
}

uint32_t ReferenceMinimumBits(const std::vector<uint32_t>& factors, uint32_t n) {
  if (n == 0) return 0;
  // rest[j]: fewest bits for bytes j..n given that j bytes exist already.
  uint32_t size = 1;
  while (size < n + 1) size <<= 1;
  std::vector<uint32_t> tree(2 * size, kInf);
  auto set = [&](uint32_t j, uint32_t v) {
    uint32_t x = j + size;
    tree[x] = v;
    for (x >>= 1; x >= 1; x >>= 1) tree[x] = std::min(tree[2 * x], tree[2 * x + 1]);
  };
  auto minimum = [&](uint32_t lo, uint32_t hi) {  // inclusive
    uint32_t m = kInf;
    for (uint32_t a = lo + size, b = hi + size + 1; a < b; a >>= 1, b >>= 1) {
      if (a & 1) m = std::min(m, tree[a++]);
      if (b & 1) m = std::min(m, tree[--b]);
    }
    return m;
  };
  std::vector<uint32_t> rest(n + 1, kInf);
  rest[n] = 0;
  set(n, 0);
  // Goes from the end because a token at i needs the costs of the suffixes behind it.
  for (uint32_t i = n; i-- > 0;) {
    uint32_t r = rest[i + 1] + 9;
    if (i > 0) {
      const uint32_t longest = std::min(factors[i], n - i);
      for (uint32_t k = 0; k < 16; ++k) {
        // Class k holds lengths 2^k + 1 to 2^(k+1), all of equal price; with longest = 6 the
        // ranges are 2, 3-4 and 5-6.
        const uint32_t lo = (1u << k) + 1, hi = std::min(2u << k, longest);
        if (lo > hi) break;
        r = std::min(r, minimum(i + lo, i + hi) + 2 * k + 2 + PositionWidth(i));
      }
    }
    rest[i] = r;
    set(i, r);
  }
  return rest[0];
}

uint32_t BlockBytes(uint32_t n, uint32_t bits) {
  const uint32_t packed = (bits + 7) / 8;
  // For n = 10, 72 bits pack into 9 bytes and give 13; 73 bits need 10, so the block is stored and
  // takes 14.
  return 4 + (n >= 2 && packed < n ? packed : n);
}

}  // namespace setupkit
