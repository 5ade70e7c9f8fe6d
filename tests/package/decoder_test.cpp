#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "package/BlockDecoder.h"
#include "package/Writer.h"

namespace setupkit {
namespace {

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// Unpacks into a buffer of exactly `capacity` bytes followed by a canary, so
// a write one byte too far shows up. Every stream is also checked without
// an output (dst null), which must come to the same verdict at the same
// place.
struct Unpacked {
  int32_t size;
  DecodeStatus status;
  Bytes data;
};
Unpacked Unpack(const Bytes& stream, uint32_t capacity) {
  static BlockDecoder decoder;
  Bytes dst(capacity + 16, 0xA5);
  const int32_t n = decoder.UnpackToBuffer(dst.data(), capacity, stream.data(), static_cast<uint32_t>(stream.size()));
  for (uint32_t i = capacity; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xA5) << "canary overwritten at " << i;
  const DecodeStatus status = decoder.status();
  const uint32_t at = decoder.errorOffset();
  EXPECT_EQ(decoder.UnpackToBuffer(nullptr, capacity, stream.data(), static_cast<uint32_t>(stream.size())), n);
  EXPECT_EQ(decoder.status(), status);
  if (status != DecodeStatus::kOk) {
    EXPECT_EQ(decoder.errorOffset(), at);
  }
  dst.resize(n > 0 ? n : 0);
  return {n, status, dst};
}

TEST(BlockDecoder, WorkedExamplesDecodeByteForByte) {
  // "abcabcab": three literals and a match of 5 at position 0, made at i = 3.
  Unpacked a = Unpack(B({0x08, 0x00, 0x05, 0x00, 0x30, 0x98, 0x8C, 0x7C, 0x00}), 64);
  EXPECT_EQ(a.size, 8);
  EXPECT_EQ(a.data, B({0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62}));
  // "aaaa": a literal, then a match of 3 at i = 1 with no position bits.
  Unpacked b = Unpack(B({0x04, 0x00, 0x02, 0x00, 0x30, 0xE0}), 64);
  EXPECT_EQ(b.size, 4);
  EXPECT_EQ(b.data, B({0x61, 0x61, 0x61, 0x61}));
}

TEST(BlockDecoder, EncoderReproducesWorkedExamples) {
  Bytes code;
  ASSERT_TRUE(EncodeTokens({{1, 'a'}, {1, 'b'}, {1, 'c'}, {5, 0}}, 8, code));
  EXPECT_EQ(code, B({0x30, 0x98, 0x8C, 0x7C, 0x00}));
  code.clear();
  ASSERT_TRUE(EncodeTokens({{1, 'a'}, {3, 0}}, 4, code));
  EXPECT_EQ(code, B({0x30, 0xE0}));
}

TEST(BlockDecoder, StoredBlocksAndEmptyStream) {
  EXPECT_EQ(Unpack({}, 0).size, 0);
  // A short stored block copies its bytes.
  Unpacked s = Unpack(B({3, 0, 3, 0, 'x', 'y', 'z'}), 3);
  EXPECT_EQ(s.size, 3);
  EXPECT_EQ(s.data, B({'x', 'y', 'z'}));
  // Both fields 0: a stored block of 65536 bytes.
  Bytes big = B({0, 0, 0, 0});
  for (int i = 0; i < 65536; ++i) big.push_back(static_cast<uint8_t>(i * 7));
  Unpacked full = Unpack(big, 65536);
  ASSERT_EQ(full.size, 65536);
  EXPECT_EQ(full.data[65535], static_cast<uint8_t>(65535 * 7));
}

TEST(BlockDecoder, CapacityIsCheckedBeforeEachBlock) {
  Bytes content(70000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i % 251);
  Bytes stream = PackStream(content, GreedyPackBlock);
  EXPECT_EQ(Unpack(stream, 70000).size, 70000);
  Unpacked cut = Unpack(stream, 69999);
  EXPECT_EQ(cut.size, -1);
  EXPECT_EQ(cut.status, DecodeStatus::kCapacityExceeded);
}

TEST(BlockDecoder, FillerBitsAreIgnored) {
  // "aaaa" takes 13 bits; the last 3 bits of its second byte are filler.
  for (int filler = 0; filler < 8; ++filler) {
    Unpacked u = Unpack(B({4, 0, 2, 0, 0x30, 0xE0 | filler}), 4);
    EXPECT_EQ(u.size, 4);
    EXPECT_EQ(u.data, B({'a', 'a', 'a', 'a'}));
  }
}

TEST(BlockDecoder, ContentOf65537BytesIsTwoBlocks) {
  Bytes content(65537, 'q');
  Bytes stream = PackStream(content, GreedyPackBlock);
  // Second block: one stored byte.
  ASSERT_GE(stream.size(), 5u);
  EXPECT_EQ(Bytes(stream.end() - 5, stream.end()), B({1, 0, 1, 0, 'q'}));
  EXPECT_EQ(Unpack(stream, 65537).data, content);
}

// Malformed blocks: each must be refused with its reason, never overrun.
struct Malformed {
  const char* name;
  Bytes stream;
  DecodeStatus status;
};

TEST(BlockDecoder, MalformedStreamsAreRefused) {
  const Malformed cases[] = {
      // First token a match (bit 1) at i = 0.
      {"match at start", B({4, 0, 1, 0, 0x80}), DecodeStatus::kMatchAtStart},
      // 'a', then at i = 1 a match whose position would need... i=2: literal a, literal b, match P=... use
      // i = 2, w = 1: position 1 < 2 is fine, so craft P >= i with w = 2 at i = 3: P = 3.
      {"position not yet produced", [] {
         Bytes c;
         BitWriter w(c);
         for (int i = 0; i < 3; ++i) w.Put('a' + i, 9);
         w.Put(0b10, 2);  // match, k = 0 (L = 2)
         w.Put(3, 2);     // P = 3 = i
         w.Flush();
         Bytes s = B({5, 0, static_cast<int>(c.size()), 0});
         s.insert(s.end(), c.begin(), c.end());
         return s;
       }(), DecodeStatus::kPositionOutOfWindow},
      {"match past raw size", [] {
         Bytes c;
         BitWriter w(c);
         w.Put('a', 9);
         w.Put(0b110, 3);  // k = 1
         w.Put(1, 1);      // L = 4, but only 2 bytes remain
         w.Flush();
         Bytes s = B({3, 0, static_cast<int>(c.size()), 0});
         s.insert(s.end(), c.begin(), c.end());
         return s;
       }(), DecodeStatus::kMatchPastEnd},
      {"code shorter than content", B({200, 0, 2, 0, 0x30, 0x80}), DecodeStatus::kCodeOverrun},
      {"length prefix of 16 ones", B({0, 1, 9, 0, 0x30, 0xFF, 0xFF, 0xC0, 0, 0, 0, 0, 0}),
       DecodeStatus::kLengthTooLarge},
      {"zero packed size", B({4, 0, 0, 0, 0x30, 0xE0}), DecodeStatus::kZeroPackedSize},
      {"stream cut inside header", B({4, 0, 2}), DecodeStatus::kStreamTruncated},
      {"stream cut inside data", B({4, 0, 4, 0, 0x30, 0xE0}), DecodeStatus::kStreamTruncated},
      {"stored block cut short", B({8, 0, 8, 0, 1, 2, 3}), DecodeStatus::kStreamTruncated},
  };
  for (const Malformed& m : cases) {
    SCOPED_TRACE(m.name);
    Unpacked u = Unpack(m.stream, 65536);
    EXPECT_EQ(u.size, -1);
    EXPECT_EQ(u.status, m.status) << DecodeStatusText(u.status);
  }
}

TEST(BlockDecoder, DecodeBlockRefusesOversizedRawSize) {
  BlockDecoder d;
  uint8_t out[4];
  const uint8_t code[] = {0x30, 0xE0};
  EXPECT_FALSE(d.DecodeBlock(out, 65537, code, 2));
  EXPECT_EQ(d.status(), DecodeStatus::kRawSizeTooLarge);
  EXPECT_TRUE(d.DecodeBlock(out, 4, code, 2));
  EXPECT_EQ(std::memcmp(out, "aaaa", 4), 0);
}

Bytes Content(const char* kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes c(n);
  if (!std::strcmp(kind, "random")) {
    for (auto& b : c) b = static_cast<uint8_t>(rng());
  } else if (!std::strcmp(kind, "run")) {
    std::fill(c.begin(), c.end(), 0x20);
  } else if (!std::strcmp(kind, "text")) {
    const char* words[] = {"setup ", "install ", "the ", "file ", "group ", "\r\n", "directory "};
    size_t i = 0;
    while (i < n) {
      const char* w = words[rng() % 7];
      for (size_t j = 0; w[j] && i < n; ++j) c[i++] = static_cast<uint8_t>(w[j]);
    }
  } else if (!std::strcmp(kind, "periods")) {
    // Runs of every short period and length, the overlapping copies.
    size_t i = 0;
    while (i < n) {
      const size_t period = 1 + rng() % 12, len = 1 + rng() % 40;
      for (size_t j = 0; j < period && i < n; ++j) c[i++] = static_cast<uint8_t>(rng());
      for (size_t j = 0; j < len && i < n; ++j, ++i) c[i] = c[i - period];
    }
  } else {  // short repeats with noise
    for (size_t i = 0; i < n; ++i) c[i] = (i > 64 && rng() % 4) ? c[i - 1 - rng() % 64] : static_cast<uint8_t>(rng());
  }
  return c;
}

TEST(BlockDecoder, RoundTripsThroughBufferAndFile) {
  for (const char* kind : {"random", "run", "text", "mixed", "periods"}) {
    for (size_t n : {size_t(1), size_t(2), size_t(17), size_t(65536), size_t(65537), size_t(200000)}) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(n));
      Bytes content = Content(kind, n, static_cast<uint32_t>(n));
      Bytes stream = PackStream(content, GreedyPackBlock);
      EXPECT_EQ(Unpack(stream, static_cast<uint32_t>(n)).data, content);

      BlockDecoder d;
      Bytes prefixed = B({9, 9, 9});  // the stream starts at the reader's position
      prefixed.insert(prefixed.end(), stream.begin(), stream.end());
      MemoryInputStream in(prefixed.data(), prefixed.size());
      in.Seek(3);
      Bytes out(n);
      BufferOutputStream sink(out.data(), out.size());
      EXPECT_EQ(d.UnpackToFile(in, sink, static_cast<uint32_t>(stream.size())), static_cast<int32_t>(n));
      EXPECT_EQ(d.status(), DecodeStatus::kOk);
      EXPECT_EQ(out, content);
    }
  }
}

