// The packer's block encoder: for every block, the parse with the fewest bits
// under the block code, found exactly.
//
// The price of a match depends on its length class and on the position i
// where it starts, never on its source position P. So at each i only the
// longest previous factor matters: every shorter length is available from the
// same source. The encoder computes that factor for every position from a
// suffix array, then runs a shortest path over the block in which each of the
// 16 length classes keeps a sliding-window minimum. Both steps are linear in
// the block size (the suffix sort is O(n log n) at worst), so runs of one
// byte and long repeats cost no more than any other data.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "package/Writer.h"

namespace setupkit {

// Number of length classes: class k holds the lengths 2^k + 1 .. 2^(k+1),
// all written with the same 2k + 2 length bits.
constexpr uint32_t kLengthClasses = 16;

namespace encoder_detail {
// A start of a long match waiting in its length class's sliding window.
struct Candidate {
  uint32_t value;  // bits up to the start, plus the position bits there
  uint32_t reach;  // the last end position the start reaches in its class
  uint32_t start;
};
}  // namespace encoder_detail

class BlockEncoder {
 public:
  // `portable` keeps to plain x86-64 code even where the processor offers
  // more (the result is the same; the tests compare the two).
  explicit BlockEncoder(bool portable = false);

  // Finds the fewest-bits parse of data[0..n) (1 <= n <= 65536). Returns the
  // number of bits and, when tokens is given, the parse itself.
  uint32_t Parse(const uint8_t* data, uint32_t n, std::vector<Token>* tokens);

  // A BlockPacker: writes the code of the fewest-bits parse into code.
  // Returns false, writing nothing, when the code would not be shorter than
  // the block (the block is then stored).
  bool Pack(const uint8_t* raw, uint32_t n, Bytes& code);

  // The longest previous factor of each position of the last block parsed:
  // the longest prefix of data[i..n) that also starts at some P < i (the two
  // may overlap), and one such P. Zero length at position 0 and wherever the
  // byte has not occurred before.
  const std::vector<uint32_t>& factorLengths() const { return lpf_; }
  const std::vector<uint32_t>& factorSources() const { return src_; }

  // Computes only the factors (for tests and the benchmark's checks).
  void ComputeFactors(const uint8_t* data, uint32_t n);

 private:
  std::vector<int32_t> sa_;   // suffix array
  std::vector<int32_t> aux_;  // phi (each suffix's predecessor) for the LCP, then the stack
  std::vector<int32_t> lcp_;  // lcp_[i]: common prefix of suffix i and its predecessor in sa_
  std::vector<int32_t> stackLcp_;
  std::vector<uint32_t> lpf_, src_;
  std::vector<uint32_t> cost_;                   // fewest bits for the first j bytes
  std::vector<uint32_t> value_;                  // cost_[i] + position bits at i: what a match from i adds to
  std::vector<uint32_t> from_;                   // start of the last token of that best parse
  std::vector<encoder_detail::Candidate> ring_;  // one ring buffer per length class, 2^k entries each
  std::vector<uint16_t> arrivals_;               // per end position: classes that gain a start there
  std::vector<Token> tokens_;
  bool portable_;
};

// Packs many contents at once, spreading their blocks over `jobs` threads.
// The result, one packed stream per content in the same order, does not
// depend on the number of jobs. `progress` (optional) is called from the
// worker threads with the raw size of each block as it is finished.
std::vector<Bytes> PackContents(const std::vector<const Bytes*>& contents, unsigned jobs,
                                const std::function<void(uint32_t)>& progress = {});

// The number of jobs to use when the user gives none: every core.
unsigned DefaultJobs();

}  // namespace setupkit
