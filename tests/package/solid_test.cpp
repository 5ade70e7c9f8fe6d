// The solid package form: packages written by hand from the documented layout
// with liblzma's raw encoder (an independent writer) and by the packer's
// writer, read back with the loader and SolidReader; damaged ones refused
// with a status, never handed out short or wrong.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "package/Format.h"
#include "package/Solid.h"
#include "package/Stream.h"
#include "tests/support/HandLayout.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/RawLzma2.h"

namespace setupkit {
namespace {

using hand::U32;
using hand::U64;
using hand::Str;
using hand::Random;

// --- an independent writer: the layout as documented, byte by byte ---------

struct HandFile {
  std::string name;
  Bytes content;
};

// liblzma's raw encoder, filter chain [x86 (start offset 0)], LZMA2.
Bytes RawLzma2(const Bytes& content, bool x86, uint32_t dictionary, uint32_t preset = 6) {
  // The preset fills in every encoder option, so the dictionary size has to be set after it. A raw
  // stream carries neither its dictionary size nor its filters: the caller must put the same
  // `dictionary` and `x86` into the header, or the reader decodes with the wrong settings.
  // lzma_lzma_preset returns true on failure, hence EXPECT_FALSE; ASSERT_ macros need a void
  // function and cannot be used here.
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, preset));
  opt.dict_size = dictionary;
  Bytes out;
  EXPECT_EQ(RawLzma2Encode(content.data(), content.size(), x86, opt, out), LZMA_OK);
  return out;
}

// A package described by its contents. Package() derives header, records and stream from the same
// fields, so they agree; Package(stream) takes the stream from outside, which lets a test pair
// sound records with a damaged stream or one made from other contents.
struct Hand {
  std::vector<std::vector<HandFile>> groups;  // group k is named "g<k>" (group 0: "")
  Bytes uninstaller;
  bool x86 = false;
  uint32_t dictionary = 1 << 20;
  // What the header says, when a test wants it wrong.
  int64_t unpackedOverride = -1;
  // The order here is the solid order: files group by group, then the uninstaller. Package()
  // writes the file records in the same order, and ReadAll() cuts the decoded bytes apart by those
  // sizes alone, so a different order would give files each other's bytes.
  Bytes Content() const {
    Bytes c;
    for (const auto& g : groups)
      for (const HandFile& f : g) c.insert(c.end(), f.content.begin(), f.content.end());
    c.insert(c.end(), uninstaller.begin(), uninstaller.end());
    return c;
  }
  Bytes Package(const Bytes& stream) const {
    // Fixed offsets follow from this order: marker at 0, version at 8, filter at 12, dictionary at
    // 16, unpacked size at 20, stream length at 28, strings from 36. The loader test patches
    // fields by these numbers, so a field added or moved here must be followed there.
    Bytes p(kSolidMarker, kSolidMarker + 8);
    U32(p, 1);
    U32(p, x86 ? 1 : 0);
    U32(p, dictionary);
    // A negative override means the true size. The stream length below is taken from the stream
    // actually passed in, so a cut or extended stream still gets a matching header.
    U64(p, unpackedOverride >= 0 ? static_cast<uint64_t>(unpackedOverride) : Content().size());
    U64(p, stream.size());
    for (const char* s : {"Hand", "1.0", "Maker", "C:\\Hand", "hand.exe", "D:\\src"}) Str(p, s);
    for (int k = 0; k < 10; ++k) U32(p, 0);  // empty page streams
    U32(p, static_cast<uint32_t>(groups.size()));
    for (size_t g = 0; g < groups.size(); ++g) {
      Str(p, g ? "g" + std::to_string(g) : "");
      U32(p, static_cast<uint32_t>(groups[g].size()));
      for (const HandFile& f : groups[g]) {
        Str(p, f.name);
        for (int t = 0; t < 3; ++t) {
          // Each of the three times is eight 16-bit values, low byte first: 2024 goes out as E8
          // 07. That makes 48 bytes per file between its name and its size.
          const uint16_t time[8] = {2024, 1, 0, 2, 3, 4, 5, 6};
          for (uint16_t v : time) p.push_back(static_cast<uint8_t>(v)), p.push_back(static_cast<uint8_t>(v >> 8));
        }
        U32(p, static_cast<uint32_t>(f.content.size()));
      }
    }
    Str(p, "Group");
    U32(p, 0);  // shortcuts
    U32(p, 0);  // copy rules
    U32(p, 0);  // removals
    U32(p, static_cast<uint32_t>(uninstaller.size()));
    p.insert(p.end(), stream.begin(), stream.end());
    return p;
  }
  Bytes Package() const { return Package(RawLzma2(Content(), x86, dictionary)); }
};

