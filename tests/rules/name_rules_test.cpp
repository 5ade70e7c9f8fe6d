// The one table of what a file or folder name may not be, run through the
// three front ends: the packer's UTF-8, the engine's code page 936 and the
// uninstaller's UTF-16 must give the same verdict for every row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rules/NameRules.h"

namespace setupkit {
namespace {

struct Row {
  const char* utf8;
  const char* cp936;  // nullptr: the name has no code page 936 spelling
  NameFault fault;
};

const Row kRows[] = {
    {"readme.txt", "readme.txt", NameFault::kNone},
    {"CONFIG.SYS", "CONFIG.SYS", NameFault::kNone},
    {"console", "console", NameFault::kNone},
    {"com10", "com10", NameFault::kNone},
    {"lpt", "lpt", NameFault::kNone},
    {"..a", "..a", NameFault::kNone},
    {"a..b", "a..b", NameFault::kNone},
    {".hidden", ".hidden", NameFault::kNone},
    {"COM\u2074", nullptr, NameFault::kNone},  // superscript four is no port
    {"数据", "\xCA\xFD\xBE\xDD", NameFault::kNone},
    {"嘰", "\x87\x5C", NameFault::kNone},  // a trail byte 0x5C is no backslash
    {"噟", "\x87\x7C", NameFault::kNone},  // ... and 0x7C no '|'
    {"", "", NameFault::kEmpty},
    {".", ".", NameFault::kDot},
    {"..", "..", NameFault::kParentLike},
    {"...", "...", NameFault::kParentLike},
    {".. ", ".. ", NameFault::kParentLike},
    {" ..", " ..", NameFault::kParentLike},
    {"a\x01", "a\x01", NameFault::kControl},
    {"a\x1F" "b", "a\x1F" "b", NameFault::kControl},
    {"a\x7F", "a\x7F", NameFault::kControl},
    {"file:stream", "file:stream", NameFault::kColon},
    {"a<b", "a<b", NameFault::kReserved},
    {"a>b", "a>b", NameFault::kReserved},
    {"a\"b", "a\"b", NameFault::kReserved},
    {"a/b", "a/b", NameFault::kReserved},
    {"a\\b", "a\\b", NameFault::kReserved},
    {"a|b", "a|b", NameFault::kReserved},
    {"a?", "a?", NameFault::kReserved},
    {"a*", "a*", NameFault::kReserved},
    {"a.", "a.", NameFault::kTrailing},
    {"a ", "a ", NameFault::kTrailing},
    {" ", " ", NameFault::kTrailing},
    {"数据.", "\xCA\xFD\xBE\xDD.", NameFault::kTrailing},
    {"CON", "CON", NameFault::kDevice},
    {"con.txt", "con.txt", NameFault::kDevice},
    {"Nul .log", "Nul .log", NameFault::kDevice},
    {"aux.tar.gz", "aux.tar.gz", NameFault::kDevice},
    {"prn", "prn", NameFault::kDevice},
    {"COM1", "COM1", NameFault::kDevice},
    {"COM0", "COM0", NameFault::kDevice},
    {"lpt9.dat", "lpt9.dat", NameFault::kDevice},
    {"CONIN$", "CONIN$", NameFault::kDevice},
    {"conout$.x", "conout$.x", NameFault::kDevice},
    {"COM\u00B9", nullptr, NameFault::kDevice},
    {"lpt\u00B2.txt", nullptr, NameFault::kDevice},
    {"Com\u00B3 ", nullptr, NameFault::kTrailing},
};

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;  // the table needs no more
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : (b & 0x0F);
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    out += static_cast<char16_t>(c);
    i += n;
  }
  return out;
}

TEST(NameRules, EveryEncodingGivesTheSameVerdict) {
  for (const Row& r : kRows) {
    const std::string u8 = r.utf8;
    EXPECT_EQ(CheckNameUtf8(u8.data(), u8.size()), r.fault) << "UTF-8 '" << u8 << "'";
    const std::u16string u16 = Utf16(u8);
    EXPECT_EQ(CheckNameUtf16(u16.data(), u16.size()), r.fault) << "UTF-16 '" << u8 << "'";
    if (r.cp936) {
      const std::string a = r.cp936;
      EXPECT_EQ(CheckName936(a.data(), a.size()), r.fault) << "CP936 '" << u8 << "'";
    }
  }
}

TEST(NameRules, NamesTheCharacterThatBrokeTheRule) {
  uint32_t bad = 0;
  EXPECT_EQ(CheckNameUtf8("a:b|c", 5, &bad), NameFault::kColon);
  EXPECT_EQ(bad, static_cast<uint32_t>(':'));
  EXPECT_EQ(CheckNameUtf8("a|b\x01", 4, &bad), NameFault::kReserved);
  EXPECT_EQ(bad, static_cast<uint32_t>('|'));
}

