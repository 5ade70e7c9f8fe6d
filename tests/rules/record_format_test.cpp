// The install record's line format: written lines read back as written, and
// what a damaged record still lists (never more than its readable lines).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "rules/RecordFormat.h"
#include "tests/support/RecordEntries.h"

namespace setupkit {
namespace {

using Entries = RecordEntries;

// A record's text, and the verdict and entries reading it gives.
struct ReadCase {
  const char* what;
  std::string text;
  RecordStatus status;
  Entries entries;
};

template <size_t N>
void ExpectReads(const ReadCase (&cases)[N]) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Entries e;
    EXPECT_EQ(ParseRecordEntries(c.text, &e), c.status);
    EXPECT_EQ(e, c.entries);
  }
}

std::string Line(RecordTag tag, const char* path) {
  char buf[600];
  const size_t n = FormatRecordLine(tag, path, buf, sizeof buf);
  return std::string(buf, n);
}

TEST(InstallRecord, LinesReadBackAsWritten) {
  // "C:\示例\行情.dat" in code page 936: trail bytes may have any value.
  const char* gbk = "C:\\\xCA\xBE\xC0\xFD\\\xD0\xD0\xC7\xE9.dat";
  std::string text = kInstallRecordHeader;
  text += Line(RecordTag::kFolder, "C:\\App");
  text += Line(RecordTag::kFile, gbk);
  text += Line(RecordTag::kFileExisted, "C:\\App\\mine.txt");
  text += Line(RecordTag::kLink, "C:\\Users\\u\\Desktop\\A.lnk");
  text += Line(RecordTag::kProgramGroup, "C:\\P\\G");
  text += Line(RecordTag::kCopy, "C:\\App\\b.ini");
  text += Line(RecordTag::kRegistration, "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\abc");
  Entries e;
  EXPECT_EQ(ParseRecordEntries(text, &e), RecordStatus::kOk);
  const Entries want = {{'D', "C:\\App"},        {'F', gbk},         {'f', "C:\\App\\mine.txt"},
                        {'L', "C:\\Users\\u\\Desktop\\A.lnk"}, {'G', "C:\\P\\G"}, {'C', "C:\\App\\b.ini"},
                        {'R', "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\abc"}};
  EXPECT_EQ(e, want);
  EXPECT_TRUE(RecordTagCreated(RecordTag::kFile));
  EXPECT_TRUE(RecordTagCreated(RecordTag::kRegistration));
  EXPECT_FALSE(RecordTagCreated(RecordTag::kFileExisted));
  EXPECT_FALSE(RecordTagCreated(RecordTag::kFolderExisted));
}

TEST(InstallRecord, WriterRefusesWhatWouldNotReadBack) {
  char buf[16];
  EXPECT_EQ(FormatRecordLine(RecordTag::kFile, "", buf, sizeof buf), 0u);
  EXPECT_EQ(FormatRecordLine(RecordTag::kFile, "a\r\nD C:\\", buf, sizeof buf), 0u);
  EXPECT_EQ(FormatRecordLine(RecordTag::kFile, "C:\\a-much-longer-path", buf, sizeof buf), 0u);
  EXPECT_EQ(FormatRecordLine(RecordTag::kFile, "C:\\a", buf, sizeof buf), 8u);
}

// A damaged record lists at most its readable lines: nothing half-read,
// nothing from a section of unknown version, nothing before a header.
TEST(InstallRecord, DamagedRecordsListOnlyTheirReadableLines) {
  const std::string head = kInstallRecordHeader;
  const ReadCase cases[] = {
      {"empty file", "", RecordStatus::kEmpty, {}},
      {"no header", "F C:\\App\\a\r\n", RecordStatus::kEmpty, {}},
      {"not a record", "MZ\x90\0\x03\0\0\0garbage\n", RecordStatus::kEmpty, {}},
      {"cut in the last line", head + "F C:\\App\\a\r\nF C:\\App\\b", RecordStatus::kDamaged, {{'F', "C:\\App\\a"}}},
      {"cut in the header", "SETUPKIT-INSTALL-REC", RecordStatus::kEmpty, {}},
      {"unknown tag", head + "X C:\\\r\nF C:\\App\\a\r\n", RecordStatus::kDamaged, {{'F', "C:\\App\\a"}}},
      {"no space", head + "FC:\\App\\a\r\n", RecordStatus::kDamaged, {}},
      {"tag only", head + "F \r\n", RecordStatus::kDamaged, {}},
      {"control byte", head + "F C:\\A\x01pp\r\n", RecordStatus::kDamaged, {}},
      {"lines before the header", "F C:\\x\r\n" + head + "F C:\\App\\a\r\n", RecordStatus::kDamaged,
       {{'F', "C:\\App\\a"}}},
      {"unknown version section", head + "F C:\\App\\a\r\nSETUPKIT-INSTALL-RECORD 2\r\nF C:\\App\\b\r\n" + head +
                                      "F C:\\App\\c\r\n",
       RecordStatus::kDamaged, {{'F', "C:\\App\\a"}, {'F', "C:\\App\\c"}}},
      {"two installations, LF only", head + "F C:\\App\\a\n" + head + "D C:\\App\n", RecordStatus::kOk,
       {{'F', "C:\\App\\a"}, {'D', "C:\\App"}}},
  };
  ExpectReads(cases);
}

