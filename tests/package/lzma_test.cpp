// The LZMA2 decoder and the x86 branch filter against liblzma: liblzma
// encodes and ours must give back the input; on damaged and random streams
// ours must fail exactly where liblzma's raw decoder fails and otherwise give
// the same bytes. Every output buffer and the dictionary carry a canary.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "package/Lzma.h"
#include "tests/support/RawLzma2.h"

namespace setupkit {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kCanary = 0xA5;
constexpr uint64_t kUnknown = Lzma2Decoder::kUnknownSize;

struct Settings {
  uint32_t preset;
  uint32_t dictSize;  // 0: the preset's
  uint32_t lc, lp, pb;
  bool x86;
};

void PrintTo(const Settings& s, std::ostream* os) {
  *os << "preset " << s.preset << " dictionary " << s.dictSize << " lc/lp/pb " << s.lc << s.lp << s.pb
      << (s.x86 ? " x86" : "");
}

struct Encoded {
  Bytes stream;
  uint8_t dictByte = 0;
};

Encoded Encode(const Bytes& data, const Settings& s) {
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, s.preset));
  if (s.dictSize) opt.dict_size = s.dictSize;
  opt.lc = s.lc;
  opt.lp = s.lp;
  opt.pb = s.pb;
  Encoded e;
  EXPECT_EQ(RawLzma2Encode(data.data(), data.size(), s.x86, opt, e.stream, &e.dictByte), LZMA_OK);
  return e;
}

struct Outcome {
  bool ok = false;
  LzmaStatus status = LzmaStatus::kOk;
  Bytes out;
  size_t consumed = 0;
};

// Ours, fed inStep bytes and given outStep bytes of room per call (0: all at
// once). Fails the test if a canary is touched.
Outcome DecodeOurs(const Bytes& stream, uint8_t dictByte, bool x86, size_t inStep = 0, size_t outStep = 0,
                   uint64_t expected = kUnknown, size_t outLimit = 64u << 20) {
  Outcome r;
  auto decoder = std::make_unique<Lzma2Decoder>();
  const uint64_t need = Lzma2Decoder::DictionaryBytes(dictByte, expected);
  Bytes dict(need > (256u << 20) ? 16 : need + 1, kCanary);
  const size_t dictSize = dict.size() - 1;
  r.status = decoder->Init(dictByte, x86, dict.data(), dictSize, expected);
  if (r.status != LzmaStatus::kOk) return r;
  const size_t outChunk = outStep ? outStep : size_t{1} << 16;
  Bytes scratch(outChunk + 1);
  size_t fed = 0;
  for (int idle = 0; idle < 3;) {
    const size_t inEnd = inStep ? std::min(stream.size(), fed + inStep) : stream.size();
    LzmaBuffers io;
    io.in = stream.data() + fed;
    io.inSize = inEnd - fed;
    io.out = scratch.data();
    io.outSize = outChunk;
    scratch[outChunk] = kCanary;
    r.status = decoder->Decode(io, inEnd == stream.size());
    EXPECT_EQ(scratch[outChunk], kCanary) << "output canary";
    EXPECT_EQ(dict[dictSize], kCanary) << "dictionary canary";
    EXPECT_LE(io.inPos, io.inSize);
    EXPECT_LE(io.outPos, io.outSize);
    r.out.insert(r.out.end(), scratch.begin(), scratch.begin() + io.outPos);
    fed += io.inPos;
    if (r.status != LzmaStatus::kOk) break;
    if (r.out.size() > outLimit) break;
    idle = io.inPos == 0 && io.outPos == 0 ? idle + 1 : 0;
  }
  EXPECT_NE(r.status, LzmaStatus::kOk) << "the decoder stalled";
  EXPECT_EQ(decoder->produced(), r.out.size());
  r.ok = r.status == LzmaStatus::kStreamEnd;
  r.consumed = fed;
  return r;
}

