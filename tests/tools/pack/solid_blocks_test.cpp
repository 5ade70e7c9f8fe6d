// The solid stream in segments and blocks: cut where the content says (never
// where the number of threads says), packed in parallel into the same bytes
// on any number of threads, joined into one LZMA2 stream that liblzma's raw
// decoder and ours read whole, each segment starting with a dictionary reset
// and no other chunk resetting it.
#include <gtest/gtest.h>
#include <lzma.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "package/Catalog.h"
#include "package/Lzma.h"
#include "package/Solid.h"
#include "tests/support/MessageCatalog.h"
#include "tools/pack/SolidEncoder.h"

namespace setupkit {
namespace {

// Text, noise and a program-like part (opcodes with small operands), in
// files of uneven sizes, so that blocks cut across files.
PackageSource Source(size_t files, uint32_t seed) {
  std::mt19937 rng(seed);
  PackageSource s;
  s.groups.emplace_back();
  static const char* words[] = {"setup ", "files ", "into ", "the ", "directory ", "\r\n", "版本 "};
  for (size_t i = 0; i < files; ++i) {
    SourceFile f;
    f.name = "f" + std::to_string(i);
    const size_t n = 1000 + rng() % 90000;
    while (f.content.size() < n) {
      switch (rng() % 3) {
        case 0: {
          const std::string w = words[rng() % 7];
          f.content.insert(f.content.end(), w.begin(), w.end());
          break;
        }
        case 1: f.content.push_back(static_cast<uint8_t>(rng())); break;
        default: {
          const uint32_t target = rng() % 4096;
          const uint8_t call[] = {0xE8, uint8_t(target), uint8_t(target >> 8), 0, 0, 0x48, 0x89};
          f.content.insert(f.content.end(), call, call + sizeof call);
        }
      }
    }
    s.groups.back().files.push_back(std::move(f));
  }
  s.uninstaller = Bytes(5000, 0x90);
  return s;
}

Bytes Content(const PackageSource& s) {
  Bytes all;
  for (const SourceFile& f : s.groups[0].files) all.insert(all.end(), f.content.begin(), f.content.end());
  all.insert(all.end(), s.uninstaller.begin(), s.uninstaller.end());
  return all;
}

// Content offsets of the chunks that reset the dictionary, found from the
// chunk headers alone; false when the stream is not a chain of well-formed
// chunks ending in one end marker at its last byte.
bool DictionaryResets(const Bytes& stream, std::vector<uint64_t>& at) {
  uint64_t content = 0;
  for (size_t p = 0; p < stream.size();) {
    const uint8_t control = stream[p];
    if (control == 0) return p + 1 == stream.size();
    if (control == 1 || control >= 0xE0) at.push_back(content);
    if (control < 0x80) {
      if (control > 2 || p + 3 > stream.size()) return false;
      const size_t n = (size_t{stream[p + 1]} << 8 | stream[p + 2]) + 1;
      content += n;
      p += 3 + n;
    } else {
      if (p + 5 > stream.size()) return false;
      content += ((size_t{control} & 0x1F) << 16 | size_t{stream[p + 1]} << 8 | stream[p + 2]) + 1;
      const size_t packed = (size_t{stream[p + 3]} << 8 | stream[p + 4]) + 1;
      p += 5 + (control >= 0xC0 ? 1 : 0) + packed;
    }
  }
  return false;
}

Bytes LiblzmaDecode(const Bytes& stream, bool x86, uint32_t dictionary, size_t size) {
  lzma_options_lzma opt{};
  opt.dict_size = dictionary;
  lzma_filter filters[3];
  int n = 0;
  if (x86) filters[n++] = {LZMA_FILTER_X86, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &opt};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  Bytes out(size + 1);
  size_t inPos = 0, outPos = 0;
  const lzma_ret r =
      lzma_raw_buffer_decode(filters, nullptr, stream.data(), &inPos, stream.size(), out.data(), &outPos, out.size());
  EXPECT_EQ(r, LZMA_OK);
  EXPECT_EQ(inPos, stream.size()) << "bytes after the end marker";
  out.resize(outPos);
  return out;
}

Bytes OurDecode(const Bytes& stream, bool x86, uint32_t dictionary, size_t size) {
  auto decoder = std::make_unique<Lzma2Decoder>();
  const uint8_t byte = SolidDictionaryByte(dictionary);
  Bytes dict(Lzma2Decoder::DictionaryBytes(byte, size));
  EXPECT_EQ(decoder->Init(byte, x86, dict.data(), dict.size(), size), LzmaStatus::kOk);
  Bytes out(size);
  LzmaBuffers io{stream.data(), 0, stream.size(), out.data(), 0, out.size()};
  EXPECT_EQ(decoder->Decode(io, true), LzmaStatus::kStreamEnd);
  EXPECT_EQ(io.inPos, stream.size());
  out.resize(io.outPos);
  return out;
}

TEST(SolidBlocks, SameBytesOnAnyThreadsAndOneStreamForEveryReader) {
  const PackageSource source = Source(16, 7);
  const Bytes content = Content(source);
  ASSERT_GT(content.size(), 512u << 10);
  struct Case {
    const char* name;
    uint64_t segment, block;
    int x86;
    uint64_t segmentMade;  // the segment size it comes out with (0: one)
  };
  const uint64_t n = content.size();
  const Case cases[] = {
      {"one block", 0, 0, 0, 0},
      {"one block, filtered", 0, 0, 1, 0},
      {"one segment of 64 KiB blocks, filtered (the filter runs across cuts)", 0, 64 << 10, 1, 0},
      {"segments of 200000 bytes in blocks of 50000", 200000, 50000, 0, 200000},
      {"segments rounded up to whole blocks", 150000, 100000, 1, 200000},
      {"segments of one block each", 100000, 0, 0, 100000},
      {"the content one byte over a segment", n - 1, 1 << 16, 0, (n - 1 + 65535) / 65536 * 65536},
      {"a segment larger than the content", n * 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SolidSettings settings;
    settings.segmentSize = c.segment;
    settings.blockSize = c.block;
    settings.x86 = c.x86;
    settings.lc = 3, settings.lp = 0, settings.pb = 2;
    settings.niceLen = 8;   // quick; the join does not depend on it
    Bytes first;
    SolidChoice choice;
    for (unsigned jobs : {1u, 2u, 8u}) {
      settings.jobs = jobs;
      Bytes stream;
      ASSERT_TRUE(EncodeSolidStream(source, settings, stream, choice));
      if (jobs == 1)
        first = stream;
      else
        EXPECT_TRUE(stream == first) << jobs << " jobs";
    }
    const uint64_t segment = c.segmentMade < n ? c.segmentMade : 0;
    EXPECT_EQ(choice.segmentSize, segment);
    EXPECT_GE(choice.dictionary, std::min<uint64_t>(segment ? segment : n, kMaxSolidDictionary));
    std::vector<uint64_t> resets;
    ASSERT_TRUE(DictionaryResets(first, resets));
    std::vector<uint64_t> cuts;
    for (uint64_t at = 0; at < n; at += segment ? segment : n) cuts.push_back(at);
    EXPECT_EQ(resets, cuts);
    EXPECT_TRUE(LiblzmaDecode(first, c.x86, choice.dictionary, content.size()) == content);
    EXPECT_TRUE(OurDecode(first, c.x86, choice.dictionary, content.size()) == content);
  }
}

// Catalogs are found by their bytes, whatever their names, up to 4 MiB; the
// ranges and the stream are the same on any number of threads, and the
// stream holds the filtered catalogs.
TEST(SolidBlocks, CatalogsAreFilteredByContentUpTo4MiB) {
  PackageSource source = Source(6, 9);
  auto catalogOf = [](size_t entries, uint32_t seed) { return catalog::Write(catalog::Sample(entries, seed)); };
  Bytes big;
  for (size_t n = 30000; big.size() <= kMaxCatalogBytes; n += 2000) big = catalogOf(n, 3);
  Bytes revision1 = catalogOf(20, 4);
  revision1[4] = 1;
  std::vector<SourceFile>& files = source.groups[0].files;
  files[1].content = catalogOf(200, 1);  // named f1, no .mo
  files[3].content = big;
  files[4].content = revision1;
  files[5].content = catalogOf(5, 2);
  SourceFile last;
  last.name = "tail.mo";
  last.content = catalogOf(1, 5);
  files.push_back(last);
  SolidSettings settings;
  settings.lc = 3, settings.lp = 0, settings.pb = 2;
  settings.niceLen = 8;
  settings.segmentSize = 1 << 20;
  Bytes first;
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    settings.jobs = jobs;
    Bytes stream;
    SolidChoice choice;
    ASSERT_TRUE(EncodeSolidStream(source, settings, stream, choice));
    if (jobs == 1) first = stream;
    EXPECT_TRUE(stream == first);
    std::vector<std::pair<uint64_t, uint32_t>> want, got;
    uint64_t at = 0;
    for (size_t k = 0; k < files.size(); ++k) {
      if (k == 1 || k == 5 || k == 6) want.emplace_back(at, static_cast<uint32_t>(files[k].content.size()));
      at += files[k].content.size();
    }
    for (const CatalogRange& r : choice.catalogRanges) got.emplace_back(r.offset, r.length);
    EXPECT_EQ(got, want);
    // The stream holds the catalogs filtered and everything else as it is.
    Bytes content = Content(source);
    for (const CatalogRange& r : choice.catalogRanges) EXPECT_TRUE(EncodeCatalog(content.data() + r.offset, r.length));
    EXPECT_TRUE(LiblzmaDecode(stream, false, choice.dictionary, content.size()) == content);
  }
  settings.catalogs = false;
  Bytes stream;
  SolidChoice choice;
  ASSERT_TRUE(EncodeSolidStream(source, settings, stream, choice));
  EXPECT_TRUE(choice.catalogRanges.empty());
}

TEST(SolidBlocks, EmptyContentIsAnEndMarker) {
  PackageSource source;
  SolidSettings settings;
  settings.jobs = 4;
  Bytes stream;
  SolidChoice choice;
  ASSERT_TRUE(EncodeSolidStream(source, settings, stream, choice));
  EXPECT_EQ(stream, Bytes{0});
}

}  // namespace
}  // namespace setupkit
