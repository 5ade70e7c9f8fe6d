#include "tools/pack/Encoder.h"

#include <divsufsort.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "package/BlockDecoder.h"

namespace setupkit {

namespace {

constexpr uint32_t kNoParent = 0xFFFFFFFFu;
using encoder_detail::Candidate;

// Width of the position field when i bytes exist (0 for i <= 1).
inline uint32_t PositionWidth(uint32_t i) { return i <= 1 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(i - 1)); }

// Lengths up to kDirectLength are priced directly; the longer classes use
// the sliding-window deques.
constexpr uint32_t kDirectClasses = 5;
constexpr uint32_t kDirectLength = 1u << kDirectClasses;  // 32

// A short match as one number: its cost in the high bits and its length in
// the low 6, so that one minimum picks both (the shortest among equal costs).
constexpr uint32_t kKeyShift = 6;
constexpr uint32_t kNoKey = 0xFFFFFFFFu;

struct ShortKeys {
  // Lane t prices the start j - 32 + t, i.e. length d = 32 - t; lane 31
  // would be length 1 and never matches.
  alignas(32) int32_t need[kDirectLength];  // the factor must be longer than this
  alignas(32) uint32_t add[kDirectLength];  // length bits and length, to add to value << 6
  constexpr ShortKeys() : need(), add() {
    for (uint32_t t = 0; t < kDirectLength; ++t) {
      const uint32_t d = kDirectLength - t;
      uint32_t k = 0;
      while (d > 1 && (2u << k) <= d - 1) ++k;
      need[t] = d >= 2 ? static_cast<int32_t>(d) - 1 : 0x7FFFFFFF;
      add[t] = ((2 * k + 2) << kKeyShift) | d;
    }
  }
};
constexpr ShortKeys kShort;

// The cheapest match of length 2 to 32 that ends at j (j > 32), as a key.
inline uint32_t ShortMinimumPlain(const uint32_t* lpf, const uint32_t* value, uint32_t j) {
  const uint32_t base = j - kDirectLength;
  uint32_t m = kNoKey;
  for (uint32_t t = 0; t < kDirectLength; ++t) {
    const uint32_t key = (value[base + t] << kKeyShift) + kShort.add[t];
    m = static_cast<int32_t>(lpf[base + t]) > kShort.need[t] && key < m ? key : m;
  }
  return m;
}

#if defined(__x86_64__) && defined(__GNUC__)
inline __attribute__((target("avx2"))) uint32_t ShortMinimumAvx2(const uint32_t* lpf, const uint32_t* value,
                                                                 uint32_t j) {
  const uint32_t base = j - kDirectLength;
  __m256i m = _mm256_set1_epi32(-1);
  for (uint32_t t = 0; t < kDirectLength; t += 8) {
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lpf + base + t));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(value + base + t));
    const __m256i key = _mm256_add_epi32(_mm256_slli_epi32(v, kKeyShift),
                                         _mm256_load_si256(reinterpret_cast<const __m256i*>(kShort.add + t)));
    const __m256i ok = _mm256_cmpgt_epi32(l, _mm256_load_si256(reinterpret_cast<const __m256i*>(kShort.need + t)));
    m = _mm256_min_epu32(m, _mm256_or_si256(key, _mm256_andnot_si256(ok, _mm256_set1_epi32(-1))));
  }
  __m128i h = _mm_min_epu32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0x4E));
  h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(h));
}
#endif

// For each end position j, the long length classes k whose window start i
// enters there (j = i + 2^k + 1): those whose factor at i is long enough.
inline __attribute__((always_inline)) void MarkArrivals(const uint32_t* lpf, uint32_t n, uint16_t* arrivals) {
  std::fill(arrivals, arrivals + n + 1, 0);
  for (uint32_t i = 1; i < n; ++i) {
    const uint32_t l = lpf[i];
    if (l <= kDirectLength) continue;
    const uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(l - 1));  // class of the longest match
    for (uint32_t k = kDirectClasses; k <= top; ++k) arrivals[i + (1u << k) + 1] |= static_cast<uint16_t>(1u << k);
  }
}