// liblzma's raw decoder with the same filter chain and dictionary byte.
Outcome DecodeLiblzma(const Bytes& stream, uint8_t dictByte, bool x86, size_t outLimit = 64u << 20) {
  Outcome r;
  RawLzma2Decoder reference;
  if (!reference.Init(dictByte, x86, stream.data(), stream.size())) return r;
  uint8_t buf[1 << 16];
  lzma_ret ret;
  do {
    size_t made = 0;
    ret = reference.Fill(buf, sizeof buf, made);
    r.out.insert(r.out.end(), buf, buf + made);
  } while (ret == LZMA_OK && r.out.size() <= outLimit);
  r.ok = ret == LZMA_STREAM_END;
  r.consumed = reference.Consumed();
  return r;
}

// Inputs ------------------------------------------------------------------

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

Bytes Text(size_t n) {
  static const char* const words[] = {"setup ", "package ", "the ", "file ", "directory ", "安装 ", "of ",
                                      "stream\n", "chunk ", "dictionary ", "程序 ", "and "};
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) s += words[rng() % 12];
  return Bytes(s.begin(), s.begin() + n);
}

// Dense in opcode bytes and sign bytes, so that the branch filter's rules
// about neighbouring opcodes meet every case.
Bytes BranchDense(size_t n, uint32_t seed) {
  static const uint8_t pick[] = {0xE8, 0xE9, 0x00, 0xFF, 0xE8, 0x00, 0x12, 0xFF};
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = rng() % 3 ? pick[rng() % 8] : static_cast<uint8_t>(rng());
  return b;
}

// The start of a real x86-64 PE file from Wine (its code comes first, its
// debug data last); empty when Wine is not installed.
Bytes PeFile(const char* name, size_t limit) {
  std::ifstream f(std::string("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/") + name, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() > limit) b.resize(limit);
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

struct Input {
  const char* name;
  Bytes data;
};

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"run", Bytes(300000, 'a')},
      {"random", RandomBytes(100000, 1)},
      {"text", Text(400000)},
      {"branch dense", BranchDense(60000, 2)},
      // Stored chunks between LZMA chunks, and more than one LZMA chunk.
      {"mixed", Concat({Text(70000), RandomBytes(70000, 3), Text(2300000), BranchDense(5000, 4)})},
      {"pe kernel32", PeFile("kernel32.dll", 700000)},
      {"pe user32", PeFile("user32.dll", 900000)},
  };
  return inputs;
}

// liblzma encodes, ours decodes ----------------------------------------------

// One case per setting, so that the test run can spread them over its jobs.
class LiblzmaEncodes : public testing::TestWithParam<Settings> {};

TEST_P(LiblzmaEncodes, OursDecodes) {
  const Settings& s = GetParam();
  for (const auto& input : Inputs()) {
    if (input.data.empty() && input.name[0] == 'p') continue;  // no Wine here
    SCOPED_TRACE(testing::Message() << input.name);
    const Encoded e = Encode(input.data, s);
    const Outcome whole = DecodeOurs(e.stream, e.dictByte, s.x86);
    ASSERT_TRUE(whole.ok) << LzmaStatusText(whole.status);
    ASSERT_EQ(whole.consumed, e.stream.size());
    ASSERT_TRUE(whole.out == input.data);
    // The exact size, and a dictionary of only that size, are enough.
    const Outcome sized = DecodeOurs(e.stream, e.dictByte, s.x86, 0, 0, input.data.size());
    ASSERT_TRUE(sized.ok) << LzmaStatusText(sized.status);
    ASSERT_TRUE(sized.out == input.data);
  }
}

