/*
 * Checks a block encoder by comparing its results with independent computations and by decoding
 * what it writes. The helpers at the top build inputs from fixed seeds, and CheckBlock takes one
 * input through parse, token walk, price, packing and decoding. The tests around it compare the
 * factors with a direct search, small parses with an exhaustive one, and the portable code with
 * the fast code. The last tests cover stored blocks and whole streams packed by several jobs. An
 * encoder is reused from block to block, so its factor arrays have to be read before it is given
 * the next block.
 */
#include "tools/pack/Encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "package/BlockDecoder.h"
#include "package/Writer.h"
#include "tools/pack/ReferenceParse.h"

namespace setupkit {
namespace {

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Inputs of the kinds a product holds, and the ones that are hard for an
// encoder: runs, long repeats, near-repeats, noise.
Bytes Random(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng() % alphabet);
  return b;
}

Bytes Text(size_t n, uint32_t seed) {
  static const char* words[] = {"the ", "setup ",     "program ", "installs ", "files ",    "into ",
                                "a ",   "directory ", "and ",     "creates ",  "shortcuts", ".\r\n",
                                ", ",   "of ",        "行情 ",    "交易 ",     "版本 "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % (sizeof words / sizeof *words)];
  // The last word usually overshoots n and is cut here, possibly inside a multi-byte character;
  // the encoder sees only bytes, so that does no harm.
  s.resize(n);
  return Str(s);
}

// Copies earlier pieces with small changes: long matches of every length,
// overlapping sources and many equally long candidates.
Bytes Repeats(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const uint32_t kind = rng() % 4;
    // Fewer than four bytes leave little to copy from, so the start is always single bytes of
    // value 0 to 3.
    if (b.size() < 4 || kind == 0) {
      b.push_back(static_cast<uint8_t>(rng() % 4));
    } else {
      const size_t from = rng() % b.size();
      const size_t len = 1 + rng() % (kind == 3 ? 3000 : 40);
      // Copied byte by byte because the source may overlap the bytes being added: from the last
      // byte with a length of 5 it makes a run of five more. Each step grows b by one, so from + i
      // stays inside it.
      for (size_t i = 0; i < len && b.size() < n; ++i) b.push_back(b[from + i]);
      // Half of the copies get their last byte changed, which turns an exact repeat into a near
      // one. Flipping the low bit keeps the value within 0 to 3.
      if (rng() % 2 && !b.empty()) b.back() ^= 1;
    }
  }
  b.resize(n);
  return b;
}

// A 24-bit bitmap's pixel rows: gradients with a shape, as page pictures are.
Bytes Bitmap(uint32_t w, uint32_t h) {
  // Each row is padded with zeros to a multiple of 4 bytes, so the next one starts aligned and
  // b.size() % 4 speaks for the current row alone. A width of 160 needs no padding: 480 bytes a
  // row, 62400 for 130 rows.
  Bytes b;
  for (int y = 0; y < static_cast<int>(h); ++y) {
    for (int x = 0; x < static_cast<int>(w); ++x) {
      const int dx = x - static_cast<int>(w / 2), dy = y - static_cast<int>(h / 2);
      // The shape is a disc around the centre with a radius of a third of the height, about 43
      // pixels for a height of 130.
      const bool inside = dx * dx + dy * dy < static_cast<int>(h * h / 9);
      b.push_back(static_cast<uint8_t>(inside ? 40 : 200 + x * 40 / w));
      b.push_back(static_cast<uint8_t>(inside ? 90 : 210 + y * 30 / h));
      b.push_back(static_cast<uint8_t>(240));
    }
    while (b.size() % 4) b.push_back(0);
  }
  return b;
}

// Machine code: this test program's own file.
Bytes OwnCode(size_t n) {
  Bytes b(n);
  std::FILE* f = std::fopen("/proc/self/exe", "rb");
  if (!f) return Random(n, 99);
  std::fseek(f, 4096, SEEK_SET);
  // A short file gives fewer than n bytes, so callers must take the length from the result and not
  // from what they asked for.
  b.resize(std::fread(b.data(), 1, n, f));
  std::fclose(f);
  return b;
}

// Adds up the price of a parse. The position i is carried along because a match's price depends on
// where it stands as well as on its length; a length of 1 marks a literal.
uint32_t TokenBits(const std::vector<Token>& tokens) {
  uint32_t bits = 0, i = 0;
  for (const Token& t : tokens) {
    bits += t.length == 1 ? kLiteralBits : MatchBits(t.length, i);
    i += t.length;
  }
  return bits;
}

