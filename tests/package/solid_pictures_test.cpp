// The solid form's page pictures and records: from version 2 each picture is
// its own raw LZMA2 stream, decoded at load time into the picture's own
// buffer, and so are the records (groups to the uninstaller's size). Packages are
// laid out by hand from the documented layout with liblzma's raw encoder (an
// independent writer) and by the packer's writer; version 1 packages, whose
// pictures are in the classic block code, are still read.
#include <gtest/gtest.h>
#include <lzma.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "package/Format.h"
#include "package/OwnUninstaller.h"
#include "package/Sha256.h"
#include "package/Solid.h"
#include "package/Stream.h"
#include "package/Writer.h"
#include "tests/support/HandLayout.h"
#include "tests/support/RawLzma2.h"

namespace setupkit {
namespace {

using hand::U32;
using hand::U64;
using hand::Str;
using hand::Random;

Bytes RawLzma2(const Bytes& content, uint32_t dictionary, uint32_t lc = 3, uint32_t lp = 0, uint32_t pb = 2) {
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, 6));
  opt.dict_size = dictionary;
  opt.lc = lc;
  opt.lp = lp;
  opt.pb = pb;
  Bytes out;
  EXPECT_EQ(RawLzma2Encode(content.data(), content.size(), false, opt, out), LZMA_OK);
  return out;
}

// A bitmap with smooth colours and a few sharp edges, as page pictures are.
Bytes Picture(int32_t width, int32_t height, uint16_t bits, uint32_t seed) {
  Bytes b = NewBitmap(width, height, bits);
  std::mt19937 rng(seed);
  const uint32_t stride = BitmapStride(width, bits);
  for (int32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < stride; ++x)
      b[54 + y * stride + x] = static_cast<uint8_t>((x / 3 + y) / 4 + ((x + y) % 97 == 0 ? rng() % 64 : 0));
  return b;
}

// One picture as the hand writer lays it out: its size, then, unless empty,
// the stream's length and the stream. `stream` overrides the encoded one.
struct HandPicture {
  Bytes picture;
  uint32_t dictionary = 0;  // 0: the picture's size (at least liblzma's 4 KiB)
};

struct HandV2 {
  HandPicture pictures[kPageSlots];
  Bytes file = Bytes(5000, 'f');
  Bytes uninstaller = Bytes(300, 'u');
  uint32_t version = 2;
  // Version 3: the features field; with the shared picture bit the pictures
  // are one stream (dictionary: their total), sharedTail bytes after it.
  uint32_t features = 0;
  Bytes sharedTail;
  size_t sharedLengthAt = 0, sharedAt = 0, sharedLength = 0;
  // Feature 2: the uninstaller's SHA-256 after its size, its bytes out of
  // the stream (unless uninstallerStreamed says otherwise, for damage).
  bool uninstallerStreamed = false;

  // Where each picture's stream starts and its length; filled by Package().
  size_t streamAt[kPageSlots] = {};
  size_t streamLength[kPageSlots] = {};
  size_t sizeAt[kPageSlots] = {};
  size_t recordsSizeAt = 0, recordsAt = 0, recordsLength = 0;
  Bytes recordsTail;      // bytes after the uninstaller's size, when a test wants them
  size_t recordsCut = 0;  // bytes cut off the records' end, likewise