// The shortest path over a block's end positions, given its factors. One
// body, compiled twice: with the plain short-match pricing and with AVX2.
template <uint32_t (*ShortMinimum)(const uint32_t*, const uint32_t*, uint32_t)>
inline __attribute__((always_inline)) void ShortestPath(const uint32_t* lpf, uint32_t n, uint32_t* cost,
                                                        uint32_t* value, uint32_t* from, Candidate* ring,
                                                        uint16_t* arrivals) {
  // Shortest path over end positions j. A match of class k from i ends in
  // [i + 2^k + 1, i + min(2^(k+1), lpf[i])] and costs value[i] + 2k + 2.
  //
  // The short classes (lengths 2 to 32) are priced directly: the 31 starts
  // j - 32 .. j - 2, without branches (eight at a time where the processor
  // can). Most matches in real data are short, and this is cheaper than
  // keeping deques for them.
  //
  // For the long classes, because i + lpf[i] never decreases with i, the
  // starts i that can reach a given j form a window whose two ends only move
  // forward as j grows: a deque of starts with increasing values gives each
  // window's minimum. A class's window never holds more than 2^k starts, so
  // its deque is a ring of 2^k entries. Start i enters the window of class k
  // at j = i + 2^k + 1, if its factor is long enough for that class; those
  // entries are marked per j in advance, so each step visits only the long
  // classes that have a start in range or one coming in.
  MarkArrivals(lpf, n, arrivals);

  uint32_t head[kLengthClasses] = {};
  uint32_t tail[kLengthClasses] = {};
  uint32_t active = 0;  // long classes whose deque is not empty
  cost[0] = 0;
  value[0] = 0;  // never used: no match starts at 0 (lpf[0] is 0)
  from[0] = kNoParent;
  cost[1] = kLiteralBits;  // the first token is a literal
  value[1] = cost[1] + PositionWidth(1);
  from[1] = 0;
  for (uint32_t j = 2; j <= n; ++j) {
    uint32_t best = cost[j - 1] + kLiteralBits;
    uint32_t bestFrom = j - 1;
    {
      uint32_t m = kNoKey;
      if (j > kDirectLength) {
        m = ShortMinimum(lpf, value, j);
      } else {
        for (uint32_t d = 2; d <= j; ++d) {
          const uint32_t i = j - d;  // lane kDirectLength - d
          const uint32_t key = (value[i] << kKeyShift) + kShort.add[kDirectLength - d];
          m = lpf[i] >= d && key < m ? key : m;
        }
      }
      if (m != kNoKey && (m >> kKeyShift) < best) {
        best = m >> kKeyShift;
        bestFrom = j - (m & ((1u << kKeyShift) - 1));
      }
    }
    const uint32_t arriving = arrivals[j];
    for (uint32_t visit = active | arriving; visit != 0; visit &= visit - 1) {
      const uint32_t k = static_cast<uint32_t>(__builtin_ctz(visit));
      const uint32_t cap = 2u << k;
      Candidate* q = ring + (1u << k) - 1;
      const uint32_t mask = (1u << k) - 1;
      uint32_t h = head[k], t = tail[k];
      // Drop starts that cannot reach j any more (they can reach no later j).
      while (h != t && q[h & mask].reach < j) ++h;
      if (arriving & (1u << k)) {
        const uint32_t i = j - (1u << k) - 1;
        const uint32_t v = value[i];
        while (h != t && q[(t - 1) & mask].value >= v) --t;
        q[t & mask] = {v, i + std::min(cap, lpf[i]), i};
        ++t;
      }
      head[k] = h;
      tail[k] = t;
      if (h != t) {
        active |= 1u << k;
        const Candidate& c = q[h & mask];
        if (c.value + 2 * k + 2 < best) {
          best = c.value + 2 * k + 2;
          bestFrom = c.start;
        }
      } else {
        active &= ~(1u << k);
      }
    }
    cost[j] = best;
    from[j] = bestFrom;
    if (j < n) value[j] = best + PositionWidth(j);
  }
}