// --- reading back -------------------------------------------------------------

struct Loaded {
  std::unique_ptr<SetupPackage> pkg{new SetupPackage};
  LoadVerdict verdict;
};

// The input stream ends with this call and the loaded record holds no file contents, so ReadAll()
// needs the same package bytes again.
Loaded Load(const Bytes& package, PackageForms forms = PackageForms::kClassicOrSolid) {
  Loaded l;
  MemoryInputStream in(package.data(), package.size());
  l.pkg->ReadPackage(in, &l.verdict, PageImages::kCheckOnly, forms);
  return l;
}

// After a failed read, `files` stops at the file being read, and that last entry may be only
// partly filled; compare contents only when the status is kDone.
struct Readback {
  SolidStatus status = SolidStatus::kOk;
  std::string text;
  std::vector<Bytes> files;  // in order, the uninstaller last
};

// Every file and the uninstaller through SolidReader, in small pieces.
Readback ReadAll(const Bytes& package, const SetupPackage& p, size_t piece = 777, size_t dictionarySlack = 0) {
  Readback r;
  MemoryInputStream in(package.data(), package.size());
  std::unique_ptr<Lzma2Decoder> decoder(new Lzma2Decoder);
  const uint64_t need = SolidDictionaryBytes(p.solid);
  std::vector<uint8_t> dictionary(need - dictionarySlack);
  std::vector<uint8_t> input(4093);
  SolidReader reader;
  r.status = reader.Begin(in, p.solid, *decoder, dictionary.data(), dictionary.size(), input.data(), input.size());
  std::vector<int64_t> sizes;
  // In the solid form packedSize is the file's plain size within the decoded content, so the sizes
  // can be used directly as read lengths.
  for (int32_t g = 0; g < p.groupCount; ++g)
    for (int32_t f = 0; f < p.groups[g].fileCount; ++f) sizes.push_back(p.groups[g].files[f].packedSize);
  sizes.push_back(p.uninstallerSize);
  for (int64_t size : sizes) {
    if (r.status != SolidStatus::kOk) break;
    Bytes b(static_cast<size_t>(size));
    // An empty file makes no Read call at all but still gets its entry below, which keeps `files`
    // in step with Expected().
    for (size_t at = 0; at < b.size() && r.status == SolidStatus::kOk; at += piece)
      r.status = reader.Read(b.data() + at, std::min(piece, b.size() - at));
    r.files.push_back(b);
  }
  // Finish() runs only if all reads succeeded, so the first failure is the one reported. It turns
  // kOk into kDone, the status tests expect for a complete package; kOk alone would not show that
  // the stream ended where it should.
  if (r.status == SolidStatus::kOk) r.status = reader.Finish();
  r.text = reader.StatusText();
  return r;
}

// Program-like bytes: calls and jumps among other bytes, repeated with
// changes, so that the branch filter has something to do.
Bytes ProgramLike(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(rng() % 7 == 0 ? 0xE8 : rng() % 64);
  if (n > 2) b[0] = 'M', b[1] = 'Z';
  return b;
}

Bytes Repeats(size_t n) {
  Bytes b(n);
  // The pattern repeats every 251 bytes and shifts by 0, 1 or 2 with each block of 5000, so it
  // packs well without being constant. At i = 5000 the value is 35000 % 251 + 1 = 112; the largest
  // possible is 252, which still fits a byte.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7) % 251 + (i / 5000) % 3);
  return b;
}