// The level-2 lines: what the installation found and left, the group folder
// the links went into, the sections it added to a settings file that was
// there. An S line must name both a path and a section.
TEST(InstallRecord, LevelTwoLinesAndTheirDamagedForms) {
  const std::string h = kInstallRecordHeader;
  const ReadCase cases[] = {
      {"all new tags",
       h + "g C:\\P\\G\r\nl C:\\D\\A.lnk\r\ni C:\\App\\Rur.ini\r\nS C:\\App\\Rur.ini|QUOTFONT\r\n",
       RecordStatus::kOk,
       {{'g', "C:\\P\\G"}, {'l', "C:\\D\\A.lnk"}, {'i', "C:\\App\\Rur.ini"}, {'S', "C:\\App\\Rur.ini|QUOTFONT"}}},
      {"S without a section", h + "S C:\\App\\Rur.ini|\r\nF C:\\App\\a\r\n", RecordStatus::kDamaged,
       {{'F', "C:\\App\\a"}}},
      {"S without a path", h + "S |QUOTFONT\r\n", RecordStatus::kDamaged, {}},
      {"S without a bar", h + "S C:\\App\\Rur.ini\r\n", RecordStatus::kDamaged, {}},
      {"a tag of a later level", h + "x C:\\App\\a\r\ng C:\\P\\G\r\n", RecordStatus::kDamaged, {{'g', "C:\\P\\G"}}},
      {"lower-case s is no tag", h + "s C:\\App\\Rur.ini|A\r\n", RecordStatus::kDamaged, {}},
      {"cut short", h + "l C:\\D\\A.lnk", RecordStatus::kDamaged, {}},
  };
  ExpectReads(cases);
  EXPECT_EQ(RecordTagLevel(RecordTag::kLink), 1);
  EXPECT_EQ(RecordTagLevel(RecordTag::kFolderExisted), 1);
  for (RecordTag t : {RecordTag::kRegistration, RecordTag::kProgramGroupFolder, RecordTag::kLinkExisted,
                      RecordTag::kSettingsExisted, RecordTag::kSettingsSection})
    EXPECT_EQ(RecordTagLevel(t), 2);
  EXPECT_FALSE(RecordTagCreated(RecordTag::kLinkExisted));
  EXPECT_FALSE(RecordTagCreated(RecordTag::kSettingsExisted));
}

// The level an uninstaller declares after its role marker, found in an image
// fed in pieces of any size.
TEST(InstallRecord, UninstallerRecordLevel) {
  struct Case {
    std::string image;
    int level;
  };
  const std::string pad(300, 's');  // many partial starts of the mark
  const Case cases[] = {
      {pad + "setupkit role: uninstaller; record level 2" + std::string(1, '\0') + pad, 2},
      {pad + "setupkit role: uninstaller; record level 17x", 17},
      {"setupkit role: uninstaller; record level 2", 2},  // the image ends with the number
      {pad + "setupkit role: uninstaller" + pad, 1},           // made before the declaration
      {pad + "setupkit role: uninstaller; record level x", 1},  // no number
      {"setupkit role: setupkit role: uninstaller; record level 3;", 3},
      // A copy of the mark without a number (a program that holds this
      // scanner) before the declaration itself.
      {pad + "setupkit role: uninstaller; record level " + std::string(1, '\0') + pad +
           "setupkit role: uninstaller; record level 2",
       2},
      {"", 1},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(c.image.substr(c.image.size() > 320 ? 300 : 0, 50) + " in pieces of " + std::to_string(piece));
      RecordLevelScan scan;
      const auto* p = reinterpret_cast<const uint8_t*>(c.image.data());
      for (size_t at = 0; at < c.image.size(); at += piece)
        scan.Feed(p + at, std::min(piece, c.image.size() - at));
      EXPECT_EQ(scan.Level(), c.level);
    }
  }
}