using ShortestPathFn = void (*)(const uint32_t*, uint32_t, uint32_t*, uint32_t*, uint32_t*, Candidate*, uint16_t*);

void ShortestPathPlain(const uint32_t* lpf, uint32_t n, uint32_t* cost, uint32_t* value, uint32_t* from,
                       Candidate* ring, uint16_t* arrivals) {
  ShortestPath<ShortMinimumPlain>(lpf, n, cost, value, from, ring, arrivals);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void ShortestPathAvx2(const uint32_t* lpf, uint32_t n, uint32_t* cost, uint32_t* value,
                                                      uint32_t* from, Candidate* ring, uint16_t* arrivals) {
  ShortestPath<ShortMinimumAvx2>(lpf, n, cost, value, from, ring, arrivals);
}
#endif

ShortestPathFn ChooseShortestPath() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return ShortestPathAvx2;
#endif
  return ShortestPathPlain;
}

}  // namespace

BlockEncoder::BlockEncoder(bool portable) : portable_(portable) {
  const size_t n = kMaxBlockSize;
  sa_.resize(n);
  aux_.resize(n);
  lcp_.resize(n);
  stackLcp_.resize(n);
  lpf_.resize(n);
  src_.resize(n);
  cost_.resize(n + 1);
  value_.resize(n + 1);
  from_.resize(n + 1);
  ring_.resize((1u << kLengthClasses) - 1);
  arrivals_.resize(n + 1);
}

void BlockEncoder::ComputeFactors(const uint8_t* data, uint32_t n) {
  int32_t* sa = sa_.data();
  int32_t* phi = aux_.data();
  int32_t* plcp = lcp_.data();
  const int32_t len = static_cast<int32_t>(n);
  divsufsort(data, sa, len);

  // plcp[i]: common prefix of suffix i with its predecessor in suffix order
  // (Kasai's bound in text order: it drops by at most one per step, so the
  // comparisons add up to a linear scan).
  if (len > 0) phi[sa[0]] = -1;
  for (int32_t r = 1; r < len; ++r) phi[sa[r]] = sa[r - 1];
  int32_t h = 0;
  for (int32_t i = 0; i < len; ++i) {
    const int32_t j = phi[i];
    if (j < 0) {
      plcp[i] = 0;
      h = 0;
      continue;
    }
    const int32_t limit = len - (i > j ? i : j);
    while (h < limit && data[i + h] == data[j + h]) ++h;
    plcp[i] = h;
    if (h > 0) --h;
  }

  // The longest previous factor of position i is its longest common prefix
  // with the nearest suffix on either side, in suffix order, that starts
  // before i. A stack of positions that increase from bottom to top yields
  // both neighbours: when i is popped by the suffix at rank r, the entry
  // below i is its nearest earlier-starting predecessor and sa[r] its
  // nearest such successor. Each entry keeps its common prefix with the
  // entry below; `cur` is the common prefix of the stack top with sa[r].
  int32_t* stack = aux_.data();  // phi is no longer needed
  int32_t* below = stackLcp_.data();
  uint32_t* lpf = lpf_.data();
  uint32_t* src = src_.data();
  int32_t top = 0;
  for (int32_t r = 0; r <= len; ++r) {
    const int32_t pos = r < len ? sa[r] : -1;
    int32_t cur = r > 0 && r < len ? plcp[pos] : 0;
    while (top > 0 && (r == len || pos < stack[top - 1])) {
      --top;
      const int32_t i = stack[top];
      const int32_t lt = below[top];
      if (lt >= cur) {
        lpf[i] = static_cast<uint32_t>(lt);
        src[i] = top > 0 ? static_cast<uint32_t>(stack[top - 1]) : 0;
      } else {
        lpf[i] = static_cast<uint32_t>(cur);
        src[i] = static_cast<uint32_t>(pos);
      }
      if (lt < cur) cur = lt;
    }
    if (r < len) {
      stack[top] = pos;
      below[top] = top > 0 ? cur : 0;
      ++top;
    }
  }
  if (n > 0) {
    lpf[0] = 0;
    src[0] = 0;
  }
}