struct Payload {
  const char* what;
  Hand hand;
};

// One Hand is carried from case to case, so a field that is not set again keeps its last value:
// x86 must be switched off after the program-like case. Three tests pick Payloads()[2] by
// position; a case inserted before it would change what they test.
std::vector<Payload> Payloads() {
  std::vector<Payload> p;
  Hand h;
  // With no content, ReadAll() makes no Read call, and Finish() alone must find the end of the
  // stream.
  h.groups = {};
  h.uninstaller = {};
  p.push_back({"no files and an empty uninstaller", h});
  h.groups = {{{"a", {}}, {"b", {}}}, {{"c", {}}}};
  h.uninstaller = Bytes{'M', 'Z'};
  p.push_back({"empty files", h});
  h.groups = {{{"first", Repeats(3000)}, {"empty", {}}, {"last", Random(1000, 1)}}};
  h.uninstaller = Random(5000, 2);
  p.push_back({"an empty file between others", h});
  h.groups = {{{"prog.exe", ProgramLike(300000, 3)}, {"lib.dll", ProgramLike(100000, 4)}}};
  h.uninstaller = ProgramLike(20000, 5);
  h.x86 = true;
  p.push_back({"program-like data with the x86 filter", h});
  // LZMA2 chunks hold at most 2 MiB of content; stored chunks at most 64 KiB.
  h.x86 = false;
  // The first file is twice the 1 MiB dictionary, so decoding has to go on after the dictionary
  // has been filled.
  h.groups = {{{"two-mib", Repeats(2u << 20)}, {"after", Repeats(10)}}};
  h.uninstaller = Random(65536, 6);
  p.push_back({"a file exactly at a chunk boundary", h});
  // 196608 random bytes are three full stored chunks, 48 times the dictionary. 4096 is the
  // smallest dictionary the loader takes; the loader test has 4095 refused.
  h.groups = {{{"random", Random(65536 * 3, 7)}}, {{"small", Bytes(1, 9)}}};
  h.uninstaller = {};
  h.dictionary = 4096;
  p.push_back({"incompressible data, the smallest dictionary", h});
  return p;
}

// Lists contents in the order ReadAll() returns them, uninstaller last, even when it is empty.
std::vector<Bytes> Expected(const Hand& h) {
  std::vector<Bytes> v;
  for (const auto& g : h.groups)
    for (const HandFile& f : g) v.push_back(f.content);
  v.push_back(h.uninstaller);
  return v;
}

TEST(SolidPackage, AnIndependentWriterFromTheLayoutIsReadExactly) {
  for (const Payload& payload : Payloads()) {
    SCOPED_TRACE(payload.what);
    const Bytes package = payload.hand.Package();
    const Loaded l = Load(package);
    ASSERT_TRUE(l.verdict.ok) << l.verdict.reason;
    EXPECT_TRUE(l.pkg->solid.present);
    EXPECT_EQ(l.pkg->solid.filter, payload.hand.x86 ? kSolidFilterX86 : kSolidFilterNone);
    EXPECT_EQ(l.pkg->groupCount, static_cast<int32_t>(payload.hand.groups.size()));
    const Readback r = ReadAll(package, *l.pkg);
    EXPECT_EQ(r.status, SolidStatus::kDone) << r.text;
    EXPECT_EQ(r.files, Expected(payload.hand));
  }
}