TEST(BlockDecoder, UnpackToFileReportsAShortFile) {
  Bytes content = Content("text", 100000, 1);
  Bytes stream = PackStream(content, GreedyPackBlock);
  MemoryInputStream in(stream.data(), stream.size() - 10);
  NullOutputStream sink;
  BlockDecoder d;
  const int32_t n = d.UnpackToFile(in, sink, static_cast<uint32_t>(stream.size()));
  EXPECT_EQ(d.status(), DecodeStatus::kReadFailed);
  EXPECT_EQ(n, 65536);  // the first block arrived whole, the second not at all
}

TEST(BlockDecoder, ZeroStreamWritesNothing) {
  MemoryInputStream in(nullptr, 0);
  NullOutputStream sink;
  BlockDecoder d;
  EXPECT_EQ(d.UnpackToFile(in, sink, 0), 0);
  EXPECT_EQ(sink.Written(), 0);
}

TEST(BlockDecoder, RandomBytesNeverOverrun) {
  // Arbitrary block data must decode or fail cleanly, inside its buffers.
  std::mt19937 rng(7);
  for (int iter = 0; iter < 2000; ++iter) {
    Bytes s(4 + rng() % 64);
    for (auto& b : s) b = static_cast<uint8_t>(rng());
    StoreU16(s.data(), static_cast<uint16_t>(1 + rng() % 300));
    StoreU16(s.data() + 2, static_cast<uint16_t>(s.size() - 4));
    Unpack(s, 300);
  }
}

}  // namespace
}  // namespace setupkit
