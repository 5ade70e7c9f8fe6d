// The setup file's properties below the manifest: icon files checked image
// by image, version blocks written and read back, and the setup program's
// image rebuilt around a new resource section (or refused, with the reason,
// where its layout does not allow it).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "package/PeImage.h"
#include "package/Stream.h"
#include "tests/tools/pack/PeFixture.h"
#include "tools/pack/IconFile.h"
#include "tools/pack/PeResources.h"
#include "tools/pack/SetupFileProperties.h"
#include "tools/pack/VersionBlock.h"

namespace setupkit {
namespace {

using test::SmallIcon;
using test::SmallProgram;
using test::SmallProgramLayout;

// Every case starts from the same valid icon of four images, spoils one thing in it and expects a
// refusal that names that thing. Only part of the message is compared, so its wording around that
// part may change.
TEST(IconFile, WhatWindowsCanShowPassesAndAnythingElseIsNamed) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const char* expect;  // empty: accepted
  };
  // Offsets follow the icon format: a 6-byte header, then 16 bytes per image with width and height
  // first, the data's size at 8 and its offset at 12. The fourth entry is at 6 + 48, and four
  // entries need 70 bytes, which is why a cut to 30 fails. LoadU32(&b[6 + 12]) leads to the first
  // image's bitmap header, where 12 is the planes, 14 the bits per pixel and 16 the compression.
  const Case cases[] = {
      {"16, 32, 48 and a PNG of 256", [](Bytes&) {}, ""},
      {"a PNG picture", [](Bytes& b) { b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}; },
       "is a PNG picture, not an icon file (.ico); save or convert it as an icon (.ico) with the usual sizes"},
      {"a bitmap", [](Bytes& b) { b = {'B', 'M', 0, 0, 0, 0, 0, 0}; }, "is a bitmap (.bmp), not an icon file"},
      {"a program", [](Bytes& b) { b = {'M', 'Z', 0x90, 0, 3, 0, 0, 0}; }, "is a Windows program, not an icon"},
      {"text", [](Bytes& b) { b = {'h', 'e', 'l', 'l', 'o', '\n'}; }, "does not start with an icon file's header"},
      {"a cursor", [](Bytes& b) { b[2] = 2; }, "is a cursor file (.cur), not an icon file"},
      {"no image", [](Bytes& b) { b.resize(6); StoreU16(&b[4], 0); }, "holds no image"},
      {"directory cut short", [](Bytes& b) { b.resize(30); }, "its directory of 4 images runs past the end"},
      {"image past the end", [](Bytes& b) { b.resize(b.size() - 1); }, "image 4 (256 x 256) runs past the end"},
      {"PNG of another size", [](Bytes& b) { b[6 + 48] = 128; b[6 + 49] = 128; },
       "image 4 (128 x 128) is a PNG image of 256 x 256 pixels; the icon's directory says 128 x 128"},
      {"bitmap of another size", [](Bytes& b) { b[6] = 20; b[7] = 20; },
       "image 1 (20 x 20) holds a bitmap of 16 x 16 pixels"},
      {"two planes", [](Bytes& b) { StoreU16(&b[LoadU32(&b[6 + 12]) + 12], 2); }, "has 2 colour planes"},
      {"7 bits", [](Bytes& b) { StoreU16(&b[LoadU32(&b[6 + 12]) + 14], 7); }, "has 7 bits per pixel"},
      {"compressed", [](Bytes& b) { StoreU32(&b[LoadU32(&b[6 + 12]) + 16], 1); }, "is compressed (compression 1)"},
      {"bitmap cut short", [](Bytes& b) { StoreU32(&b[6 + 8], 500); }, "image 1 (16 x 16) is cut short: its bitmap needs"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, since spoil changes it in place and may even replace it.
    Bytes ico = SmallIcon({16, 32, 48, 256});
    c.spoil(ico);
    std::vector<IconImage> images;
    const std::string problem = ReadIconFile(ico, images);
    if (*c.expect) {
      EXPECT_NE(problem.find(c.expect), std::string::npos) << c.what << ": " << problem;
      continue;
    }
    ASSERT_EQ(problem, "") << c.what;
    ASSERT_EQ(images.size(), 4u);
    const uint32_t sizes[] = {16, 32, 48, 256};
    for (size_t i = 0; i < 4; ++i) {
      // The width comes back in pixels, 256 included, although the one-byte field in an icon's
      // directory can only hold 0 for that size.
      EXPECT_EQ(images[i].width, sizes[i]);
      EXPECT_EQ(images[i].bitCount, 32);
      EXPECT_EQ(images[i].png, i == 3);
    }
  }
}