  Bytes Package() {
    Bytes content = file;
    if (!(features & 2) || uninstallerStreamed) content.insert(content.end(), uninstaller.begin(), uninstaller.end());
    const Bytes stream = RawLzma2(content, 1 << 16);
    Bytes p(kSolidMarker, kSolidMarker + 8);
    U32(p, version);
    U32(p, 0);
    U32(p, 1 << 16);
    U64(p, content.size());
    U64(p, stream.size());
    if (version >= 3) U32(p, features);
    for (const char* s : {"Hand", "1.0", "Maker", "C:\\Hand", "hand.exe", "D:\\src"}) Str(p, s);
    // Page texts in the classic block code: one stored block.
    for (int k = 0; k < kPageSlots; ++k) {
      const Bytes text = PackStream(Bytes{'t', static_cast<uint8_t>('0' + k)}, StoreBlock);
      U32(p, static_cast<uint32_t>(text.size()));
      p.insert(p.end(), text.begin(), text.end());
    }
    if (features & 1) {
      Bytes all;
      for (int k = 0; k < kPageSlots; ++k) {
        sizeAt[k] = p.size();
        U32(p, static_cast<uint32_t>(pictures[k].picture.size()));
        all.insert(all.end(), pictures[k].picture.begin(), pictures[k].picture.end());
      }
      if (!all.empty()) {
        Bytes s = RawLzma2(all, all.size() < 4096 ? 4096 : static_cast<uint32_t>(all.size()), 4, 0, 0);
        s.insert(s.end(), sharedTail.begin(), sharedTail.end());
        sharedLengthAt = p.size();
        U32(p, static_cast<uint32_t>(s.size()));
        sharedAt = p.size();
        sharedLength = s.size();
        p.insert(p.end(), s.begin(), s.end());
      }
    }
    for (int k = 0; k < kPageSlots && !(features & 1); ++k) {
      const HandPicture& h = pictures[k];
      sizeAt[k] = p.size();
      U32(p, static_cast<uint32_t>(h.picture.size()));
      if (h.picture.empty()) continue;
      const uint32_t own = static_cast<uint32_t>(h.picture.size());
      const Bytes s = RawLzma2(h.picture, h.dictionary ? h.dictionary : (own < 4096 ? 4096 : own));
      U32(p, static_cast<uint32_t>(s.size()));
      streamAt[k] = p.size();
      streamLength[k] = s.size();
      p.insert(p.end(), s.begin(), s.end());
    }
    Bytes r;
    U32(r, 1);  // one group
    Str(r, "");
    U32(r, 1);
    Str(r, "file.bin");
    for (int t = 0; t < 3; ++t)
      for (uint16_t v : {2024, 1, 0, 2, 3, 4, 5, 6}) r.push_back(static_cast<uint8_t>(v)), r.push_back(v >> 8);
    U32(r, static_cast<uint32_t>(file.size()));
    Str(r, "Group");
    U32(r, 1);  // one shortcut
    Str(r, "link.lnk");
    Str(r, "file.bin");
    Str(r, "");
    U32(r, 1);
    U32(r, 0);  // copy rules
    U32(r, 1);  // one removal
    Str(r, "old.dll");
    U32(r, static_cast<uint32_t>(uninstaller.size()));
    if (features & 2) {
      uint8_t digest[kSha256Size];
      Sha256Of(uninstaller.data(), uninstaller.size(), digest);
      r.insert(r.end(), digest, digest + kSha256Size);
    }
    r.insert(r.end(), recordsTail.begin(), recordsTail.end());
    r.resize(r.size() - recordsCut);
    recordsSizeAt = p.size();
    U32(p, static_cast<uint32_t>(r.size()));
    const Bytes packed = RawLzma2(r, 4096);
    U32(p, static_cast<uint32_t>(packed.size()));
    recordsAt = p.size();
    recordsLength = packed.size();
    p.insert(p.end(), packed.begin(), packed.end());
    p.insert(p.end(), stream.begin(), stream.end());
    return p;
  }
};

struct Loaded {
  std::unique_ptr<SetupPackage> pkg{new SetupPackage};
  LoadVerdict verdict;
};

Loaded Load(const Bytes& package, PageImages keep = PageImages::kKeep) {
  Loaded l;
  MemoryInputStream in(package.data(), package.size());
  l.pkg->ReadPackage(in, &l.verdict, keep, PackageForms::kClassicOrSolid);
  return l;
}

void ExpectPictures(const SetupPackage& p, const HandV2& h) {
  for (int k = 0; k < kPageSlots; ++k) {
    SCOPED_TRACE("picture " + std::to_string(k));
    const Bytes& want = h.pictures[k].picture;
    ASSERT_EQ(p.pageImageSizes[k], static_cast<int32_t>(want.size()));
    if (want.empty()) continue;
    ASSERT_NE(p.pageImages[k], nullptr);
    EXPECT_EQ(Bytes(p.pageImages[k], p.pageImages[k] + want.size()), want);
  }
}

