// The solid stream decoded by segments on several threads: the content as
// the one-thread reader gives it, in pieces of any size; damage inside a
// segment gets the one-thread reader's verdict, after the sound bytes before
// the damaged segment and none that the one-thread reader would not give;
// streams whose chunk headers do not chain up are left to the one-thread
// reader.
#include "tools/extract/SolidBlocks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "package/Stream.h"
#include "tests/support/MessageCatalog.h"
#include "tools/pack/SolidEncoder.h"

namespace setupkit::cli {
namespace {

struct Fixture {
  Bytes content, stream;
  SolidStream solid;
  std::vector<CatalogRange> catalogs;  // solid.catalogRanges points here: see Catalogs()
};

// Text and program-like bytes over 40 files, in segments of 64 KiB; with
// catalogs, every fifth file a message catalog, some across segment cuts.
Fixture Make(bool x86, bool catalogs = false) {
  std::mt19937 rng(11);
  PackageSource s;
  s.groups.emplace_back();
  for (int i = 0; i < 40; ++i) {
    SourceFile f;
    const size_t n = 2000 + rng() % 30000;
    while (f.content.size() < n) {
      if (rng() % 2) {
        const uint32_t t = rng() % 2048;
        const uint8_t call[] = {0xE8, uint8_t(t), uint8_t(t >> 8), 0, 0, 0x90};
        f.content.insert(f.content.end(), call, call + sizeof call);
      } else {
        const char* w = rng() % 2 ? "files " : "setup ";
        f.content.insert(f.content.end(), w, w + 6);
      }
    }
    if (catalogs && i % 5 == 1) f.content = catalog::Write(catalog::Sample(100 + rng() % 500, i));
    s.groups[0].files.push_back(std::move(f));
  }
  Fixture fx;
  for (const SourceFile& f : s.groups[0].files) fx.content.insert(fx.content.end(), f.content.begin(), f.content.end());
  SolidSettings settings;
  settings.x86 = x86;
  settings.lc = 3, settings.lp = 0, settings.pb = 2;
  settings.niceLen = 8;
  settings.segmentSize = 64 << 10;
  settings.blockSize = 16 << 10;
  settings.jobs = 4;
  SolidChoice choice;
  EXPECT_TRUE(EncodeSolidStream(s, settings, fx.stream, choice));
  fx.solid.present = true;
  fx.solid.filter = x86 ? kSolidFilterX86 : kSolidFilterNone;
  fx.solid.dictionary = choice.dictionary;
  fx.solid.offset = 0;
  fx.solid.packedSize = fx.stream.size();
  fx.solid.unpackedSize = fx.content.size();
  fx.catalogs = choice.catalogRanges;
  return fx;
}

// The stream's record with its catalogs (version 3), pointing into fx.
SolidStream Catalogs(const Fixture& fx) {
  SolidStream solid = fx.solid;
  solid.version = 3;
  solid.features = kSolidFeatureCatalogs;
  solid.catalogRanges = fx.catalogs.data();
  solid.catalogRangeCount = static_cast<uint32_t>(fx.catalogs.size());
  return solid;
}

std::string Write(const Bytes& b, const char* name) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  return path;
}

// What a reader gives in pieces of growing sizes (grow 0: one byte at a
// time, where the one-thread reader hands out every byte it can before a
// failure): the bytes, and its status at the first failure (kDone when
// Finish succeeds).
template <typename Reader>
SolidStatus ReadAll(Reader& r, uint64_t size, Bytes& out, size_t grow = 2) {
  size_t step = 1;
  while (out.size() < size) {
    const size_t n = std::min<uint64_t>(step, size - out.size());
    Bytes piece(n);
    const uint64_t before = r.produced();
    const SolidStatus s = r.Read(piece.data(), n);
    out.insert(out.end(), piece.begin(), piece.begin() + (r.produced() - before));
    if (s != SolidStatus::kOk) return s;
    if (grow) step = step * grow + 3;
  }
  return r.Finish();
}

struct Sequential {
  FileInputStream in;
  std::unique_ptr<Lzma2Decoder> decoder = std::make_unique<Lzma2Decoder>();
  Bytes dictionary, input = Bytes(4096);
  SolidReader reader;
  Sequential(const std::string& path, const SolidStream& solid) : in(path.c_str()) {
    dictionary.resize(SolidDictionaryBytes(solid));
    EXPECT_EQ(reader.Begin(in, solid, *decoder, dictionary.data(), dictionary.size(), input.data(), input.size()),
              SolidStatus::kOk);
  }
};

TEST(ParallelSolidReader, SoundStreamsComeOutWhole) {
  for (bool x86 : {false, true}) {
    const Fixture fx = Make(x86);
    std::vector<SolidRun> runs;
    ASSERT_TRUE(FindSolidRuns(fx.stream.data(), fx.stream.size(), 0, runs));
    ASSERT_EQ(runs.size(), (fx.content.size() + 65535) / 65536);
    const std::string path = Write(fx.stream, "sound.bin");
    for (int threads : {2, 8}) {
      SCOPED_TRACE(std::string(x86 ? "x86, " : "") + std::to_string(threads) + " threads");
      ParallelSolidReader r;
      std::string why;
      ASSERT_EQ(r.Begin(path, fx.solid, threads, why, 0), ParallelSolidReader::Start::kStarted);
      Bytes out;
      EXPECT_EQ(ReadAll(r, fx.content.size(), out), SolidStatus::kDone);
      EXPECT_TRUE(out == fx.content);
    }
  }
}

TEST(ParallelSolidReader, DamageStopsWhereTheOneThreadReaderStops) {
  const Fixture fx = Make(false);
  std::vector<SolidRun> runs;
  ASSERT_TRUE(FindSolidRuns(fx.stream.data(), fx.stream.size(), 0, runs));
  ASSERT_GE(runs.size(), 4u);
  // Code bytes of a middle segment and of the last, past their chunk headers.
  for (const uint64_t at : {runs[2].packedAt + 40, runs[2].packedAt + runs[2].packedSize / 2,
                            runs.back().packedAt + runs.back().packedSize - 3}) {
    SCOPED_TRACE("byte " + std::to_string(at));
    for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes damaged = fx.stream;
      damaged[at] ^= flip;
      const std::string path = Write(damaged, "damaged.bin");
      ParallelSolidReader r;
      std::string why;
      if (r.Begin(path, fx.solid, 4, why, 0) != ParallelSolidReader::Start::kStarted) continue;  // a header changed
      Sequential one(path, fx.solid);
      Bytes a, b;
      const SolidStatus sa = ReadAll(r, fx.content.size(), a), sb = ReadAll(one.reader, fx.content.size(), b, 0);
      EXPECT_EQ(sa, sb);
      EXPECT_STREQ(r.StatusText(), one.reader.StatusText());
      size_t k = 0;
      while (k + 1 < runs.size() && runs[k + 1].packedAt <= at) ++k;
      EXPECT_GE(a.size(), runs[k].contentAt);
      EXPECT_LE(a.size(), b.size());
      EXPECT_TRUE(a == Bytes(b.begin(), b.begin() + std::min(a.size(), b.size())));
    }
  }
}