TEST(VersionBlock, NumbersAsAPersonWritesThem) {
  struct Case {
    const char* text;
    // `exact` is for a text that is nothing but one to four numbers, `leading` for one that merely
    // yields numbers at its start. "1.2.3.4.5" fails the first and gives 1, 2, 3, 4 by the second;
    // 65536 does not fit 16 bits and fails both.
    bool exact, leading;
    uint16_t numbers[4];
  };
  const Case cases[] = {
      {"1.2.3.4", true, true, {1, 2, 3, 4}},        {"2.1", true, true, {2, 1, 0, 0}},
      {"7", true, true, {7, 0, 0, 0}},              {"V2.1 beta", false, true, {2, 1, 0, 0}},
      {"1.0 正式版", false, true, {1, 0, 0, 0}},     {"1.2.3.4.5", false, true, {1, 2, 3, 4}},
      {"65535.0", true, true, {65535, 0, 0, 0}},    {"65536.0", false, false, {}},
      {"beta", false, false, {}},                   {"", false, false, {}},
      {"1..2", false, true, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Left uninitialised, so the parts a text does not give have to be written as 0: "7" must
    // become 7, 0, 0, 0.
    uint16_t n[4];
    EXPECT_EQ(ParseVersionNumbers(c.text, n), c.exact) << c.text;
    EXPECT_EQ(LeadingVersionNumbers(c.text, n), c.leading) << c.text;
    // Where no number was found the contents of n are not looked at. Otherwise they are those of
    // LeadingVersionNumbers, which ran last.
    if (c.leading) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(n[k], c.numbers[k]) << c.text << " " << k;
    }
  }
}

TEST(VersionBlock, WrittenBlocksReadBackWithTheirTexts) {
  VersionBlock v;
  v.fileVersion[0] = 1;
  v.fileVersion[3] = 27;
  v.productVersion[1] = 5;
  StoreU32(v.fixed + 36, 1);  // VFT_APP, kept
  SetVersionString(v, u"ProductName", u"示例行情");
  SetVersionString(v, u"CompanyName", u"odd");  // 3 characters: a value that needs padding
  SetVersionString(v, u"LegalCopyright", u"© 2026 \U0001F600");
  // Setting a name again replaces its text and keeps its place: CompanyName is still second in the
  // expected list.
  SetVersionString(v, u"CompanyName", u"示例科技");
  SetVersionString(v, u"Gone", u"x");
  // An empty text takes the entry out, so "Gone" must be missing from what is read back.
  SetVersionString(v, u"Gone", u"");
  const Bytes block = WriteVersionBlock(v);
  // The first 16-bit word of a version block is its own length, and the outermost block spans all
  // the bytes.
  EXPECT_EQ(LoadU16(&block[0]), block.size());
  VersionBlock back;
  ASSERT_TRUE(ReadVersionBlock(block, back));
  EXPECT_EQ(back.fileVersion[0], 1);
  EXPECT_EQ(back.fileVersion[3], 27);
  EXPECT_EQ(back.productVersion[1], 5);
  EXPECT_EQ(LoadU32(back.fixed), 0xFEEF04BDu);
  EXPECT_EQ(LoadU32(back.fixed + 36), 1u);
  // The key is language 0x0804 and code page 0x04B0 in hexadecimal text. The translation checked
  // below holds the same two as little-endian words, and the two have to agree for Windows to find
  // the strings. Neither is set by this test.
  EXPECT_EQ(back.table, u"080404B0");
  const std::vector<std::pair<std::u16string, std::u16string>> want = {
      {u"ProductName", u"示例行情"}, {u"CompanyName", u"示例科技"}, {u"LegalCopyright", u"© 2026 \U0001F600"}};
  EXPECT_EQ(back.strings, want);
  EXPECT_EQ(back.translation, Bytes({0x04, 0x08, 0xB0, 0x04}));
  // A block cut to 40 bytes is shorter than its own length word says and must be refused.
  EXPECT_FALSE(ReadVersionBlock(Bytes(block.begin(), block.begin() + 40), back));
}

