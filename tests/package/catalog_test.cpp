// The message-catalog filter (the solid form's catalogs feature): catalogs
// of a small writer written here filtered and undone exactly, the ones that
// must be left alone, hostile bytes for the inverse; the pass that undoes it
// in content order; and version 3 packages laid out by hand that use it.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "package/Catalog.h"
#include "package/Format.h"
#include "package/Solid.h"
#include "package/Stream.h"
#include "tests/support/HandLayout.h"
#include "tests/support/MessageCatalog.h"
#include "tests/support/RawLzma2.h"

namespace setupkit {
namespace {

using Bytes = std::vector<uint8_t>;
using catalog::Entry;
using hand::Str;
using hand::Load;
using hand::Loaded;
using hand::U32;
using hand::U64;

// Each byte is widened before its shift, because a byte above 0x7F promoted to int and shifted by
// 24 would run into the sign bit. There is no bounds check: at + 3 must lie inside b. The bytes 1C
// 00 00 00 give 28.
uint32_t At(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(Catalog, FilteredCatalogsAreUndoneExactly) {
  struct Case {
    const char* what;
    Bytes mo;
  };
  const Case cases[] = {
      {"no entries", catalog::Write({})},
      {"the header entry alone", catalog::Write(catalog::Sample(1, 1))},
      {"plurals and contexts", catalog::Write(catalog::Sample(300, 2))},
      // A table barely larger than the entries: long probe chains.
      {"a crowded hash table", catalog::Write(catalog::Sample(60, 3), 61)},
      {"a hash table of 3", catalog::Write({{"a", "b"}, {"c", "d"}}, 3)},
      {"strings with bytes above 0x7F", catalog::Write({{"\xE6\x96\x87\xE4\xBB\xB6", "\xFF\xFE"}, {"x", ""}})},
      {"a large catalog", catalog::Write(catalog::Sample(20000, 4))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.mo.empty());
    Bytes b = c.mo;
    ASSERT_TRUE(EncodeCatalog(b.data(), b.size()));
    ASSERT_EQ(b.size(), c.mo.size());
    // The offsets and the hash table are zero, everything else as it was.
    const uint32_t n = At(c.mo, 8), s = At(c.mo, 20);
    for (size_t k = 0; k < c.mo.size(); ++k) {
      // The two string tables fill 16 * n bytes from byte 28 as pairs of a length and an offset,
      // so the upper half of each 8 bytes is an offset. With n = 2 these are bytes 32 to 35, 40 to
      // 43, 48 to 51 and 56 to 59; the hash table starts at 60 and, with s = 3, ends before 72.
      const bool offset = k >= 28 && k < 28 + 16ull * n && (k - 28) % 8 >= 4;
      const bool hash = k >= 28 + 16ull * n && k < 28 + 16ull * n + 4ull * s;
      ASSERT_EQ(b[k], offset || hash ? 0 : c.mo[k]) << "byte " << k;
    }
    ASSERT_TRUE(DecodeCatalog(b.data(), b.size()));
    EXPECT_EQ(b, c.mo);
  }
}

// The inverse recomputes offsets and hash entries from one fixed layout, so a catalog laid out
// otherwise would come back different. EncodeCatalog has to refuse such input and leave its bytes
// as they were, even when a late check fails.
TEST(Catalog, CatalogsThatDoNotMatchExactlyAreLeftAlone) {
  const Bytes good = catalog::Write(catalog::Sample(40, 5));
  auto with = [&](size_t at, uint32_t v) {
    Bytes b = good;
    catalog::Put32(b, at, v);
    return b;
  };
  const uint32_t n = At(good, 8), s = At(good, 20);
  const size_t table = 28 + 16 * n;
  Bytes swapped = good;  // two hash entries exchanged: the table does not regenerate
  // A zero hash entry is a free one, so the two loops stop at the first two used entries. They
  // have no end check and rely on the sample having filled at least two.
  size_t first = table;
  while (At(swapped, first) == 0) first += 4;
  size_t second = first + 4;
  while (At(swapped, second) == 0) second += 4;
  std::swap_ranges(swapped.begin() + first, swapped.begin() + first + 4, swapped.begin() + second);
  Bytes gap = catalog::Write({{"a", "b"}, {"c", "d"}});  // one byte between two strings
  gap.insert(gap.begin() + At(gap, 28 + 8) + 2, 'x');
  catalog::Put32(gap, 28 + 16 + 4, At(gap, 28 + 16 + 4) + 1);
  catalog::Put32(gap, 28 + 24 + 4, At(gap, 28 + 24 + 4) + 1);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes noNul = good;  // the last translation's NUL replaced
  noNul.back() = 'z';
  // Three originals with odd hashes in a table of 4: the third one's probes
  // cycle between two full entries and never find a free one.
  const Bytes cycle = catalog::Write({{"a", "1"}, {"c", "2"}, {"e", "3"}}, 4, false);
  struct Case {
    const char* what;
    Bytes mo;
  };
  // 0xDE120495 is the magic 0x950412DE byte-swapped, as a big-endian writer stores it. A hash
  // table of 2 has no usable probe step: the step is 1 + hash % (size - 2), a division by 0. Three
  // entries in a table of 3 leave no free entry, where an unsuccessful lookup stops. Entry 2 * n -
  // 1 of the joined string tables is the last translation.
  const Case cases[] = {
      {"revision 1", with(4, 1)},
      {"big-endian magic", with(0, 0xDE120495u)},
      {"another originals' offset", with(12, 32)},
      {"a gap between the tables", with(16, 28 + 8 * n + 4)},
      {"hash table elsewhere", with(24, 0)},
      {"a hash table of 2", catalog::Write({{"a", "b"}}, 2, false)},
      {"no hash table", with(20, 0)},
      {"as many entries as hash entries", catalog::Write({{"a", "1"}, {"b", "2"}, {"c", "3"}}, 3)},
      {"a hash table that does not regenerate", swapped},
      {"a hash entry changed", with(table + 4 * (s - 1), At(good, table + 4 * (s - 1)) ^ 0x100)},
      {"strings not contiguous", gap},
      {"a translation offset off by one", with(28 + 8 * n + 4, At(good, 28 + 8 * n + 4) + 1)},
      {"a length past the end", with(28 + 8 * (2 * n - 1), 1u << 20)},
      {"trailing bytes", trailing},
      {"the last NUL missing", noNul},
      {"hash probes that never end", cycle},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 27)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = c.mo;
    EXPECT_FALSE(EncodeCatalog(b.data(), b.size()));
    EXPECT_EQ(b, c.mo);
  }
  // The cyclic table as a filtered catalog: damage, not a hang.
  Bytes b = cycle;
  // One-letter strings hash to their byte value: in a table of 4, "a" (97) starts at 1, "c" (99)
  // at 3, and the step is 1 + 97 % 2 = 2. "e" (101) starts at 1, steps to 3 and back again for
  // ever, so probing needs a bound. The loop zeroes the six offsets of three originals and three
  // translations, at bytes 32, 40 and so on to 72.
  for (int k = 0; k < 6; ++k) catalog::Put32(b, 28 + 8 * k + 4, 0);
  EXPECT_FALSE(DecodeCatalog(b.data(), b.size()));
}

TEST(Catalog, TheInverseRefusesBytesThatAreNoFilteredCatalog) {
  Bytes filtered = catalog::Write(catalog::Sample(50, 6));
  const uint32_t n = At(filtered, 8);
  ASSERT_TRUE(EncodeCatalog(filtered.data(), filtered.size()));
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  // In 32 bits the last two values wrap: 16 * 0x10000000 and 4 * 0x40000000 are both 2^32 and
  // become 0, so a size check in 32-bit arithmetic would take the tables for empty. The field at
  // 28 + 8 * 3 is the fourth original's length; the place of every later string depends on it.
  const Case cases[] = {
      {"an offset not zero", 28 + 4, 1},
      {"a hash entry not zero", 28 + 16 * n, 1},
      {"a length past the end", 28 + 8 * 3, 0x7FFFFFFF},
      {"a length one short (its NUL moves)", 28 + 8 * 3, 0},
      {"n past the file", 8, 0x10000000},
      {"a hash size past the file", 20, 0x40000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = filtered;
    catalog::Put32(b, c.at, c.value);
    EXPECT_FALSE(DecodeCatalog(b.data(), b.size()));
  }
  EXPECT_FALSE(DecodeCatalog(filtered.data(), filtered.size() - 1));
  EXPECT_FALSE(DecodeCatalog(filtered.data(), 0));

  // Random damage: never a read or write outside the bytes (the sanitizers
  // watch), and an answer every time.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    Bytes b = filtered;
    // One to four bytes change per round. In odd rounds they fall in the first 40 + 16 * n bytes,
    // which are the header, the string tables and the first three hash entries, where damage
    // steers the inverse. In even rounds they can fall anywhere.
    for (int k = 0, changes = 1 + round % 4; k < changes; ++k)
      b[rng() % (round % 2 ? 40 + 16 * n : b.size())] = static_cast<uint8_t>(rng());
    const size_t size = round % 5 == 0 ? rng() % b.size() : b.size();
    // A copy of exactly size bytes, because in b a read past a shortened end would still land in
    // valid memory and the sanitizers would stay silent.
    Bytes exact(b.begin(), b.begin() + size);
    // The answer is not checked, since damage to a letter of a translation, for example, still
    // leaves a well-formed filtered catalog.
    DecodeCatalog(exact.data(), exact.size());
  }
}

// --- the pass that undoes it in content order ----------------------------------

struct Content {
  Bytes plain, filtered;
  std::vector<CatalogRange> ranges;
};

// Catalogs between other bytes, first and last in the content too.
Content Mixed() {
  Content c;
  auto add = [&](const Bytes& b, bool isCatalog) {
    Bytes f = b;
    if (isCatalog) {
      EXPECT_TRUE(EncodeCatalog(f.data(), f.size()));
      // The offset is taken before b is appended, so it is where b will start. Adding in content
      // order keeps the ranges ascending and free of overlap.
      c.ranges.push_back({c.plain.size(), static_cast<uint32_t>(b.size())});
    }
    c.plain.insert(c.plain.end(), b.begin(), b.end());
    c.filtered.insert(c.filtered.end(), f.begin(), f.end());
  };
  add(catalog::Write(catalog::Sample(30, 8)), true);
  add(hand::Random(1000, 9), false);
  add(catalog::Write(catalog::Sample(3, 10)), true);
  add(catalog::Write(catalog::Sample(80, 11)), true);
  add(hand::Random(77, 12), false);
  add(catalog::Write(catalog::Sample(9, 13)), true);
  return c;
}

struct MemorySource {
  const Bytes* bytes;
  size_t at = 0;
  static bool Pull(void* self, uint8_t* out, size_t n) {
    MemorySource& s = *static_cast<MemorySource*>(self);
    // All or nothing: a request for more than is left fails and consumes nothing. at never exceeds
    // the size, so the subtraction cannot wrap, as at + n could.
    if (n > s.bytes->size() - s.at) return false;
    if (out) std::copy_n(s.bytes->data() + s.at, n, out);
    s.at += n;
    return true;
  }
};

TEST(Catalog, ThePassHandsOutThePlainContentInPiecesOfAnySize) {
  const Content c = Mixed();
  Bytes buffer(CatalogBufferBytes(c.ranges.data(), static_cast<uint32_t>(c.ranges.size())));
  for (size_t piece : {size_t{1}, size_t{13}, size_t{4096}, c.plain.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    CatalogPass pass;
    pass.Reset(c.ranges.data(), static_cast<uint32_t>(c.ranges.size()), buffer.data());
    MemorySource source{&c.filtered};
    Bytes got(c.plain.size());
    for (size_t at = 0, k = 0; at < got.size(); at += piece, ++k) {
      const size_t n = std::min(piece, got.size() - at);
      // Every third piece dropped: a dropped catalog is still undone.
      ASSERT_EQ(pass.Read(k % 3 == 2 ? nullptr : got.data() + at, n, &MemorySource::Pull, &source),
                CatalogPass::Result::kOk);
      // A dropped piece leaves a hole in got, filled from the plain bytes so that the final
      // comparison judges the delivered pieces. With pieces of 13, k = 2 drops bytes 26 to 38,
      // inside the first catalog, whose remaining bytes still have to come out right.
      if (k % 3 == 2) std::copy_n(c.plain.begin() + at, n, got.begin() + at);
    }
    EXPECT_EQ(got, c.plain);
    EXPECT_EQ(source.at, c.filtered.size());
  }

  // A damaged catalog is named as such; a failing source as the source's.
  Bytes damaged = c.filtered;
  damaged[c.ranges[2].offset + 28 + 4] = 1;
  CatalogPass pass;
  pass.Reset(c.ranges.data(), static_cast<uint32_t>(c.ranges.size()), buffer.data());
  MemorySource source{&damaged};
  Bytes out(c.plain.size());
  EXPECT_EQ(pass.Read(out.data(), c.ranges[2].offset, &MemorySource::Pull, &source), CatalogPass::Result::kOk);
  // A single byte of the catalog cannot be had: the damage at its byte 32 has to be found before
  // byte 0 goes out.
  EXPECT_EQ(pass.Read(out.data(), 1, &MemorySource::Pull, &source), CatalogPass::Result::kDamaged);
  // One byte short of the first catalog. The byte asked for below is there, but the pass needs the
  // whole catalog to undo it and so meets the source's failure.
  const Bytes cut(c.filtered.begin(), c.filtered.begin() + c.ranges[0].length - 1);
  pass.Reset(c.ranges.data(), static_cast<uint32_t>(c.ranges.size()), buffer.data());
  MemorySource short_{&cut};
  EXPECT_EQ(pass.Read(out.data(), 1, &MemorySource::Pull, &short_), CatalogPass::Result::kSource);
}

// --- version 3 packages with the feature, laid out by hand -----------------------

// A version 3 package, no filter, of `files` (the catalogs among them
// filtered as listed) and an uninstaller; the ranges table as given.
Bytes Version3(const std::vector<Bytes>& files, const Bytes& uninstaller, const std::vector<CatalogRange>& ranges,
               uint32_t features = kSolidFeatureCatalogs, uint32_t rangeCount = ~0u) {
  Bytes content;
  for (const Bytes& f : files) content.insert(content.end(), f.begin(), f.end());
  content.insert(content.end(), uninstaller.begin(), uninstaller.end());
  Bytes filtered = content;
  // A range past the content is skipped, because the filter would run outside the buffer. The
  // filter's answer is ignored: a range that is no catalog leaves its bytes as they were, which
  // lets the tests below lay out wrong tables.
  for (const CatalogRange& r : ranges)
    if (r.offset + r.length <= filtered.size()) EncodeCatalog(filtered.data() + r.offset, r.length);
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, 6));
  // The header below states the same 1 << 20. A larger dictionary here could produce matches that
  // reach back further than a reader prepared from the header can follow.
  opt.dict_size = 1 << 20;
  Bytes stream;
  EXPECT_EQ(RawLzma2Encode(filtered.data(), filtered.size(), false, opt, stream), LZMA_OK);
  Bytes p(kSolidMarker, kSolidMarker + 8);
  U32(p, 3);
  U32(p, kSolidFilterNone);
  U32(p, 1 << 20);
  U64(p, content.size());
  // The header holds the compressed size, so the content has to be compressed before the header is
  // laid out.
  U64(p, stream.size());
  U32(p, features);
  for (const char* s : {"Texts", "1.0", "Maker", "C:\\Texts", "a.exe", "D:\\src"}) Str(p, s);
  for (int k = 0; k < 10; ++k) U32(p, 0);  // empty texts and pictures
  Bytes records;
  U32(records, 1);
  Str(records, "locale");
  U32(records, static_cast<uint32_t>(files.size()));
  for (size_t k = 0; k < files.size(); ++k) {
    Str(records, "f" + std::to_string(k) + ".mo");
    records.insert(records.end(), 48, 0);
    U32(records, static_cast<uint32_t>(files[k].size()));
  }
  Str(records, "");
  for (int k = 0; k < 3; ++k) U32(records, 0);
  U32(records, static_cast<uint32_t>(uninstaller.size()));
  // ~0u stands for the true number of ranges; another value makes the table claim a count it does
  // not hold.
  U32(records, rangeCount == ~0u ? static_cast<uint32_t>(ranges.size()) : rangeCount);
  for (const CatalogRange& r : ranges) {
    U64(records, r.offset);
    U32(records, r.length);
  }
  U32(p, static_cast<uint32_t>(records.size()));
  Bytes packed;
  EXPECT_EQ(RawLzma2Encode(records.data(), records.size(), false, opt, packed), LZMA_OK);
  U32(p, static_cast<uint32_t>(packed.size()));
  p.insert(p.end(), packed.begin(), packed.end());
  p.insert(p.end(), stream.begin(), stream.end());
  return p;
}

// Reads the whole content with SolidReader in reads of `piece` bytes.
SolidStatus ReadAll(const Bytes& package, const SetupPackage& pkg, size_t piece, Bytes& got) {
  MemoryInputStream in(package.data(), package.size());
  std::unique_ptr<Lzma2Decoder> decoder(new Lzma2Decoder);
  std::vector<uint8_t> dictionary(SolidDictionaryBytes(pkg.solid)), input(4093);
  std::unique_ptr<SolidReader> reader(new SolidReader);
  SolidStatus s =
      reader->Begin(in, pkg.solid, *decoder, dictionary.data(), dictionary.size(), input.data(), input.size());
  got.assign(pkg.solid.unpackedSize, 0);
  // The first status other than kOk ends the loop and is returned as it is. Finish runs only after
  // the full unpacked size was read, and its kDone means success.
  for (size_t at = 0; s == SolidStatus::kOk && at < got.size(); at += piece)
    s = reader->Read(got.data() + at, std::min(piece, got.size() - at));
  return s == SolidStatus::kOk ? reader->Finish() : s;
}

// Built once, so packages, range tables and expected content refer to the same bytes. Files 0 and
// 3 are catalogs, and the empty file 2 has the same offset as file 3.
const std::vector<Bytes>& Files() {
  static const std::vector<Bytes> files{catalog::Write(catalog::Sample(40, 20)), hand::Random(500, 21), Bytes{},
                                        catalog::Write(catalog::Sample(7, 22))};
  return files;
}

// Gives one range per index in the order asked for, without sorting, so {3, 0} makes a table out
// of order. An offset is the sum of the sizes before the file: for 3, the size of file 0 plus 500
// plus 0.
std::vector<CatalogRange> RangesOf(const std::vector<Bytes>& files, std::initializer_list<size_t> which) {
  std::vector<CatalogRange> ranges;
  for (size_t w : which) {
    uint64_t at = 0;
    for (size_t k = 0; k < w; ++k) at += files[k].size();
    ranges.push_back({at, static_cast<uint32_t>(files[w].size())});
  }
  return ranges;
}

TEST(Catalog, Version3PackagesWithCatalogsReadBackExactly) {
  const Bytes uninstaller = hand::Random(300, 23);
  const Bytes package = Version3(Files(), uninstaller, RangesOf(Files(), {0, 3}));
  const Loaded l = Load(package);
  ASSERT_TRUE(l.verdict.ok) << l.verdict.reason;
  EXPECT_EQ(l.pkg->solid.version, 3u);
  EXPECT_EQ(l.pkg->solid.features, kSolidFeatureCatalogs);
  ASSERT_EQ(l.pkg->solid.catalogRangeCount, 2u);
  Bytes want;
  for (const Bytes& f : Files()) want.insert(want.end(), f.begin(), f.end());
  want.insert(want.end(), uninstaller.begin(), uninstaller.end());
  for (size_t piece : {1, 999, 1 << 20}) {
    SCOPED_TRACE("reads of " + std::to_string(piece));
    Bytes got;
    EXPECT_EQ(ReadAll(package, *l.pkg, piece, got), SolidStatus::kDone);
    EXPECT_EQ(got, want);
  }
}

TEST(Catalog, BadCatalogTablesAndUnknownFeaturesAreRefused) {
  const std::vector<Bytes>& f = Files();
  const Bytes un(100, 0x90);
  const uint64_t second = f[0].size() + f[1].size();  // the empty file's offset and the last catalog's
  struct Case {
    const char* what;
    Bytes package;
    const char* reason;
  };
  // A range has to cover one whole, non-empty file. The uninstaller's range has exact bounds and
  // is refused all the same, because the uninstaller is not one of the files. The count above the
  // maximum comes with no entries, and the reason expected is the count itself.
  const Case cases[] = {
      {"out of order", Version3(f, un, RangesOf(f, {3, 0})), "not one file's bytes"},
      {"twice the same", Version3(f, un, RangesOf(f, {0, 0})), "not one file's bytes"},
      {"part of a file", Version3(f, un, {{0, 100}}), "not one file's bytes"},
      {"two files", Version3(f, un, {{0, static_cast<uint32_t>(f[0].size() + f[1].size())}}), "not one file's bytes"},
      {"the empty file", Version3(f, un, {{second, 0}}), "not one file's bytes"},
      {"the uninstaller", Version3(f, un, {{second + f[3].size(), 100}}), "not one file's bytes"},
      {"too many", Version3(f, un, {}, kSolidFeatureCatalogs, kMaxCatalogRanges + 1), "catalog range count"},
      {"the count says more than there are", Version3(f, un, RangesOf(f, {0}), kSolidFeatureCatalogs, 2),
       "catalog range"},
      {"an unknown feature", Version3(f, un, {}, 1u << 7), "feature this setup program does not know"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Loaded l = Load(c.package);
    EXPECT_FALSE(l.verdict.ok);
    EXPECT_NE(std::string(l.verdict.reason).find(c.reason), std::string::npos) << l.verdict.reason;
  }
}

TEST(Catalog, ADamagedCatalogInTheStreamIsNamed) {
  // The range says the random file is a catalog: its bytes do not make one.
  const Bytes package = Version3(Files(), Bytes(10, 1), RangesOf(Files(), {0, 1}));
  const Loaded l = Load(package);
  // Loading succeeds because the range matches file 1 exactly; that its bytes are no filtered
  // catalog shows only when the stream is read.
  ASSERT_TRUE(l.verdict.ok) << l.verdict.reason;
  Bytes got;
  const SolidStatus s = ReadAll(package, *l.pkg, 4096, got);
  EXPECT_EQ(s, SolidStatus::kBadCatalog);
  EXPECT_NE(std::string(SolidStatusText(s)).find("catalog"), std::string::npos);
}

}  // namespace
}  // namespace setupkit