TEST(ParallelSolidReader, CatalogsAreUndoneOnEveryPathAndDamageToOneIsNamed) {
  const Fixture fx = Make(false, true);
  ASSERT_EQ(fx.catalogs.size(), 8u);
  const SolidStream solid = Catalogs(fx);
  const std::string path = Write(fx.stream, "catalogs.bin");
  for (int threads : {2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ParallelSolidReader r;
    std::string why;
    ASSERT_EQ(r.Begin(path, solid, threads, why, 0), ParallelSolidReader::Start::kStarted);
    Bytes out;
    EXPECT_EQ(ReadAll(r, fx.content.size(), out), SolidStatus::kDone);
    EXPECT_TRUE(out == fx.content);
  }
  Sequential one(path, solid);
  Bytes out;
  EXPECT_EQ(ReadAll(one.reader, fx.content.size(), out), SolidStatus::kDone);
  EXPECT_TRUE(out == fx.content);

  // A range that names a file which is no catalog: both readers stop at
  // that file, with every byte before it handed out.
  std::vector<CatalogRange> wrong = fx.catalogs;
  wrong[3].offset -= 1;
  SolidStream damaged = solid;
  damaged.catalogRanges = wrong.data();
  ParallelSolidReader r;
  std::string why;
  ASSERT_EQ(r.Begin(path, damaged, 4, why, 0), ParallelSolidReader::Start::kStarted);
  Sequential seq(path, damaged);
  Bytes a, b;
  EXPECT_EQ(ReadAll(r, fx.content.size(), a), SolidStatus::kBadCatalog);
  EXPECT_EQ(ReadAll(seq.reader, fx.content.size(), b, 0), SolidStatus::kBadCatalog);
  EXPECT_EQ(a.size(), wrong[3].offset);
  EXPECT_EQ(b.size(), wrong[3].offset);
  EXPECT_STREQ(r.StatusText(), seq.reader.StatusText());
}

TEST(ParallelSolidReader, StreamsThatDoNotChainUpGoToTheOneThreadReader) {
  const Fixture fx = Make(false);
  struct Case {
    const char* name;
    Bytes stream;
    uint64_t unpacked;
  };
  Bytes cut(fx.stream.begin(), fx.stream.end() - 100);
  Bytes trailing = fx.stream;
  trailing.push_back(0);
  Bytes badControl = fx.stream;
  badControl.insert(badControl.end() - 1, 0x05);
  const Case cases[] = {
      {"cut short", cut, fx.content.size()},
      {"a byte after the end marker", trailing, fx.content.size()},
      {"a chunk header of no meaning", badControl, fx.content.size()},
      {"sizes that do not add up", fx.stream, fx.content.size() + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SolidStream solid = fx.solid;
    solid.packedSize = c.stream.size();
    solid.unpackedSize = c.unpacked;
    ParallelSolidReader r;
    std::string why;
    EXPECT_EQ(r.Begin(Write(c.stream, "odd.bin"), solid, 4, why, 0), ParallelSolidReader::Start::kSequential);
  }
  ParallelSolidReader r;
  std::string why;
  SolidStream longer = fx.solid;
  longer.packedSize += 1;  // the file ends before it
  EXPECT_EQ(r.Begin(Write(fx.stream, "short.bin"), longer, 4, why, 0), ParallelSolidReader::Start::kSequential);
}

}  // namespace
}  // namespace setupkit::cli