// Pictures of every kind a stream can hold: tiny ones under liblzma's
// smallest dictionary, sizes on and off the 16-byte rounding of the buffer,
// incompressible ones (stored chunks), several LZMA2 chunks, empty slots
// between others, and encoders with a dictionary smaller than the picture.
TEST(SolidPictures, AnIndependentWritersPicturesAreReadExactly) {
  struct Case {
    const char* what;
    HandPicture pictures[kPageSlots];
  };
  const Case cases[] = {
      {"all five empty", {}},
      {"24-bit, 32-bit, 16-bit and one empty",
       {{Picture(97, 31, 24, 1)}, {Picture(64, 64, 32, 2)}, {}, {Picture(33, 7, 16, 3)}, {Picture(300, 200, 24, 4)}}},
      {"one byte and 16 bytes", {{Bytes(1, 7)}, {Bytes(16, 8)}, {}, {}, {Bytes(17, 9)}}},
      {"incompressible, larger than a stored chunk", {{}, {Random(200000, 5)}, {}, {}, {}}},
      {"nearly 1 MiB, several chunks, a 64 KiB dictionary",
       {{Picture(511, 512, 32, 6), 65536}, {}, {}, {}, {Picture(700, 400, 24, 7), 1 << 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandV2 h;
    for (int k = 0; k < kPageSlots; ++k) h.pictures[k] = c.pictures[k];
    const Bytes package = h.Package();
    const Loaded l = Load(package);
    ASSERT_TRUE(l.verdict.ok) << l.verdict.reason;
    EXPECT_EQ(l.pkg->solid.version, 2u);
    EXPECT_EQ(l.pkg->pageTexts[3], "t3");
    ExpectPictures(*l.pkg, h);
    EXPECT_STREQ(l.pkg->groups[0].files[0].name, "file.bin");
    EXPECT_EQ(l.pkg->groups[0].files[0].packedSize, 5000);
    EXPECT_STREQ(l.pkg->shortcuts.entries[0].linkName, "link.lnk");
    EXPECT_STREQ(l.pkg->removePaths[0], "old.dll");
    EXPECT_EQ(l.pkg->uninstallerSize, 300);
    EXPECT_EQ(l.pkg->solid.offset, static_cast<int64_t>(h.recordsAt + h.recordsLength));
    // Checked only: the same verdict, nothing kept.
    const Loaded checked = Load(package, PageImages::kCheckOnly);
    EXPECT_TRUE(checked.verdict.ok) << checked.verdict.reason;
  }
}

// The packer's writer makes version 2 with a picture packer and version 1
// without; both give back the same pictures, texts and files.
TEST(SolidPictures, BothVersionsOfThePackersWriterAreRead) {
  PackageSource s;
  s.productName = "P";
  s.pageTexts[0] = Bytes{'h', 'i'};
  s.pageImages[0] = Picture(120, 80, 24, 11);
  s.pageImages[2] = Picture(40, 40, 32, 12);
  s.groups.push_back({"", {{"a.txt", {}, {}, {}, Bytes(1000, 'a')}}});
  s.uninstaller = Bytes(64, 'u');
  Bytes content = s.groups[0].files[0].content;
  content.insert(content.end(), s.uninstaller.begin(), s.uninstaller.end());
  const Bytes stream = RawLzma2(content, 4096);
  const StreamPacker blocks([](const Bytes& c) { return PackStream(c, GreedyPackBlock); });
  const StreamPacker lzma([](const Bytes& c) { return RawLzma2(c, c.size() < 4096 ? 4096 : c.size(), 4, 0, 0); });
  for (uint32_t version : {1u, 2u}) {
    SCOPED_TRACE("version " + std::to_string(version));
    Bytes package;
    AppendSolidPackage(package, s, blocks, kSolidFilterNone, 4096, stream, version == 2 ? lzma : nullptr);
    const Loaded l = Load(package);
    ASSERT_TRUE(l.verdict.ok) << l.verdict.reason;
    EXPECT_EQ(l.pkg->solid.version, version);
    EXPECT_EQ(l.pkg->pageTexts[0], "hi");
    for (int k = 0; k < kPageSlots; ++k) {
      ASSERT_EQ(l.pkg->pageImageSizes[k], static_cast<int32_t>(s.pageImages[k].size())) << k;
      if (!s.pageImages[k].empty())
        EXPECT_EQ(Bytes(l.pkg->pageImages[k], l.pkg->pageImages[k] + s.pageImages[k].size()), s.pageImages[k]);
    }
    EXPECT_STREQ(l.pkg->groups[0].files[0].name, "a.txt");
    EXPECT_EQ(l.pkg->groups[0].files[0].packedSize, 1000);
    EXPECT_EQ(l.pkg->uninstallerSize, 64);
  }
}

// A damaged picture or records stream refuses the whole package at load
// time, before the setup program shows anything or writes anything, and
// names what is damaged.
TEST(SolidPictures, DamagedStreamsRefuseThePackage) {
  HandV2 base;
  base.pictures[1].picture = Picture(200, 150, 24, 21);
  base.pictures[3].picture = Random(70000, 22);  // stored chunks
  const Bytes good = base.Package();
  ASSERT_TRUE(Load(good).verdict.ok);
  auto changeU32 = [](Bytes& p, size_t at, int32_t by) { StoreU32(&p[at], LoadU32(&p[at]) + static_cast<uint32_t>(by)); };
  struct Case {
    const char* what;
    int slot;  // the damaged picture, or -1 for the records
    std::function<void(Bytes&)> damage;
  };
  const size_t s1 = base.streamAt[1], n1 = base.streamLength[1];
  const size_t rs = base.recordsAt, rn = base.recordsLength;
  const Case cases[] = {
      {"a byte changed early in the code", 1, [&](Bytes& p) { p[s1 + 7] ^= 0x20; }},
      {"a byte changed in the middle", 1, [&](Bytes& p) { p[s1 + n1 / 2] ^= 0x01; }},
      {"a byte changed just before the end marker", 1, [&](Bytes& p) { p[s1 + n1 - 2] ^= 0x80; }},
      {"the end marker changed", 1, [&](Bytes& p) { p[s1 + n1 - 1] = 0x02; }},
      {"a chunk header's size changed", 1, [&](Bytes& p) { p[s1 + 2] ^= 0x01; }},
      {"the picture's size one more than the stream holds", 1, [&](Bytes& p) { changeU32(p, base.sizeAt[1], 1); }},
      {"the picture's size one less", 1, [&](Bytes& p) { changeU32(p, base.sizeAt[1], -1); }},
      {"the stored picture's size one less", 3, [&](Bytes& p) { changeU32(p, base.sizeAt[3], -1); }},
      {"the stream's length one short (the end marker outside)", 1,
       [&](Bytes& p) { changeU32(p, base.sizeAt[1] + 4, -1); }},
      {"a picture of more than 1 MiB", 1, [&](Bytes& p) { StoreU32(&p[base.sizeAt[1]], kImageArea + 1); }},
      {"a byte changed in the records' code", -1, [&](Bytes& p) { p[rs + rn / 2] ^= 0x04; }},
      {"the records' end marker changed", -1, [&](Bytes& p) { p[rs + rn - 1] = 0x01; }},
      {"the records' size one more", -1, [&](Bytes& p) { changeU32(p, base.recordsSizeAt, 1); }},
      {"the records' size one less", -1, [&](Bytes& p) { changeU32(p, base.recordsSizeAt, -1); }},
      {"the records' size 0", -1, [&](Bytes& p) { StoreU32(&p[base.recordsSizeAt], 0); }},
      {"the records' stream one byte short", -1, [&](Bytes& p) { changeU32(p, base.recordsSizeAt + 4, -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.damage(bad);
    for (PageImages keep : {PageImages::kKeep, PageImages::kCheckOnly}) {
      const Loaded l = Load(bad, keep);
      EXPECT_FALSE(l.verdict.ok);
      const std::string want = c.slot >= 0 ? "page image " + std::to_string(c.slot) : "file records";
      EXPECT_NE(std::string(l.verdict.reason).find(want), std::string::npos) << l.verdict.reason;
      if (c.slot >= 0) EXPECT_EQ(l.pkg->pageImages[c.slot], nullptr);
    }
  }
}

// Records that are a sound stream but not sound records: bytes after the
// uninstaller's size, or cut inside it. Damage, not a download cut short.
TEST(SolidPictures, RecordsThatDoNotEndAtTheUninstallersSizeAreRefused) {
  HandV2 extra, cut;
  extra.recordsTail = Bytes{0};
  cut.recordsCut = 2;
  const struct {
    HandV2* hand;
    const char* reason;
  } cases[] = {{&extra, "1 bytes after the uninstaller's size"},
               {&cut, "the file records end at byte"}};
  for (const auto& c : cases) {
    const Loaded l = Load(c.hand->Package());
    EXPECT_FALSE(l.verdict.ok);
    EXPECT_EQ(l.verdict.fault, LoadFault::kDamaged);
    EXPECT_NE(std::string(l.verdict.reason).find(c.reason), std::string::npos) << l.verdict.reason;
  }
}

// Version 3, the shared picture stream: the non-empty pictures back to back
// in one stream, decoded into one block the slots point into. Checked only,
// nothing is kept. Loading again into the same record, and clearing it, gives
// back the block once (the sanitizers see a double or wrong free).
TEST(SolidPictures, TheSharedStreamIsReadIntoOneBlock) {
  struct Case {
    const char* what;
    HandPicture pictures[kPageSlots];
  };
  const Case cases[] = {
      {"all five empty: no stream at all", {}},
      {"one picture", {{}, {}, {Picture(90, 60, 24, 31)}, {}, {}}},
      {"five, the same picture twice", {{Picture(120, 80, 24, 32)}, {Picture(120, 80, 24, 32)},
                                        {Picture(64, 64, 32, 33)}, {Bytes(1, 5)}, {Picture(33, 7, 16, 34)}}},
      {"empty slots between, one incompressible", {{Bytes(17, 9)}, {}, {Random(150000, 35)}, {}, {Bytes(16, 8)}}},
  };
  std::unique_ptr<SetupPackage> again(new SetupPackage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandV2 h;
    h.version = 3;
    h.features = kSolidFeatureSharedPictures;
    size_t total = 0;
    for (int k = 0; k < kPageSlots; ++k) h.pictures[k] = c.pictures[k], total += c.pictures[k].picture.size();
    const Bytes package = h.Package();
    if (total == 0) {
      EXPECT_EQ(h.sharedLength, 0u);
    }
    const Loaded l = Load(package);
    ASSERT_TRUE(l.verdict.ok) << l.verdict.reason;
    EXPECT_EQ(l.pkg->solid.version, 3u);
    EXPECT_EQ(l.pkg->solid.features, kSolidFeatureSharedPictures);
    ExpectPictures(*l.pkg, h);
    size_t at = 0;
    for (int k = 0; k < kPageSlots; ++k) {
      if (!h.pictures[k].picture.empty()) {
        EXPECT_EQ(l.pkg->pageImages[k], l.pkg->pictureBlock + at) << k;
      }
      at += h.pictures[k].picture.size();
    }
    EXPECT_EQ(l.pkg->pictureBlock == nullptr, total == 0);
    EXPECT_EQ(l.pkg->uninstallerSize, 300);
    EXPECT_EQ(l.pkg->solid.offset, static_cast<int64_t>(h.recordsAt + h.recordsLength));
    const Loaded checked = Load(package, PageImages::kCheckOnly);
    ASSERT_TRUE(checked.verdict.ok) << checked.verdict.reason;
    EXPECT_EQ(checked.pkg->pictureBlock, nullptr);
    for (int k = 0; k < kPageSlots; ++k) {
      EXPECT_EQ(checked.pkg->pageImages[k], nullptr);
      EXPECT_EQ(checked.pkg->pageImageSizes[k], static_cast<int32_t>(h.pictures[k].picture.size()));
    }
    // A version 2 package and this one, one after the other, into one record.
    HandV2 v2;
    v2.pictures[0].picture = Picture(20, 20, 24, 36);
    const Bytes older = v2.Package();
    for (const Bytes* b : {&package, &older, &package}) {
      MemoryInputStream in(b->data(), b->size());
      LoadVerdict v;
      again->ReadPackage(in, &v, PageImages::kKeep, PackageForms::kClassicOrSolid);
      EXPECT_TRUE(v.ok) << v.reason;
    }
    ExpectPictures(*again, h);
  }
  again->Clear();
  EXPECT_EQ(again->pictureBlock, nullptr);
}

// A shared stream that does not hold exactly the pictures' sizes, or is cut,
// damaged or followed by bytes, refuses the package at load, keeping nothing;
// so does a feature bit this reader does not know.
TEST(SolidPictures, ASharedStreamThatDoesNotHoldThePicturesIsRefused) {
  HandV2 base;
  base.version = 3;
  base.features = kSolidFeatureSharedPictures;
  base.pictures[0].picture = Picture(200, 150, 24, 41);
  base.pictures[2].picture = Random(70000, 42);  // stored chunks
  base.pictures[4].picture = Picture(50, 40, 32, 43);
  const Bytes good = base.Package();
  ASSERT_TRUE(Load(good).verdict.ok);
  HandV2 trailing = base;
  trailing.sharedTail = Bytes{0};
  HandV2 unknown = base;
  unknown.features |= 8;
  auto changeU32 = [](Bytes& p, size_t at, int32_t by) { StoreU32(&p[at], LoadU32(&p[at]) + static_cast<uint32_t>(by)); };
  const size_t at = base.sharedAt, n = base.sharedLength;
  struct Case {
    const char* what;
    Bytes package;
    const char* reason;
  };
  auto damaged = [&](const std::function<void(Bytes&)>& f) {
    Bytes b = good;
    f(b);
    return b;
  };
  const Case cases[] = {
      {"a picture's size one more than the stream holds",
       damaged([&](Bytes& p) { changeU32(p, base.sizeAt[4], 1); }), "page pictures' stream is damaged"},
      {"a picture's size one less", damaged([&](Bytes& p) { changeU32(p, base.sizeAt[0], -1); }),
       "page pictures' stream is damaged"},
      {"an empty page given a size", damaged([&](Bytes& p) { StoreU32(&p[base.sizeAt[1]], 10); }),
       "page pictures' stream is damaged"},
      {"the stream one byte short (the end marker outside)",
       damaged([&](Bytes& p) { changeU32(p, base.sharedLengthAt, -1); }), "page pictures' stream is damaged"},
      {"bytes after the stream's end", trailing.Package(), "bytes follow its LZMA2 stream's end"},
      {"a byte changed in the code", damaged([&](Bytes& p) { p[at + 9] ^= 0x10; }), "page pictures' stream is damaged"},
      {"the end marker changed", damaged([&](Bytes& p) { p[at + n - 1] = 0x02; }), "page pictures' stream is damaged"},
      {"a picture of more than 1 MiB", damaged([&](Bytes& p) { StoreU32(&p[base.sizeAt[2]], kImageArea + 1); }),
       "page image 2 is 1048577 bytes"},
      {"a length beyond the pictures' slack",
       damaged([&](Bytes& p) { StoreU32(&p[base.sharedLengthAt], 70000 + 200 * 150 * 3 + 54 + 50 * 40 * 4 + 54 + 5 * 4096 + 1); }),
       "longer than"},
      {"an unknown feature bit", unknown.Package(), "feature this setup program does not know"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (PageImages keep : {PageImages::kKeep, PageImages::kCheckOnly}) {
      const Loaded l = Load(c.package, keep);
      EXPECT_FALSE(l.verdict.ok);
      EXPECT_EQ(l.verdict.fault, LoadFault::kDamaged);
      EXPECT_NE(std::string(l.verdict.reason).find(c.reason), std::string::npos) << l.verdict.reason;
      EXPECT_EQ(l.pkg->pictureBlock, nullptr);
      for (int k = 0; k < kPageSlots; ++k) EXPECT_EQ(l.pkg->pageImages[k], nullptr);
    }
  }
  // Cut inside the stream: a download cut short.
  const Loaded cut = Load(Bytes(good.begin(), good.begin() + static_cast<long>(at + n / 2)));
  EXPECT_EQ(cut.verdict.fault, LoadFault::kIncomplete) << cut.verdict.reason;
}

// The packer's writer with the feature: version 3, one stream for the
// pictures (none when every page is empty), read back exactly.
TEST(SolidPictures, ThePackersWriterSharesThePictureStream) {
  PackageSource s;
  s.productName = "P";
  s.pageImages[1] = Picture(120, 80, 24, 51);
  s.pageImages[3] = Picture(120, 80, 24, 52);
  s.groups.push_back({"", {{"a.txt", {}, {}, {}, Bytes(1000, 'a')}}});
  s.uninstaller = Bytes(64, 'u');
  Bytes content = s.groups[0].files[0].content;
  content.insert(content.end(), s.uninstaller.begin(), s.uninstaller.end());
  const Bytes stream = RawLzma2(content, 4096);
  const StreamPacker blocks([](const Bytes& c) { return PackStream(c, GreedyPackBlock); });
  int calls = 0;
  const StreamPacker lzma([&](const Bytes& c) {
    ++calls;
    return RawLzma2(c, c.size() < 4096 ? 4096 : static_cast<uint32_t>(c.size()), 4, 0, 0);
  });
  for (bool pictures : {true, false}) {
    SCOPED_TRACE(pictures ? "two pictures" : "no pictures");
    PackageSource src = s;
    if (!pictures) src.pageImages[1].clear(), src.pageImages[3].clear();
    Bytes package;
    calls = 0;
    AppendSolidPackage(package, src, blocks, kSolidFilterNone, 4096, stream, lzma, nullptr,
                       kSolidFeatureSharedPictures);
    EXPECT_EQ(calls, pictures ? 2 : 1);  // the pictures once, the records
    EXPECT_EQ(LoadU32(&package[8]), kSolidVersion3);
    EXPECT_EQ(LoadU32(&package[36]), kSolidFeatureSharedPictures);
    const Loaded l = Load(package);
    ASSERT_TRUE(l.verdict.ok) << l.verdict.reason;
    for (int k = 0; k < kPageSlots; ++k) {
      ASSERT_EQ(l.pkg->pageImageSizes[k], static_cast<int32_t>(src.pageImages[k].size())) << k;
      if (!src.pageImages[k].empty()) {
        EXPECT_EQ(Bytes(l.pkg->pageImages[k], l.pkg->pageImages[k] + src.pageImages[k].size()), src.pageImages[k]);
      }
    }
    EXPECT_EQ(l.pkg->groups[0].files[0].packedSize, 1000);
  }
}

// Feature 2, the setup program's own uninstaller: the records give its size
// and SHA-256, and the stream holds the files only. The size and hash pick
// out exactly that uninstaller; a package whose sizes count it in the stream
// all the same, or whose hash is cut, is refused.
TEST(SolidOwnUninstaller, TheRecordNamesItAndTheStreamLeavesItOut) {
  HandV2 h;
  h.version = 3;
  h.features = kSolidFeatureOwnUninstaller | kSolidFeatureSharedPictures;
  h.pictures[0].picture = Picture(40, 30, 24, 61);
  const Loaded l = Load(h.Package());
  ASSERT_TRUE(l.verdict.ok) << l.verdict.reason;
  const SetupPackage& p = *l.pkg;
  EXPECT_EQ(p.uninstallerSize, 300);
  EXPECT_EQ(StreamedUninstallerSize(p), 0u);
  EXPECT_EQ(p.solid.unpackedSize, 5000u);
  Bytes other = h.uninstaller;
  other[150] ^= 1;
  const Bytes shorter(h.uninstaller.begin(), h.uninstaller.end() - 1);
  EXPECT_TRUE(IsRecordedUninstaller(p, h.uninstaller.data(), h.uninstaller.size()));
  EXPECT_FALSE(IsRecordedUninstaller(p, other.data(), other.size()));
  EXPECT_FALSE(IsRecordedUninstaller(p, shorter.data(), shorter.size()));
  EXPECT_FALSE(IsRecordedUninstaller(p, nullptr, 0));
  HandV2 without;
  const Loaded plain = Load(without.Package());
  ASSERT_TRUE(plain.verdict.ok);
  EXPECT_EQ(StreamedUninstallerSize(*plain.pkg), 300u);
  EXPECT_FALSE(IsRecordedUninstaller(*plain.pkg, without.uninstaller.data(), without.uninstaller.size()));

  HandV2 streamed = h, cut = h;
  streamed.uninstallerStreamed = true;  // and counted: 5300 bytes for sizes of 5000
  cut.recordsCut = 5;                   // inside the SHA-256
  const struct {
    const char* what;
    Bytes package;
    const char* reason;
  } cases[] = {
      {"the uninstaller in the stream all the same", streamed.Package(), "add up to 5000 bytes"},
      {"the SHA-256 cut short", cut.Package(), "SHA-256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Loaded bad = Load(c.package);
    EXPECT_FALSE(bad.verdict.ok);
    EXPECT_NE(std::string(bad.verdict.reason).find(c.reason), std::string::npos) << bad.verdict.reason;
  }
}

// The resource's stream (x86 filter, then LZMA2, as xz writes it raw) is
// decoded to exactly the recorded size, or not at all.
TEST(SolidOwnUninstaller, TheResourceDecodesToExactlyTheRecordedSize) {
  // Program-like bytes that pack (LZMA chunks, whose code shows a changed
  // byte; in a stored chunk only the SHA-256 can), with calls the x86 filter
  // changes.
  Bytes program = Random(40000, 71);
  for (size_t k = 0; k < program.size(); ++k) program[k] = static_cast<uint8_t>(program[k] % 4 + k / 64 % 32);
  for (size_t k = 0; k + 5 < program.size(); k += 37) program[k] = 0xE8;
  lzma_options_lzma opt;
  ASSERT_FALSE(lzma_lzma_preset(&opt, 9));
  opt.dict_size = 1 << 20;
  Bytes packed;
  ASSERT_EQ(RawLzma2Encode(program.data(), program.size(), true, opt, packed), LZMA_OK);
  const uint32_t size = static_cast<uint32_t>(program.size());
  struct Case {
    const char* what;
    Bytes stream;
    uint32_t size;
    bool ok;
  };
  Bytes flipped = packed, trailing = packed;
  flipped[packed.size() / 2] ^= 0x08;
  trailing.push_back(0);
  const Case cases[] = {
      {"sound", packed, size, true},
      {"one byte short", Bytes(packed.begin(), packed.end() - 1), size, false},
      {"a byte after the end marker", trailing, size, false},
      {"a byte changed in the code", flipped, size, false},
      {"the record one byte larger", packed, size + 1, false},
      {"the record one byte smaller", packed, size - 1, false},
      {"empty", Bytes(), size, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* out = UnpackOwnUninstaller(c.stream.data(), c.stream.size(), c.size);
    EXPECT_EQ(out != nullptr, c.ok);
    if (out && c.ok) {
      EXPECT_EQ(Bytes(out, out + size), program);
    }
    delete[] out;
  }
}

}  // namespace
}  // namespace setupkit