// Presets, dictionary sizes (the presets' own, powers of two, odd ones that
// the dictionary byte rounds up) and lc/lp/pb choices, with and without x86.
INSTANTIATE_TEST_SUITE_P(Settings, LiblzmaEncodes,
                         testing::Values(Settings{0, 0, 3, 0, 2, false}, Settings{6, 0, 3, 0, 2, true},
                                         Settings{9, 1u << 20, 3, 0, 2, true}, Settings{1, 3u << 16, 0, 2, 2, true},
                                         Settings{6, 0, 4, 0, 0, false}, Settings{3, 1u << 22, 1, 3, 4, true},
                                         Settings{6, 12345, 0, 4, 1, false}, Settings{2, 0, 2, 2, 0, true}),
                         [](const testing::TestParamInfo<Settings>& info) {
                           const Settings& s = info.param;
                           return "preset" + std::to_string(s.preset) + "_lclppb" + std::to_string(s.lc) +
                                  std::to_string(s.lp) + std::to_string(s.pb) + (s.x86 ? "_x86" : "") + "_" +
                                  std::to_string(info.index);
                         });

TEST(Lzma2Decoder, PiecesOfAnySizeGiveTheSameResult) {
  const Bytes data = Concat({PeFile("kernel32.dll", 150000), Text(40000), RandomBytes(20000, 9), BranchDense(3000, 5)});
  for (bool x86 : {false, true}) {
    const Encoded e = Encode(data, {6, 1u << 16, 3, 0, 2, x86});
    const std::pair<size_t, size_t> steps[] = {{1, 1}, {7, 7}, {1, 4096}, {65536, 1}, {13, 5}, {4099, 9000}};
    for (auto [in, out] : steps) {
      SCOPED_TRACE(testing::Message() << "in " << in << " out " << out << (x86 ? " x86" : ""));
      const Outcome r = DecodeOurs(e.stream, e.dictByte, x86, in, out);
      ASSERT_TRUE(r.ok) << LzmaStatusText(r.status);
      ASSERT_EQ(r.consumed, e.stream.size());
      ASSERT_TRUE(r.out == data);
    }
  }
}

// Damaged and random streams: ours agrees with liblzma -------------------------

void ExpectSameVerdict(const Bytes& stream, uint8_t dictByte, bool x86) {
  const Outcome lib = DecodeLiblzma(stream, dictByte, x86);
  const Outcome ours = DecodeOurs(stream, dictByte, x86);
  ASSERT_EQ(ours.ok, lib.ok) << "ours: " << LzmaStatusText(ours.status);
  if (lib.ok) {
    ASSERT_EQ(ours.consumed, lib.consumed);
    ASSERT_TRUE(ours.out == lib.out);
  }
}

TEST(Lzma2Decoder, AgreesWithLiblzmaOnDamagedStreams) {
  std::mt19937 rng(2026);
  const Bytes sources[] = {Text(20000), Concat({Text(3000), RandomBytes(2000, 11), Text(5000)}),
                           PeFile("kernel32.dll", 30000), BranchDense(4000, 12), Bytes{1, 2, 3}};
  int agreedFailures = 0, agreedSuccesses = 0;
  for (const Bytes& src : sources) {
    for (bool x86 : {false, true}) {
      const Encoded e = Encode(src, {6, 1u << 16, 3, 0, 2, x86});
      for (int trial = 0; trial < 150; ++trial) {
        Bytes s = e.stream;
        const int kind = trial % 5;
        const size_t at = rng() % s.size();
        if (kind == 0) {
          s[at] ^= static_cast<uint8_t>(1u << (rng() % 8));  // one bit flipped
        } else if (kind == 1) {
          s[at] = static_cast<uint8_t>(rng());  // one byte changed
        } else if (kind == 2) {
          s.resize(at);  // cut short
        } else if (kind == 3) {
          s[std::min<size_t>(rng() % 6, s.size() - 1)] = static_cast<uint8_t>(rng());  // a header byte
        } else {
          for (int k = 0; k < 4; ++k) s[rng() % s.size()] ^= static_cast<uint8_t>(rng());
        }
        SCOPED_TRACE(testing::Message() << "trial " << trial << " at " << at);
        ExpectSameVerdict(s, e.dictByte, x86);
        if (HasFatalFailure()) return;
        (DecodeLiblzma(s, e.dictByte, x86).ok ? agreedSuccesses : agreedFailures)++;
      }
    }
  }
  // The mutations must reach both verdicts, or the comparison proves little.
  EXPECT_GT(agreedFailures, 100);
  EXPECT_GT(agreedSuccesses, 20);
}