// Checks the parse of one block: the code rules, the price, the round trip
// and the minimum against the reference computation.
void CheckBlock(BlockEncoder& enc, const Bytes& data, const std::string& what) {
  // The ASSERT macros leave only this function, so after a failure the caller still goes on to its
  // next input; the trace tells which one failed.
  SCOPED_TRACE(what);
  const uint32_t n = static_cast<uint32_t>(data.size());
  std::vector<Token> tokens;
  const uint32_t bits = enc.Parse(data.data(), n, &tokens);
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(tokens.front().length, 1u) << "first token must be a literal";
  uint32_t i = 0;
  for (const Token& t : tokens) {
    if (t.length > 1) {
      ASSERT_LT(t.value, i) << "match at " << i << " names a position not produced yet";
      ASSERT_LE(t.length, n - i) << "match at " << i << " runs past the block";
      // A source may reach into the match itself: in "aaaa" the match of 3 at 1 compares bytes 0
      // to 2 with bytes 1 to 3. Comparing within the input works because all of it is known here.
      for (uint32_t j = 0; j < t.length; ++j) ASSERT_EQ(data[t.value + j], data[i + j]);
    } else {
      ASSERT_EQ(t.value, data[i]);
    }
    i += t.length;
  }
  ASSERT_EQ(i, n);
  EXPECT_EQ(TokenBits(tokens), bits);
  // The reference starts from the factor lengths the encoder left behind for this very block, so
  // it proves the choice of tokens and not the factors. Those are compared with a direct search in
  // FactorsMatchDirectComparison.
  EXPECT_EQ(ReferenceMinimumBits(enc.factorLengths(), n), bits);

  Bytes code;
  ASSERT_TRUE(EncodeTokens(tokens, n, code));
  // Bits are rounded up to whole bytes: 35 bits take 5 bytes and 13 bits take 2.
  EXPECT_EQ(code.size(), (bits + 7) / 8);
  // "ab" ends here: two literals are 18 bits, 3 bytes against 2.
  if (code.size() >= n) return;  // stored: there is no packed form to decode
  // One decoder serves every call, so anything a block left behind in it would show up in a later
  // one.
  static BlockDecoder decoder;
  // The filler makes a byte the decoder did not write differ from the data, unless the data holds
  // 0xA5 there. The buffer is 8 bytes longer than the block, so the comparison below runs over the
  // data's length.
  Bytes out(n + 8, 0xA5);
  ASSERT_TRUE(decoder.DecodeBlock(out.data(), n, code.data(), static_cast<uint32_t>(code.size())))
      << DecodeStatusText(decoder.status());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
}

TEST(Encoder, WorkedExamplesAreMinimal) {
  auto enc = std::make_unique<BlockEncoder>();
  std::vector<Token> tokens;
  // "abcabcab": three literals and one match of 5 from 0 is 35 bits.
  const Bytes abc = Str("abcabcab");
  // Literals cost 9 bits each, so three take 27 and leave 8 for the match. The 35 bits fill five
  // bytes with five zero bits at the end.
  EXPECT_EQ(enc->Parse(abc.data(), 8, &tokens), 35u);
  Bytes code;
  ASSERT_TRUE(enc->Pack(abc.data(), 8, code));
  EXPECT_EQ(code, Bytes({0x30, 0x98, 0x8C, 0x7C, 0x00}));
  // "aaaa": a literal and a match of 3 at i = 1, 13 bits.
  const Bytes a4 = Str("aaaa");
  EXPECT_EQ(enc->Parse(a4.data(), 4, &tokens), 13u);
  code.clear();
  ASSERT_TRUE(enc->Pack(a4.data(), 4, code));
  EXPECT_EQ(code, Bytes({0x30, 0xE0}));
}

TEST(Encoder, FactorsMatchDirectComparison) {
  auto enc = std::make_unique<BlockEncoder>();
  const std::pair<const char*, Bytes> inputs[] = {
      {"one byte", Str("x")},
      {"run", Bytes(300, 'a')},
      {"two-byte period", Str(std::string(200, 'x') + "abababababababababab")},
      {"binary alphabet", Random(700, 1, 2)},
      {"four letters", Random(1500, 2, 4)},
      {"noise", Random(1000, 3)},
      {"text", Text(2000, 4)},
      {"repeats", Repeats(3000, 5)},
      {"fibonacci word",
       [] {
         // Each word is the previous two joined: ab, aba, abaab and so on up to 1597 letters. It
         // repeats itself at many lengths without any long run of one letter.
         std::string a = "a", b = "ab";
         while (b.size() < 1500) {
           std::string c = b + a;
           a = b;
           b = c;
         }
         return Str(b);
       }()},
  };
  for (const auto& [name, data] : inputs) {
    SCOPED_TRACE(name);
    const uint32_t n = static_cast<uint32_t>(data.size());
    enc->ComputeFactors(data.data(), n);
    const std::vector<uint32_t> want = NaiveFactors(data.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(enc->factorLengths()[i], want[i]) << "at " << i;
      // Several sources can be equally long, so the encoder's choice is not compared with a fixed
      // one: it only has to lie earlier and hold the same bytes. Where the length is 0 the source
      // means nothing.
      const uint32_t l = want[i], p = enc->factorSources()[i];
      if (l == 0) continue;
      ASSERT_LT(p, i);
      ASSERT_EQ(std::memcmp(&data[p], &data[i], l), 0) << "source " << p << " of " << i;
    }
  }
}