TEST(NameRules, MalformedUtf8AndCutCharactersAreNoNames) {
  // A lone continuation byte, a sequence cut short, a lead byte of code page
  // 936 at the very end or before a byte no trail byte can be: no whole
  // character (the system would read another name), and no ASCII character
  // read out of them either.
  EXPECT_EQ(CheckNameUtf8("a\x80" "b", 3), NameFault::kBroken);
  EXPECT_EQ(CheckNameUtf8("a\xE6\x95", 3), NameFault::kBroken);
  EXPECT_EQ(CheckNameUtf8("\xC2|", 2), NameFault::kReserved);  // the '|' is not swallowed
  EXPECT_EQ(CheckName936("a\xCA", 2), NameFault::kBroken);
  EXPECT_EQ(CheckName936("\x81.txt", 5), NameFault::kBroken);  // '.' is no trail byte
  EXPECT_EQ(CheckName936("\x81\xFF", 2), NameFault::kBroken);
  EXPECT_EQ(CheckName936("\x81:", 2), NameFault::kColon);  // a character rule comes first
  EXPECT_EQ(CheckName936("\x81\x40\xFE\xFE", 4), NameFault::kNone);  // the ends of the trail range
  EXPECT_EQ(CheckName936("\x81\\", 2), NameFault::kNone);  // 乗: 0x5C as a trail byte
  // A single-byte code page sees a trail byte 0x7C as the '|' it is there.
  EXPECT_EQ(CheckNameAnsi("\x87\x7C", 2, [](uint8_t) { return false; }), NameFault::kReserved);
}

// The installation's own names, as Windows compares them: ASCII without
// case, everything else exactly; the same verdict from both encodings.
TEST(NameRules, InstallationsOwnNamesAreReserved) {
  struct Case {
    const char* gbk;
    const char* utf8;
    bool reserved;
  };
  const Case cases[] = {
      {"Install.rec", "Install.rec", true},
      {"INSTALL.REC", "INSTALL.REC", true},
      {"install.Rec", "install.Rec", true},
      {"\xD0\xB6\xD4\xD8.exe", "\xE5\x8D\xB8\xE8\xBD\xBD.exe", true},
      {"\xD0\xB6\xD4\xD8.EXE", "\xE5\x8D\xB8\xE8\xBD\xBD.EXE", true},
      {"Install.rec.txt", "Install.rec.txt", false},
      {"Install.re", "Install.re", false},
      {"xInstall.rec", "xInstall.rec", false},
      {"\xD0\xB6\xD4\xD8.ex", "\xE5\x8D\xB8\xE8\xBD\xBD.ex", false},
      {"\xD0\xB6.exe", "\xE5\x8D\xB8.exe", false},            // 卸.exe
      {"\xD0\xB6\xD4\xD9.exe", "\xE5\x8D\xB8\xE8\xBD\xBE.exe", false},  // another second character
      {"\xA3\xC9nstall.rec", "\xEF\xBC\xA9nstall.rec", false},  // a fullwidth I is another letter
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReservedRootName936(c.gbk, std::strlen(c.gbk)) != nullptr, c.reserved) << c.utf8;
    EXPECT_EQ(ReservedRootNameUtf8(c.utf8, std::strlen(c.utf8)) != nullptr, c.reserved) << c.utf8;
  }
  // The length counts: a name cut before its end is another name.
  EXPECT_EQ(ReservedRootName936("Install.rec", 7), nullptr);
}

// A log of one of these names, anywhere, would replace an installation's file.
TEST(NameRules, InstallationFileNames) {
  const struct {
    const char16_t* name;
    bool own;
  } cases[] = {
      {u"Install.rec", true}, {u"INSTALL.REC", true}, {u"\u5378\u8F7D.EXE", true}, {u"rUR.INI", true},
      {u"Install.rec.txt", false}, {u"Install.re", false}, {u"Rur.ini2", false}, {u"\u5378.exe", false},
      {u"\uFF32ur.ini", false},  // a fullwidth R is another letter
      {u"", false},
  };
  for (const auto& c : cases) {
    const size_t n = std::char_traits<char16_t>::length(c.name);
    EXPECT_EQ(InstallationFileNameUtf16(c.name, n) != nullptr, c.own) << n;
  }
  EXPECT_EQ(InstallationFileNameUtf16(u"Rur.ini", 3), nullptr);  // the length counts
}

// A relative path reaches the same files through "." and doubled
// separators; a double-byte character ending in 0x5C is no separator.
TEST(NameRules, InstallationsOwnNamesThroughDotComponents) {
  struct Case {
    const char* gbk;
    const char* utf8;
    bool reserved;
    bool itself;
  };
  const Case cases[] = {
      {"Install.rec", "Install.rec", true, false},
      {".\\Install.rec", ".\\Install.rec", true, false},
      {"./.\\\\INSTALL.REC", "./.\\\\INSTALL.REC", true, false},
      {".\\\xD0\xB6\xD4\xD8.exe", ".\\\xE5\x8D\xB8\xE8\xBD\xBD.exe", true, false},
      {"Install.rec\\", "Install.rec\\", true, false},  // the system drops a trailing separator
      {"sub\\Install.rec", "sub\\Install.rec", false, false},
      {"Install.rec\\x", "Install.rec\\x", false, false},
      {"\x81\\Install.rec", "\xE4\xB9\x97Install.rec", false, false},  // 乗Install.rec: one name
      {"", "", false, true},
      {".", ".", false, true},
      {".\\./\\", ".\\./\\", false, true},
      {"..", "..", false, false},
      {"\x81\\", "\xE4\xB9\x97", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(ReservedRootPath936(c.gbk, std::strlen(c.gbk)) != nullptr, c.reserved);
    EXPECT_EQ(ReservedRootPathUtf8(c.utf8, std::strlen(c.utf8)) != nullptr, c.reserved);
    EXPECT_EQ(IsFolderItself936(c.gbk, std::strlen(c.gbk)), c.itself);
    EXPECT_EQ(IsFolderItselfUtf8(c.utf8, std::strlen(c.utf8)), c.itself);
  }
}

}  // namespace
}  // namespace setupkit