// The packer's writer, through the same reader; whole-file reads this time.
TEST(SolidPackage, ThePackersWriterRoundTrips) {
  for (const Payload& payload : Payloads()) {
    SCOPED_TRACE(payload.what);
    // Only names and contents are passed on; the payload's x86 and dictionary settings describe
    // the hand writer's stream and have no effect here.
    PackageSource s;
    s.productName = "P";
    s.pageTexts[0] = Bytes{'h', 'i'};
    for (size_t g = 0; g < payload.hand.groups.size(); ++g) {
      SourceGroup group{g ? "g" + std::to_string(g) : "", {}};
      for (const HandFile& f : payload.hand.groups[g]) group.files.push_back({f.name, {}, {}, {}, f.content});
      s.groups.push_back(group);
    }
    s.uninstaller = payload.hand.uninstaller;
    const Bytes package = testing::SolidPackage(s);
    const Loaded l = Load(package);
    ASSERT_TRUE(l.verdict.ok) << l.verdict.reason;
    EXPECT_EQ(l.pkg->pageTexts[0], "hi");
    // 4 MiB is more than the largest payload file, so each non-empty file is read in one call.
    const Readback r = ReadAll(package, *l.pkg, 1 << 22);
    EXPECT_EQ(r.status, SolidStatus::kDone) << r.text;
    EXPECT_EQ(r.files, Expected(payload.hand));
  }
}

TEST(SolidPackage, AClassicReaderRefusesItSayingWhy) {
  const Bytes package = Payloads()[2].hand.Package();
  const Loaded l = Load(package, PackageForms::kClassic);
  EXPECT_FALSE(l.verdict.ok);
  EXPECT_NE(std::string(l.verdict.reason).find("solid package"), std::string::npos) << l.verdict.reason;
  EXPECT_NE(std::string(l.verdict.reason).find("cannot read"), std::string::npos) << l.verdict.reason;
  // The refusal must leave no groups behind in the record.
  EXPECT_EQ(l.pkg->groupCount, 0);
}

// Damage the loader refuses: the header and the sizes it can check.
TEST(SolidPackage, TheLoaderRefusesHeadersAndSizesThatDoNotHold) {
  const Hand base = Payloads()[2].hand;
  const Bytes good = base.Package();
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    const char* reason;
  };
  // Returns a copy of the good package with one 32-bit field replaced, low byte first: 4095
  // becomes FF 0F 00 00.
  auto patched = [&](size_t at, uint32_t v) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  const Case cases[] = {
      {"unknown version", [&] { return patched(8, 4); }, "version 4"},
      {"version 0", [&] { return patched(8, 0); }, "version 0"},
      {"unknown filter", [&] { return patched(12, 7); }, "filter 7"},
      {"dictionary above 64 MiB", [&] { return patched(16, (64u << 20) + 1); }, "dictionary"},
      {"dictionary below 4 KiB", [&] { return patched(16, 4095); }, "dictionary"},
      {"sizes that do not add up",
       [&] {
         // The sizes in the records sum to 3000 + 0 + 1000 + 5000 = 9000, while the header says
         // 9001.
         Hand h = base;
         h.unpackedOverride = static_cast<int64_t>(h.Content().size()) + 1;
         return h.Package();
       },
       "add up"},
      {"stream cut short", [&] { return Bytes(good.begin(), good.end() - 5); }, "incomplete"},
      {"bytes after the stream",
       [&] {
         // The header's stream length stays as it was, so the package is one byte longer than it
         // accounts for.
         Bytes b = good;
         b.push_back(0);
         return b;
       },
       "ends at byte"},
      {"header cut short", [&] { return Bytes(good.begin(), good.begin() + 20); }, "solid header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Loaded l = Load(c.make());
    EXPECT_FALSE(l.verdict.ok);
    EXPECT_NE(std::string(l.verdict.reason).find(c.reason), std::string::npos) << l.verdict.reason;
  }
}