TEST(Encoder, ParseIsTheMinimumOfEveryTokenChoice) {
  // Every literal, every source and every length tried: the encoder's total
  // must be exactly the smallest, on many small inputs of every shape.
  auto enc = std::make_unique<BlockEncoder>();
  auto plain = std::make_unique<BlockEncoder>(/*portable=*/true);
  for (uint32_t seed = 0; seed < 400; ++seed) {
    // Sizes run from 1 to 97. As 97 and 5 have no common factor, each of the five kinds of input
    // meets 80 different sizes.
    const uint32_t n = 1 + seed % 97;
    Bytes data;
    switch (seed % 5) {
      case 0:
        data = Random(n, seed, 2);
        break;
      case 1:
        data = Random(n, seed, 3);
        break;
      case 2:
        data = Repeats(n, seed);
        break;
      case 3:
        data = Text(n, seed);
        break;
      default:
        data = Random(n, seed);
        break;
    }
    // Without a token vector the parse still returns its total, which is all that is compared
    // here.
    const uint32_t bits = enc->Parse(data.data(), n, nullptr);
    ASSERT_EQ(bits, BruteForceMinimumBits(data.data(), n)) << "seed " << seed << " size " << n;
    ASSERT_EQ(plain->Parse(data.data(), n, nullptr), bits) << "seed " << seed << " size " << n;
  }
  // Lengths around the class boundaries at positions around the width steps.
  for (uint32_t lead = 1; lead <= 40; ++lead) {
    for (uint32_t run : {2u, 3u, 4u, 5u, 8u, 9u, 16u, 17u, 33u, 64u, 65u, 129u}) {
      // The tail is added twice, so its second copy can be one match of exactly `run` bytes that
      // ends with the block. With lead 3 and run 5 the source is 3, the position 8 and the block
      // 13 bytes.
      Bytes data = Random(lead, lead + 1000, 3);
      Bytes tail = Random(run, lead, 2);
      data.insert(data.end(), tail.begin(), tail.end());
      data.insert(data.end(), tail.begin(), tail.end());
      const uint32_t n = static_cast<uint32_t>(data.size());
      ASSERT_EQ(enc->Parse(data.data(), n, nullptr), BruteForceMinimumBits(data.data(), n))
          << "lead " << lead << " run " << run;
    }
  }
}

TEST(Encoder, FullBlocksOfEveryKindAreMinimalAndDecode) {
  auto enc = std::make_unique<BlockEncoder>();
  const std::pair<const char*, Bytes> inputs[] = {
      {"text", Text(65536, 7)},
      {"code", OwnCode(65536)},
      {"bitmap rows", Bitmap(160, 130)},
      {"run of one byte", Bytes(65536, 0)},
      {"run then noise",
       [] {
         // 40000 and 25536 bytes together make exactly 65536.
         Bytes b(40000, 0xFF);
         Bytes r = Random(25536, 8);
         b.insert(b.end(), r.begin(), r.end());
         return b;
       }()},
      {"long repeat of noise",
       [] {
         // From here on each byte equals the one 1000 places before it, so the remaining 64536
         // bytes can be a single match that overlaps itself.
         Bytes b = Random(1000, 9);
         while (b.size() < 65536) b.push_back(b[b.size() - 1000]);
         return b;
       }()},
      {"repeats", Repeats(65536, 10)},
      {"noise", Random(65536, 11)},
      {"two bytes", Str("ab")},
      {"three equal bytes", Str("aaa")},
  };
  for (const auto& [name, data] : inputs) CheckBlock(*enc, data, name);
}

TEST(Encoder, PortableAndFastCodePickTheSameParse) {
  // Where the processor has AVX2 the short matches are priced eight at a
  // time; the plain code must choose exactly the same tokens.
  auto fast = std::make_unique<BlockEncoder>();
  auto plain = std::make_unique<BlockEncoder>(/*portable=*/true);
  const Bytes inputs[] = {Text(65536, 21),    OwnCode(65536),      Bitmap(120, 100),
                          Repeats(65536, 22), Random(3000, 23, 3), Bytes(40000, 7)};
  for (const Bytes& data : inputs) {
    std::vector<Token> a, b;
    const uint32_t n = static_cast<uint32_t>(data.size());
    EXPECT_EQ(fast->Parse(data.data(), n, &a), plain->Parse(data.data(), n, &b));
    ASSERT_EQ(a.size(), b.size());
    // Equal totals are not enough, because different parses can cost the same. Ties have to be
    // broken alike, or the packed bytes would depend on the processor.
    for (size_t t = 0; t < a.size(); ++t) {
      ASSERT_EQ(a[t].length, b[t].length) << "token " << t;
      ASSERT_EQ(a[t].value, b[t].value) << "token " << t;
    }
  }
}