SetupFileProperties Properties(std::initializer_list<uint32_t> iconSizes) {
  SetupFileProperties p;
  p.given = true;
  p.productName = "示例行情";
  p.productVersion = "2.1";
  p.fileVersion = "2.1.0.7";
  p.company = "示例科技";
  p.fileNumbers[0] = 2;
  p.fileNumbers[1] = 1;
  p.fileNumbers[3] = 7;
  if (iconSizes.size()) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(ReadIconFile(SmallIcon(iconSizes), p.icon), "");
  }
  return p;
}

TEST(SetupFile, TheProgramIsRebuiltAroundItsNewResources) {
  const Bytes stub = SmallProgram();
  const SetupFileProperties p = Properties({16, 32, 256});
  Bytes out;
  std::string why;
  ASSERT_TRUE(ApplySetupFileProperties(stub, p, false, out, why)) << why;

  std::vector<Resource> all;
  ASSERT_TRUE(ReadResources(out, all, why)) << why;
  // Keyed by type and name without the language, so of two resources that differ only in language
  // the later one would be kept.
  std::map<std::pair<uint32_t, uint32_t>, const Resource*> by;
  for (const Resource& r : all) by[{r.type.id, r.name.id}] = &r;
  // Checked with count first, because operator[] on a missing key adds a null pointer that the
  // next line would follow.
  ASSERT_TRUE(by.count({kPeRcData, 4201}));  // the role marker stays
  EXPECT_EQ(std::string(by[{kPeRcData, 4201}]->data.begin(), by[{kPeRcData, 4201}]->data.end()),
            "setupkit role: setup program");
  ASSERT_TRUE(by.count({kPeGroupIcon, 128}));
  const Bytes& group = by[{kPeGroupIcon, 128}]->data;
  ASSERT_EQ(LoadU16(&group[4]), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    // The group has a 6-byte header and 14 bytes per image, with the data's size at 8 and the
    // image's resource id at 12. The ids are therefore at 18, 32 and 46. Following them proves
    // that group and images belong together.
    const uint16_t id = LoadU16(&group[6 + i * 14 + 12]);
    const Resource* image = by[std::make_pair(kPeIcon, static_cast<uint32_t>(id))];
    ASSERT_NE(image, nullptr) << id;
    EXPECT_EQ(image->data, p.icon[i].data);
    EXPECT_EQ(image->language, 0x804u);
    // The width is a single byte, so the third image's 256 is written as 0.
    EXPECT_EQ(group[6 + i * 14], i == 2 ? 0 : p.icon[i].width);
    EXPECT_EQ(LoadU32(&group[6 + i * 14 + 8]), p.icon[i].data.size());
  }
  VersionBlock v;
  ASSERT_TRUE(by.count({kPeVersion, 1}));
  ASSERT_TRUE(ReadVersionBlock(by[{kPeVersion, 1}]->data, v));
  EXPECT_EQ(v.fileVersion[0], 2);
  EXPECT_EQ(v.fileVersion[3], 7);
  EXPECT_EQ(LoadU32(v.fixed + 32), 4u);  // a stub without a block gets the Win32 one
  EXPECT_EQ(LoadU32(v.fixed + 36), 1u);

  // The headers: the resources grew in place, the relocations moved behind
  // them with their bytes, the image's size and the checksum follow.
  const uint32_t opt = 0x58, table = opt + 224;
  const uint32_t rsrcSize = LoadU32(&out[table + 40 + 8]), rsrcRaw = LoadU32(&out[table + 40 + 16]);
  EXPECT_EQ(LoadU32(&out[opt + 96 + 2 * 8 + 4]), rsrcSize);
  EXPECT_EQ(rsrcRaw % 0x200, 0u);
  EXPECT_GE(rsrcRaw, rsrcSize);
  const uint32_t relocVa = LoadU32(&out[table + 80 + 12]), relocRaw = LoadU32(&out[table + 80 + 20]);
  // The next section starts on the first 0x1000 boundary behind the resources: a size of 0x1234
  // ends at 0x3234 and puts the relocations at 0x4000.
  EXPECT_EQ(relocVa, (0x2000 + rsrcSize + 0xFFF) / 0x1000 * 0x1000);
  EXPECT_EQ(relocRaw, 0x400 + rsrcRaw);
  EXPECT_EQ(LoadU32(&out[opt + 96 + 5 * 8]), relocVa);
  // The stub's relocations are the 0x200 bytes at 0x600. Only their place may change, not their
  // content.
  EXPECT_TRUE(std::equal(stub.begin() + 0x600, stub.begin() + 0x800, out.begin() + relocRaw));
  EXPECT_EQ(out.size(), relocRaw + 0x200u);
  EXPECT_EQ(LoadU32(&out[opt + 56]), relocVa + 0x1000);
  // The size of initialised data was 0x400; the old resources' 0x200 are taken out and the new
  // size in the file is put in. With 0x600 bytes of resources it becomes 0x800.
  EXPECT_EQ(LoadU32(&out[opt + 8]), 0x400 - 0x200 + rsrcRaw);
  // The checksum field does not count towards the sum, so computing it over the finished file
  // gives the stored value again.
  EXPECT_EQ(LoadU32(&out[opt + 64]), PeChecksum(out));
  EXPECT_TRUE(std::equal(stub.begin() + 0x200, stub.begin() + 0x400, out.begin() + 0x200));  // the code
  PeLayout layout;
  ASSERT_TRUE(ParsePeLayout(out.data(), out.size(), layout));
  EXPECT_EQ(layout.imageEnd, out.size());

  // Applied again (a rebuilt program as the stub): the same bytes.
  Bytes again;
  // Rebuilding must replace the icon, group and version resources and not add to them, or the file
  // would grow each time.
  ASSERT_TRUE(ApplySetupFileProperties(out, p, false, again, why)) << why;
  EXPECT_EQ(again, out);
  // A build that wrote no checksum gets none.
  SmallProgramLayout none;
  none.checksum = 0;
  ASSERT_TRUE(ApplySetupFileProperties(SmallProgram(none), p, false, out, why)) << why;
  EXPECT_EQ(LoadU32(&out[opt + 64]), 0u);
}

