#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "package/Stream.h"
#include "rules/Trailer.h"

namespace setupkit {
namespace {

using Bytes = std::vector<uint8_t>;

void PutU32(Bytes& b, uint32_t v) {
  uint8_t q[4];
  StoreU32(q, v);
  b.insert(b.end(), q, q + 4);
}

void PutString(Bytes& b, const std::string& s) {
  PutU32(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// A trailer as the installation writes it.
Bytes Trailer(const std::string& product, const std::string& version,
              const std::vector<std::string>& links, const std::string& group) {
  Bytes b;
  PutString(b, product);
  PutString(b, version);
  PutU32(b, static_cast<uint32_t>(links.size()));
  for (const std::string& l : links) PutString(b, l);
  PutString(b, group);
  return b;
}

const char kDesktopLink[] = "C:\\Users\\bob\\Desktop\\\xB2\xE2\xCA\xD4.lnk";  // 测试.lnk
const char kGroupLink[] = "C:\\Users\\bob\\Start Menu\\Programs\\Demo\\Demo.lnk";
const char kGroup[] = "C:\\Users\\bob\\Start Menu\\Programs\\Demo";

Bytes Sample() { return Trailer("Demo", "1.0", {kDesktopLink, "", kGroupLink}, kGroup); }

bool Cleared(const TrailerFields& t) {
  TrailerFields zero;
  std::memset(&zero, 0, sizeof zero);
  return std::memcmp(&t, &zero, sizeof t) == 0;
}

TEST(Trailer, ReadsEveryFieldAsWritten) {
  Bytes b = Sample();
  TrailerFields t;
  ASSERT_EQ(ParseUninstallTrailer(b.data(), b.size(), t), TrailerStatus::kOk);
  EXPECT_STREQ(t.productName, "Demo");
  EXPECT_STREQ(t.version, "1.0");
  ASSERT_EQ(t.linkCount, 3);
  EXPECT_STREQ(t.links[0], kDesktopLink);
  EXPECT_STREQ(t.links[1], "");  // a skipped shortcut
  EXPECT_STREQ(t.links[2], kGroupLink);
  EXPECT_STREQ(t.programGroup, kGroup);

  // The documented first bytes for product "abc", and the smallest trailer.
  Bytes abc = Trailer("abc", "", {}, "");
  EXPECT_EQ(Bytes(abc.begin(), abc.begin() + 7), (Bytes{3, 0, 0, 0, 'a', 'b', 'c'}));
  ASSERT_EQ(ParseUninstallTrailer(abc.data(), abc.size(), t), TrailerStatus::kOk);
  EXPECT_EQ(t.linkCount, 0);
  EXPECT_STREQ(t.programGroup, "");
}

TEST(Trailer, EveryShortenedTrailerIsRefusedAndLeavesNothing) {
  Bytes b = Sample();
  TrailerFields t;
  EXPECT_EQ(ParseUninstallTrailer(b.data(), 0, t), TrailerStatus::kMissing);
  for (size_t n = 1; n < b.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ParseUninstallTrailer(b.data(), n, t), TrailerStatus::kTruncated);
    EXPECT_TRUE(Cleared(t));
  }
}

TEST(Trailer, RefusesDamagedFields) {
  const std::string s255(255, 'x'), s256(256, 'x');
  struct Case {
    const char* what;
    Bytes bytes;
    TrailerStatus expected;
  };
  Bytes extra = Sample();
  extra.push_back(0);
  Bytes hugeCount;  // a count that would overflow a naive bound check
  PutU32(hugeCount, 0xFFFFFFFFu);
  hugeCount.resize(64, 'x');
  Bytes overlong = Trailer("Demo", "1.0", {}, "");
  StoreU32(&overlong[8], 100);  // version claims more bytes than are left
  Bytes withZero = Trailer("Demo", "1.0", {std::string("C:\\a.lnk\0.exe", 13)}, kGroup);
  Bytes nine = Trailer("Demo", "1.0", std::vector<std::string>(9, kDesktopLink), kGroup);
  Bytes negative = Trailer("Demo", "1.0", {}, kGroup);
  StoreU32(&negative[4 + 4 + 4 + 3], 0xFFFFFFFFu);
  const Case cases[] = {
      {"extra byte after the group", extra, TrailerStatus::kExtraBytes},
      {"255-byte strings fit", Trailer(s255, s255, {s255, s255}, s255), TrailerStatus::kOk},
      {"256-byte product name", Trailer(s256, "1", {}, ""), TrailerStatus::kBadString},
      {"256-byte link", Trailer("a", "1", {s256}, ""), TrailerStatus::kBadString},
      {"256-byte group", Trailer("a", "1", {}, s256), TrailerStatus::kBadString},
      {"count 0xFFFFFFFF", hugeCount, TrailerStatus::kBadString},
      {"string past the end", overlong, TrailerStatus::kTruncated},
      {"zero byte in a link", withZero, TrailerStatus::kBadString},
      {"eight links", Trailer("a", "1", std::vector<std::string>(8, kDesktopLink), ""),
       TrailerStatus::kOk},
      {"nine links", nine, TrailerStatus::kBadLinkCount},
      {"negative link count means none", negative, TrailerStatus::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrailerFields t;
    EXPECT_EQ(ParseUninstallTrailer(c.bytes.data(), c.bytes.size(), t), c.expected);
    if (c.expected != TrailerStatus::kOk) {
      EXPECT_TRUE(Cleared(t));
    }
  }
  TrailerFields t;
  ASSERT_EQ(ParseUninstallTrailer(negative.data(), negative.size(), t), TrailerStatus::kOk);
  EXPECT_EQ(t.linkCount, 0);
  EXPECT_STREQ(t.programGroup, kGroup);
}

// A program image of 0x400 bytes: headers up to 0x200, one section of 0x200
// bytes, and optionally a certificate table behind it.
Bytes Image(uint32_t certOffset = 0, uint32_t certSize = 0) {
  Bytes b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  StoreU32(&b[0x3C], 0x80);
  std::memcpy(&b[0x80], "PE\0\0", 4);
  StoreU16(&b[0x84 + 2], 1);     // one section
  StoreU16(&b[0x84 + 16], 224);  // PE32 optional header
  uint8_t* opt = &b[0x98];
  StoreU16(opt, 0x10B);
  StoreU32(opt + 60, 0x200);  // size of headers
  StoreU32(opt + 92, 16);
  StoreU32(opt + 96 + 4 * 8, certOffset);
  StoreU32(opt + 96 + 4 * 8 + 4, certSize);
  uint8_t* section = opt + 224;
  StoreU32(section + 16, 0x200);  // raw size
  StoreU32(section + 20, 0x200);  // raw offset
  return b;
}

TEST(Trailer, IsFoundRightAfterTheProgramImage) {
  TrailerFields t;
  Bytes file = Image();
  EXPECT_EQ(ReadUninstallTrailer(file.data(), file.size(), t), TrailerStatus::kMissing);
  Bytes trailer = Sample();
  file.insert(file.end(), trailer.begin(), trailer.end());
  ASSERT_EQ(ReadUninstallTrailer(file.data(), file.size(), t), TrailerStatus::kOk);
  EXPECT_STREQ(t.links[2], kGroupLink);

  // A signature behind the sections belongs to the image.
  Bytes signed_ = Image(0x400, 0x40);
  signed_.resize(0x440, 0xCC);
  signed_.insert(signed_.end(), trailer.begin(), trailer.end());
  ASSERT_EQ(ReadUninstallTrailer(signed_.data(), signed_.size(), t), TrailerStatus::kOk);
  EXPECT_STREQ(t.productName, "Demo");

  // Not a program, or a file that ends inside its own image.
  Bytes text(trailer);
  EXPECT_EQ(ReadUninstallTrailer(text.data(), text.size(), t), TrailerStatus::kNotExecutable);
  Bytes cut = Image();
  cut.resize(0x3FF);
  EXPECT_EQ(ReadUninstallTrailer(cut.data(), cut.size(), t), TrailerStatus::kNotExecutable);
}

#ifdef SETUPKIT_UNINSTALLER
// The real program: its image length comes from its headers, and an
// appended trailer reads back.
TEST(Trailer, ReadsBackFromTheBuiltUninstaller) {
  std::FILE* f = std::fopen(SETUPKIT_UNINSTALLER, "rb");
  if (!f) GTEST_SKIP() << "not built: " << SETUPKIT_UNINSTALLER;
  Bytes file;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + n);
  std::fclose(f);
  uint64_t start = 0;
  ASSERT_TRUE(FindTrailerStart(file.data(), file.size(), start));
  EXPECT_EQ(start, file.size());
  TrailerFields t;
  EXPECT_EQ(ReadUninstallTrailer(file.data(), file.size(), t), TrailerStatus::kMissing);
  Bytes trailer = Sample();
  file.insert(file.end(), trailer.begin(), trailer.end());
  ASSERT_EQ(ReadUninstallTrailer(file.data(), file.size(), t), TrailerStatus::kOk);
  EXPECT_STREQ(t.programGroup, kGroup);
}
#endif

TEST(UninstallTrailer, WritesWhatTheReaderReadsAndKnowsItsSize) {
  const char* links[] = {"C:\\a.lnk", "", "C:\\bb.lnk"};
  UninstallTrailer t;
  t.productName = "p";
  t.version = "";
  t.linkCount = 3;
  t.linkPaths = links;
  t.programGroup = "G";
  Bytes out(64);
  BufferOutputStream buf(out.data(), out.size());
  t.Write(buf);
  EXPECT_EQ(static_cast<int64_t>(t.Size()), buf.Written());
  EXPECT_EQ(t.Size(), 4u + 1 + 4 + 4 + (4 + 8) + 4 + (4 + 9) + 4 + 1);
  // The reader takes exactly what the writer wrote: one layout.
  TrailerFields back;
  ASSERT_EQ(ParseUninstallTrailer(out.data(), t.Size(), back), TrailerStatus::kOk);
  EXPECT_STREQ(back.productName, "p");
  EXPECT_STREQ(back.version, "");
  ASSERT_EQ(back.linkCount, 3);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(back.links[i], links[i]);
  EXPECT_STREQ(back.programGroup, "G");
}

// An upgrade takes over a link only when the earlier record's L line and the
// earlier trailer both make it the installation's, as that uninstaller would.
TEST(UninstallTrailer, AnUpgradeTakesOverOnlyLinksTheEarlierInstallationMade) {
  const std::string programs = "C:\\Users\\bob\\Start Menu\\Programs";
  const std::string other = "C:\\Users\\bob\\Desktop\\Other.lnk";
  // 测\xB2\x5C: a name whose second byte is a backslash's.
  const std::string trailByte = std::string(kGroup) + "\\\x95\x5C.lnk";
  const std::string inSub = std::string(kGroup) + "\\Sub\\x.lnk";
  const std::string inPrograms = programs + "\\x.lnk";
  const std::string record = std::string("SETUPKIT-INSTALL-RECORD 1\r\n") + "L " + kDesktopLink + "\r\nL " + kGroup +
                             "\\Other.lnk\r\nL " + other + "\r\nL " + trailByte + "\r\nL " + inSub + "\r\nL " + inPrograms +
                             "\r\nl " + kGroup + "\\Found.lnk\r\n";
  TrailerFields t, none, programsGroup;
  ASSERT_EQ(ParseUninstallTrailer(Sample().data(), Sample().size(), t), TrailerStatus::kOk);
  const Bytes empty = Trailer("Demo", "1.0", {}, "");
  ASSERT_EQ(ParseUninstallTrailer(empty.data(), empty.size(), none), TrailerStatus::kOk);
  const Bytes flat = Trailer("Demo", "1.0", {}, programs + "\\");  // an empty group name
  ASSERT_EQ(ParseUninstallTrailer(flat.data(), flat.size(), programsGroup), TrailerStatus::kOk);
  const struct {
    const TrailerFields* trailer;
    std::string link;
    bool want;
  } cases[] = {
      {&t, kDesktopLink, true},                            // named by the trailer, made by the record
      {&t, std::string(kGroup) + "\\Other.lnk", true},   // right in the trailer's group
      {&t, trailByte, true},                               // ... with a trail byte like a backslash
      {&t, kGroupLink, false},                             // named, but no L line
      {&t, std::string(kGroup) + "\\Found.lnk", false},  // found there, not made
      {&t, other, false},                                  // an L line the trailer does not agree with
      {&t, inSub, false},                                  // below the group, not right in it
      {&none, kDesktopLink, false},                        // the trailer names nothing
      {&programsGroup, inPrograms, false},                 // the Programs folder is no group
      {&t, "", false},
  };
  const uint8_t* r = reinterpret_cast<const uint8_t*>(record.data());
  for (const auto& c : cases)
    EXPECT_EQ(EarlierInstallationMadeLink(r, record.size(), *c.trailer, c.link.c_str(), programs.c_str()), c.want)
        << c.link;
  EXPECT_FALSE(EarlierInstallationMadeLink(nullptr, 0, t, kDesktopLink, programs.c_str()));
}

}  // namespace
}  // namespace setupkit