TEST(Encoder, RandomisedRoundTrips) {
  auto enc = std::make_unique<BlockEncoder>();
  // The fixed seed makes a failing round come back on the next run of the same program.
  std::mt19937 rng(2024);
  for (int round = 0; round < 60; ++round) {
    const uint32_t n = 1 + rng() % 6000;
    const uint32_t kind = rng() % 4;
    Bytes data = kind == 0   ? Random(n, rng(), 1 + rng() % 8)
                 : kind == 1 ? Repeats(n, rng())
                 : kind == 2 ? Text(n, rng())
                             : Random(n, rng());
    CheckBlock(*enc, data, "round " + std::to_string(round) + " kind " + std::to_string(kind));
  }
}

TEST(Encoder, BlocksThatDoNotShrinkAreStored) {
  auto enc = std::make_unique<BlockEncoder>();
  Bytes code;
  const Bytes noise = Random(65536, 12);
  // As literals alone the noise would take 65536 * 9 / 8 = 73728 bytes, and it has hardly any
  // repeats to win that back.
  EXPECT_FALSE(enc->Pack(noise.data(), 65536, code));
  EXPECT_TRUE(code.empty());
  const Bytes one = Str("q");
  EXPECT_FALSE(enc->Pack(one.data(), 1, code));
  // Two equal bytes: 9 + 3 bits = 2 bytes, not shorter than the block.
  const Bytes two = Str("qq");
  EXPECT_FALSE(enc->Pack(two.data(), 2, code));
  const Bytes three = Str("qqq");
  EXPECT_TRUE(enc->Pack(three.data(), 3, code));
  EXPECT_EQ(code.size(), 2u);

  // Through the stream framing: the noise block is stored (both fields 0).
  Bytes stream = PackStream(noise, [&](const uint8_t* r, uint32_t n, Bytes& c) { return enc->Pack(r, n, c); });
  ASSERT_EQ(stream.size(), 4u + 65536);
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 4), Bytes({0, 0, 0, 0}));
}

TEST(Encoder, ParallelPackingGivesTheSameBytesForAnyJobCount) {
  // The sizes sit at the edges of a 65536-byte block: nothing, one byte, one byte more than a
  // block and exactly two blocks, beside contents that end in a partial block.
  std::vector<Bytes> contents = {Text(200000, 1), {},       Bytes(65537, 'z'), Random(70000, 2),
                                 OwnCode(150000), Str("x"), Repeats(131072, 3)};
  std::vector<const Bytes*> ptrs;
  for (const Bytes& c : contents) ptrs.push_back(&c);
  uint64_t reported = 0;
  std::mutex m;
  const std::vector<Bytes> one = PackContents(ptrs, 1, [&](uint32_t n) {
    // The lock keeps the sum right whichever thread the callback is called on.
    std::lock_guard<std::mutex> lock(m);
    reported += n;
  });
  uint64_t total = 0;
  for (const Bytes& c : contents) total += c.size();
  EXPECT_EQ(reported, total);
  for (unsigned jobs : {2u, 3u, 8u}) EXPECT_EQ(PackContents(ptrs, jobs), one) << jobs << " jobs";

  auto enc = std::make_unique<BlockEncoder>();
  static BlockDecoder decoder;
  for (size_t c = 0; c < contents.size(); ++c) {
    // The same as packing the streams one after another ...
    EXPECT_EQ(one[c], PackStream(contents[c],
                                 [&](const uint8_t* r, uint32_t n, Bytes& code) { return enc->Pack(r, n, code); }));
    // ... and the stream gives the content back.
    Bytes out(contents[c].size() + 1);
    // The buffer is one byte larger than the content, so the returned count has to tell the real
    // length, and empty content still gets a buffer.
    ASSERT_EQ(decoder.UnpackToBuffer(out.data(), static_cast<uint32_t>(out.size()), one[c].data(),
                                     static_cast<uint32_t>(one[c].size())),
              static_cast<int32_t>(contents[c].size()));
    out.resize(contents[c].size());
    EXPECT_EQ(out, contents[c]);
  }
  EXPECT_TRUE(one[1].empty()) << "empty content is an empty stream";
}

}  // namespace
}  // namespace setupkit
