// The packer's x86 pre-pass against liblzma's x86 encoder: the same bytes
// over programs and over data dense in opcode and sign bytes (the paths of
// the earlier-opcode rule and its repeat loop), and our decoder, fed in
// pieces, undoes it.
#include <gtest/gtest.h>
#include <lzma.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "package/BranchX86.h"
#include "package/BranchX86Encode.h"

namespace setupkit {
namespace {

using Bytes = std::vector<uint8_t>;

// What liblzma's x86 encoder (start offset 0) makes of data: encoded through
// [x86, LZMA2] and decoded through [LZMA2] alone.
Bytes LiblzmaX86(const Bytes& data) {
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, 0));
  lzma_filter enc[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes stream(data.size() + data.size() / 8 + 1024);
  size_t streamSize = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(enc, nullptr, data.data(), data.size(), stream.data(), &streamSize, stream.size()),
            LZMA_OK);
  lzma_filter dec[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(data.size() + 1);
  size_t inPos = 0, outPos = 0;
  EXPECT_EQ(lzma_raw_buffer_decode(dec, nullptr, stream.data(), &inPos, streamSize, out.data(), &outPos, out.size()),
            LZMA_OK);
  out.resize(outPos);
  return out;
}

// Random bytes, most of them opcodes and sign bytes.
Bytes Dense(size_t n, uint32_t seed) {
  static const uint8_t pick[] = {0xE8, 0xE9, 0xE8, 0x00, 0xFF, 0x00, 0xFF, 0x01};
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = rng() % 4 ? pick[rng() % 8] : static_cast<uint8_t>(rng());
  return b;
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

Bytes PeFile(const char* name) {
  std::ifstream f(std::string("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/") + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(EncodeBranchX86, SameAsLiblzmaAndUndoneByOurDecoder) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Bytes kernel = PeFile("kernelbase.dll"), shell = PeFile("shell32.dll");
  ASSERT_FALSE(kernel.empty()) << "Wine's 64-bit PE files are missing";
  Bytes both = kernel;
  both.insert(both.end(), shell.begin(), shell.end());
  const std::vector<Case> cases = {
      {"empty", {}},
      {"an opcode in the last five bytes", {0x90, 0xE8, 0x10, 0x00, 0x00}},
      {"an opcode whose operand ends the data", {0xE8, 0x10, 0x00, 0x00, 0x00, 0x90}},
      {"opcodes back to back", {0xE8, 0xE8, 0xE9, 0xE8, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x90}},
      {"dense, small", Dense(37, 1)},
      {"dense", Dense(1 << 20, 2)},
      {"random", Random(1 << 20, 3)},
      {"a program", kernel},
      {"two programs one after the other", both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes ours = c.data;
    EncodeBranchX86(ours.data(), ours.size());
    const Bytes theirs = LiblzmaX86(c.data);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
    if (c.data.size() > 64) {
      EXPECT_FALSE(ours == c.data) << "nothing converted: the case tests nothing";
    }

    // Pieces of odd sizes, the undecided tail handed in again each time.
    Bytes back;
    BranchX86 filter;
    filter.Reset();
    Bytes carry;
    size_t at = 0, step = 1;
    while (at < ours.size()) {
      const size_t n = std::min(step, ours.size() - at);
      carry.insert(carry.end(), ours.begin() + at, ours.begin() + at + n);
      at += n;
      step = step * 3 + 1;
      const size_t done = filter.Decode(carry.data(), carry.size());
      back.insert(back.end(), carry.begin(), carry.begin() + done);
      carry.erase(carry.begin(), carry.begin() + done);
    }
    back.insert(back.end(), carry.begin(), carry.end());
    EXPECT_TRUE(back == c.data);
  }
}

}  // namespace
}  // namespace setupkit