// Damage only decoding finds: a status, never short or wrong content
// reported as complete.
TEST(SolidPackage, TheReaderRefusesDamagedStreams) {
  Hand base;
  // Far repeats: a dictionary smaller than the encoder's is noticed.
  const Bytes block = Random(40000, 11);
  // The second half can be packed as matches 40000 bytes back: within the encoder's 1 MiB
  // dictionary, but out of reach for the 4096 bytes one case below puts in the header.
  Bytes far = block;
  far.insert(far.end(), block.begin(), block.end());
  base.groups = {{{"far", far}, {"tail", Repeats(20000)}}};
  base.uninstaller = Random(3000, 12);
  const Bytes content = base.Content();
  const Bytes stream = RawLzma2(content, false, 1 << 20);

  struct Case {
    const char* what;
    Bytes package;
    SolidStatus status;
  };
  std::vector<Case> cases;
  {
    Bytes s = stream;
    s[s.size() / 2] ^= 0x40;
    cases.push_back({"a byte changed in the stream", base.Package(s), SolidStatus::kDamaged});
  }
  {
    // Cut, with the header's length following the cut: the end marker is missing.
    Bytes s(stream.begin(), stream.end() - 1);
    // The byte dropped is LZMA2's closing zero, so all 103000 content bytes are still encoded and
    // only the missing end gives the damage away.
    cases.push_back({"a stream without its end marker", base.Package(s), SolidStatus::kDamaged});
  }
  {
    Bytes s = stream;
    // The content itself decodes in full here, which is why the status differs from kDamaged.
    s.insert(s.end(), {0, 0, 0});
    cases.push_back({"bytes after the end marker inside the stream's length", base.Package(s),
                     SolidStatus::kTrailingBytes});
  }
  {
    Hand h = base;
    h.dictionary = 4096;
    cases.push_back({"a dictionary smaller than the encoder's", h.Package(stream), SolidStatus::kDamaged});
  }
  {
    // The sizes add up, but to less than the stream holds.
    Hand h = base;
    // Header and records both say 102999 bytes, so the loader finds nothing wrong, but the stream
    // still holds 103000.
    h.uninstaller.resize(h.uninstaller.size() - 1);
    cases.push_back({"content longer than the sizes say", h.Package(stream), SolidStatus::kDamaged});
  }
  {
    Hand h = base;
    h.uninstaller.push_back(0);
    cases.push_back({"content shorter than the sizes say", h.Package(stream), SolidStatus::kDamaged});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Loaded l = Load(c.package);
    // Each of these packages must pass the loader first; otherwise the case would not reach the
    // reader.
    ASSERT_TRUE(l.verdict.ok) << l.verdict.reason;
    const Readback r = ReadAll(c.package, *l.pkg);
    EXPECT_EQ(r.status, c.status) << r.text;
  }

  // A dictionary buffer smaller than the stream needs is refused at the start.
  const Bytes good = base.Package(stream);
  const Loaded l = Load(good);
  ASSERT_TRUE(l.verdict.ok);
  // A buffer 16 bytes short fails in Begin(), so no file is read. The next line shows that the
  // same package reads to the end with the full buffer.
  EXPECT_EQ(ReadAll(good, *l.pkg, 777, 16).status, SolidStatus::kNoDictionary);
  EXPECT_EQ(ReadAll(good, *l.pkg).status, SolidStatus::kDone);
}

TEST(SolidPackage, ReadingPastTheContentIsRefused) {
  const Hand h = Payloads()[2].hand;
  const Bytes package = h.Package();
  const Loaded l = Load(package);
  ASSERT_TRUE(l.verdict.ok);
  MemoryInputStream in(package.data(), package.size());
  std::unique_ptr<Lzma2Decoder> decoder(new Lzma2Decoder);
  std::vector<uint8_t> dictionary(SolidDictionaryBytes(l.pkg->solid)), input(100);
  SolidReader reader;
  ASSERT_EQ(reader.Begin(in, l.pkg->solid, *decoder, dictionary.data(), dictionary.size(), input.data(), input.size()),
            SolidStatus::kOk);
  // One byte more than the 9000 there are. The null destination works only because the size is
  // checked before anything is written.
  EXPECT_EQ(reader.Read(nullptr, l.pkg->solid.unpackedSize + 1), SolidStatus::kPastContent);
  EXPECT_EQ(reader.Finish(), SolidStatus::kPastContent);  // sticks
}

}  // namespace
}  // namespace setupkit