TEST(SetupFile, ALayoutThatCannotBeRebuiltIsRefusedWithTheReason) {
  struct Case {
    const char* what;
    SmallProgramLayout layout;
    const char* expect;
  };
  SmallProgramLayout symbols, signed_, data, fixup;
  symbols.symbols = 0x800;
  signed_.certificate = 0x800;
  data.dataAfterResources = true;
  // 0x2000 is the address of the resource section, so these fixups point into bytes that are about
  // to be replaced.
  fixup.relocationPage = 0x2000;
  const Case cases[] = {
      {"a symbol table", symbols, "carries a symbol table"},
      {"signed", signed_, "it is signed; sign the setup executable the packer writes instead"},
      {"fixups into the resources", fixup, "fix up bytes at or behind its resources"},
  };
  for (const Case& c : cases) {
    Bytes out;
    std::string why;
    EXPECT_FALSE(ApplySetupFileProperties(SmallProgram(c.layout), Properties({16}), false, out, why)) << c.what;
    EXPECT_NE(why.find(c.expect), std::string::npos) << c.what << ": " << why;
  }
  // A data section behind the resources that is not the relocations': its
  // addresses may be in the code, so it cannot move.
  Bytes program = SmallProgram(data);
  // Clears address and size of the relocation directory. The section behind the resources can then
  // no longer be taken for the relocations, which are the one thing the rebuild moves.
  StoreU32(&program[0x58 + 96 + 5 * 8], 0);
  StoreU32(&program[0x58 + 96 + 5 * 8 + 4], 0);
  Bytes out;
  std::string why;
  EXPECT_FALSE(ApplySetupFileProperties(program, Properties({16}), false, out, why));
  EXPECT_NE(why.find("its section '.data' lies behind its resources"), std::string::npos) << why;
}

// The linker's checksum, where the build trees are there to compare with.
TEST(SetupFile, TheChecksumIsTheLinkersOfTheSetupPrograms) {
  int compared = 0;
  for (const char* build : {"win32", "win64"}) {
    std::ifstream f(std::string(SETUPKIT_SOURCE_DIR) + "/build/" + build + "/ui/setup.exe", std::ios::binary);
    if (!f) continue;
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const Bytes stub((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const uint32_t pe = LoadU32(&stub[0x3C]);
    // 24 bytes of signature and file header come before the optional header, and the checksum is
    // at 64 in both its 32-bit and 64-bit forms, so one offset serves both builds.
    EXPECT_EQ(PeChecksum(stub), LoadU32(&stub[pe + 24 + 64])) << build;
    ++compared;
  }
  // Without any build the test reports itself as skipped, so that a run that compared nothing does
  // not count as a pass.
  if (!compared) GTEST_SKIP() << "no Windows build to compare with";
}

}  // namespace
}  // namespace setupkit