// One folder, however Windows lets it be spelt, gives one identifier; the
// trail byte of a double-byte character is never taken for a letter.
TEST(InstallRecord, InstallationIdFollowsTheFolderAsWindowsComparesIt) {
  auto id = [](const char* dir) {
    char out[9];
    InstallationId(dir, out);
    return std::string(out);
  };
  EXPECT_EQ(id("C:\\Program Files\\App").size(), 8u);
  EXPECT_EQ(id("C:\\Program Files\\App"), id("c:\\PROGRAM FILES\\app\\"));
  EXPECT_EQ(id("C:\\Program Files\\App"), id("C:/Program Files/App"));
  EXPECT_NE(id("C:\\Program Files\\App"), id("D:\\Program Files\\App"));
  EXPECT_NE(id("C:\\App1"), id("C:\\App2"));
  // 0x81 0x61 and 0x81 0x41 are two characters of code page 936.
  EXPECT_NE(id("C:\\\x81\x61"), id("C:\\\x81\x41"));
  EXPECT_EQ(id("C:\\\xCA\xBE\xC0\xFD"), id("c:\\\xCA\xBE\xC0\xFD"));
}

std::string WithoutSections(const std::string& ini, std::vector<std::string> names) {
  std::vector<const char*> p;
  std::vector<size_t> n;
  for (const std::string& s : names) p.push_back(s.c_str()), n.push_back(s.size());
  std::string out(ini.size(), '\0');
  const size_t size = RemoveIniSections(reinterpret_cast<const uint8_t*>(ini.data()), ini.size(), p.data(), n.data(),
                                        static_cast<int>(p.size()), reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Only the named sections go; the user's bytes stay exactly as they were.
TEST(InstallRecord, SettingsSectionsRemovedByName) {
  const std::vector<std::string> ours = {"GENERALTRADE", "QUOTFONT"};
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"user before", "[User]\r\na=1\r\n[GENERALTRADE]\r\nORDERBOARDTYPE=1\r\n[QUOTFONT]\r\nSTYLE=2\r\n",
       "[User]\r\na=1\r\n"},
      {"user after", "[GENERALTRADE]\r\nORDERBOARDTYPE=1\r\n[User]\r\n; note\r\nb = 2\r\n", "[User]\r\n; note\r\nb = 2\r\n"},
      {"user between", "[QUOTFONT]\r\nSTYLE=1\r\n[Mine]\r\nx=y\r\n[GENERALTRADE]\r\nO=1\r\n", "[Mine]\r\nx=y\r\n"},
      {"only ours", "[GENERALTRADE]\r\nO=1\r\n[QUOTFONT]\r\nS=1\r\n", ""},
      {"LF and no final line end", "top=1\n[quotfont]\nSTYLE=1\n[Keep]\nk=v", "top=1\n[Keep]\nk=v"},
      {"blanks and case in the header", "[Keep]\r\n  [ QuotFont ]  \r\nSTYLE=1\r\n", "[Keep]\r\n"},
      {"a name that only starts alike", "[QUOTFONTS]\r\nx=1\r\n[GENERALTRADE2]\r\n", "[QUOTFONTS]\r\nx=1\r\n[GENERALTRADE2]\r\n"},
      {"no header closes", "[QUOTFONT\r\nx=1\r\n", "[QUOTFONT\r\nx=1\r\n"},
      {"nothing of ours", "[A]\r\nb=1\r\n\r\n", "[A]\r\nb=1\r\n\r\n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithoutSections(c.in, ours), c.out);
  }
}

// Which settings files the setup program reads and writes as code page 936
// text: all but those whose byte-order mark names a Unicode form, which the
// system's profile functions read as such whatever its code page.
TEST(InstallRecord, SettingsFilesWithAByteOrderMarkNameTheirOwnForm) {
  const struct {
    std::string bytes;
    bool marked;
  } cases[] = {
      {"\xFF\xFE[\0A\0]\0", true},           // UTF-16 little-endian
      {"\xFE\xFF\0[\0A\0]", true},           // UTF-16 big-endian
      {"\xEF\xBB\xBF[A]\r\n", true},          // UTF-8
      {"\xFF\xFE", true},                      // the mark alone
      {"\xEF\xBB", false},                     // half a UTF-8 mark
      {"\xFF", false},
      {"", false},
      {"[A]\r\nk=v\r\n", false},
      {"\xC3\xFB\xB3\xC6=\xD5\xC5\xC8\xFD\r\n", false},  // 名称=张三 in code page 936
      {"\xFE\xFE[A]", false},                  // a code page 936 character, no mark
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(SettingsFileHasByteOrderMark(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
              c.marked);
  }
}

}  // namespace
}  // namespace setupkit