uint32_t BlockEncoder::Parse(const uint8_t* data, uint32_t n, std::vector<Token>* tokens) {
  if (tokens) tokens->clear();
  if (n == 0) return 0;
  ComputeFactors(data, n);
  const uint32_t* lpf = lpf_.data();
  uint32_t* cost = cost_.data();
  uint32_t* value = value_.data();
  uint32_t* from = from_.data();

  static const ShortestPathFn fast = ChooseShortestPath();
  (portable_ ? ShortestPathPlain : fast)(lpf, n, cost, value, from, ring_.data(), arrivals_.data());

  if (tokens) {
    std::vector<Token>& out = *tokens;
    for (uint32_t j = n; j > 0;) {
      const uint32_t i = from[j];
      if (i == j - 1) {
        out.push_back({1, data[i]});
      } else {
        out.push_back({j - i, src_[i]});
      }
      j = i;
    }
    std::reverse(out.begin(), out.end());
  }
  return cost[n];
}

bool BlockEncoder::Pack(const uint8_t* raw, uint32_t n, Bytes& code) {
  if (n < 2) return false;  // one literal already takes two bytes
  const uint32_t bits = Parse(raw, n, &tokens_);
  if ((bits + 7) / 8 >= n) return false;
  const size_t before = code.size();
  // The code must come out exactly as long as priced; if it ever did not,
  // storing the block keeps the output correct (the tests would notice).
  if (!EncodeTokens(tokens_, n, code) || code.size() - before != (bits + 7) / 8) {
    code.resize(before);
    return false;
  }
  return true;
}

unsigned DefaultJobs() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::vector<Bytes> PackContents(const std::vector<const Bytes*>& contents, unsigned jobs,
                                const std::function<void(uint32_t)>& progress) {
  struct Block {
    uint32_t content;
    size_t offset;
    uint32_t size;
    bool packed = false;
    Bytes code;
  };
  std::vector<Block> blocks;
  for (uint32_t c = 0; c < contents.size(); ++c) {
    const size_t n = contents[c]->size();
    for (size_t off = 0; off < n; off += kMaxBlockSize)
      blocks.push_back({c, off, static_cast<uint32_t>(std::min<size_t>(kMaxBlockSize, n - off)), false, {}});
  }

  // Blocks are taken in order from a shared counter; each lands in its own
  // slot, so the order in which threads finish does not matter.
  std::atomic<size_t> next{0};
  auto work = [&] {
    auto encoder = std::make_unique<BlockEncoder>();
    for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks.size();) {
      Block& blk = blocks[b];
      blk.packed = encoder->Pack(contents[blk.content]->data() + blk.offset, blk.size, blk.code);
      if (progress) progress(blk.size);
    }
  };
  if (jobs == 0) jobs = 1;
  const size_t threads = std::min<size_t>(jobs, std::max<size_t>(blocks.size(), 1));
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for: slower, the same bytes
    }
  }
  work();
  for (std::thread& t : pool) t.join();

  // Each stream's size is known now: one allocation per stream, no copies
  // while it grows.
  std::vector<size_t> sizes(contents.size(), 0);
  for (const Block& blk : blocks) sizes[blk.content] += 4 + (blk.packed && blk.code.size() < blk.size ? blk.code.size() : blk.size);
  std::vector<Bytes> streams(contents.size());
  for (size_t c = 0; c < contents.size(); ++c) streams[c].reserve(sizes[c]);
  for (Block& blk : blocks) {
    AppendBlock(streams[blk.content], contents[blk.content]->data() + blk.offset, blk.size,
                blk.packed ? &blk.code : nullptr);
    Bytes().swap(blk.code);
  }
  return streams;
}

}  // namespace setupkit