TEST(Lzma2Decoder, AgreesWithLiblzmaOnRandomStreams) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 3000; ++trial) {
    // A plausible first chunk header, so that the random code reaches the
    // symbol decoder: LZMA with a dictionary reset, sizes, properties 0..44.
    Bytes s = RandomBytes(8 + rng() % 400, static_cast<uint32_t>(trial));
    s[0] = static_cast<uint8_t>(0xE0 | (rng() % 2));
    s[3] = static_cast<uint8_t>((s.size() - 7) >> 8);
    s[4] = static_cast<uint8_t>(s.size() - 7);
    s[5] = static_cast<uint8_t>(rng() % 45);
    s[6] = 0;
    const uint8_t dictByte = static_cast<uint8_t>(rng() % 8);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    ExpectSameVerdict(s, dictByte, trial % 2 == 1);
    if (HasFatalFailure()) return;
  }
}

// Statuses for the malformed cases -------------------------------------------

TEST(Lzma2Decoder, RefusesMalformedStreams) {
  const Encoded text = Encode(Text(5000), {6, 1u << 16, 3, 0, 2, false});
  Bytes badRangeStart = text.stream;
  badRangeStart[6] = 1;  // the first code byte of the first chunk
  Bytes shortPacked = {0xE0, 0x00, 0x00, 0x00, 0x03, 0x5D, 0x00, 0x00, 0x00, 0x00, 0x00};

  struct Case {
    const char* name;
    Bytes stream;
    uint8_t dictByte;
    LzmaStatus status;
  };
  const Case cases[] = {
      {"empty input", {}, 0, LzmaStatus::kTruncated},
      {"only an end marker", {0x00}, 0, LzmaStatus::kStreamEnd},
      {"stored chunk without reset", {0x02, 0x00, 0x02, 'a', 'b', 'c', 0x00}, 0, LzmaStatus::kMissingDictionaryReset},
      {"undefined control byte", {0x01, 0x00, 0x00, 'a', 0x03}, 0, LzmaStatus::kBadControl},
      {"LZMA chunk without properties", {0x01, 0x00, 0x00, 'a', 0x80, 0x00, 0x00, 0x00, 0x04}, 0,
       LzmaStatus::kMissingProperties},
      {"lc/lp/pb byte above 224", {0xE0, 0x00, 0x00, 0x00, 0x04, 225}, 0, LzmaStatus::kBadProperties},
      {"lc + lp above 4", {0xE0, 0x00, 0x00, 0x00, 0x04, 4 + 9 * 1}, 0, LzmaStatus::kBadProperties},
      {"code not starting with 0", badRangeStart, text.dictByte, LzmaStatus::kBadRangeStart},
      {"packed size below 5", shortPacked, 0, LzmaStatus::kBadRangeStart},
      {"dictionary byte above 40", {0x00}, 41, LzmaStatus::kBadDictionaryByte},
      {"cut inside a stored chunk", {0x01, 0x00, 0x02, 'a', 'b'}, 0, LzmaStatus::kTruncated},
      {"cut before the end marker", {0x01, 0x00, 0x02, 'a', 'b', 'c'}, 0, LzmaStatus::kTruncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = DecodeOurs(c.stream, c.dictByte, false);
    EXPECT_EQ(r.status, c.status) << LzmaStatusText(r.status);
    if (c.dictByte <= 40) {
      EXPECT_EQ(DecodeLiblzma(c.stream, c.dictByte, false).ok, r.ok);
    }
  }
}

TEST(Lzma2Decoder, RefusesADictionarySmallerThanTheStreamUses) {
  // A block repeated 200 KiB later: a 64 KiB dictionary cannot reach it.
  const Bytes block = RandomBytes(100000, 21);
  const Bytes data = Concat({block, RandomBytes(200000, 22), block});
  const Encoded e = Encode(data, {6, 1u << 20, 3, 0, 2, false});
  ASSERT_TRUE(DecodeOurs(e.stream, e.dictByte, false).ok);
  const uint8_t small = 12;  // 64 KiB
  EXPECT_FALSE(DecodeLiblzma(e.stream, small, false).ok);
  EXPECT_EQ(DecodeOurs(e.stream, small, false).status, LzmaStatus::kDistanceTooFar);

  // The caller's buffer is checked before anything is decoded.
  auto decoder = std::make_unique<Lzma2Decoder>();
  std::vector<uint8_t> dict((1u << 20) - 16);
  EXPECT_EQ(decoder->Init(e.dictByte, false, dict.data(), dict.size()), LzmaStatus::kDictionaryTooSmall);
  // With the content size known, a buffer of that size is enough.
  EXPECT_EQ(decoder->Init(e.dictByte, false, dict.data(), data.size() - 1, data.size()),
            LzmaStatus::kDictionaryTooSmall);
  ASSERT_EQ(Lzma2Decoder::DictionaryBytes(e.dictByte, data.size()), data.size());
  EXPECT_EQ(decoder->Init(e.dictByte, false, dict.data(), data.size(), data.size()), LzmaStatus::kOk);
}

TEST(Lzma2Decoder, HoldsTheStreamToTheExpectedSize) {
  const Bytes data = Text(100000);
  for (bool x86 : {false, true}) {
    const Encoded e = Encode(data, {6, 0, 3, 0, 2, x86});
    EXPECT_TRUE(DecodeOurs(e.stream, e.dictByte, x86, 0, 0, data.size()).ok);
    // More than expected is refused at the chunk header, before its bytes.
    const Outcome more = DecodeOurs(e.stream, e.dictByte, x86, 0, 0, data.size() - 1);
    EXPECT_EQ(more.status, LzmaStatus::kPastExpectedSize);
    EXPECT_TRUE(more.out.empty());
    EXPECT_EQ(DecodeOurs(e.stream, e.dictByte, x86, 0, 0, data.size() + 1).status,
              LzmaStatus::kShortOfExpectedSize);
  }
}

TEST(Lzma2Decoder, EveryCutOfAStreamIsRefused) {
  const Bytes data = Concat({Text(3000), RandomBytes(300, 5), BranchDense(500, 6)});
  for (bool x86 : {false, true}) {
    const Encoded e = Encode(data, {6, 1u << 16, 3, 0, 2, x86});
    for (size_t cut = 0; cut < e.stream.size(); ++cut) {
      const Bytes s(e.stream.begin(), e.stream.begin() + cut);
      const Outcome r = DecodeOurs(s, e.dictByte, x86, 0, 0, data.size());
      ASSERT_FALSE(r.ok) << "cut at " << cut;
    }
  }
}

// The branch filter alone ------------------------------------------------------

TEST(BranchX86, PiecesGiveTheSameBytesAsTheWhole) {
  const Bytes data = Concat({BranchDense(20000, 31), PeFile("kernel32.dll", 60000)});
  Bytes whole = data;
  BranchX86 one;
  const size_t done = one.Decode(whole.data(), whole.size());
  ASSERT_GE(done, whole.size() - BranchX86::kLookahead);
  for (size_t step : {1, 4, 5, 6, 17, 4096}) {
    BranchX86 f;
    Bytes out;
    Bytes pending;
    size_t at = 0;
    while (at < data.size()) {
      const size_t n = std::min(step, data.size() - at);
      pending.insert(pending.end(), data.begin() + at, data.begin() + at + n);
      at += n;
      const size_t ready = f.Decode(pending.data(), pending.size());
      ASSERT_LE(pending.size() - ready, BranchX86::kLookahead);
      out.insert(out.end(), pending.begin(), pending.begin() + ready);
      pending.erase(pending.begin(), pending.begin() + ready);
    }
    out.insert(out.end(), pending.begin(), pending.end());
    ASSERT_TRUE(out == whole) << "step " << step;
  }
}

}  // namespace
}  // namespace setupkit
