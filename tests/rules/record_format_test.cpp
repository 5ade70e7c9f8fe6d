// The install record's line format: written lines read back as written, and
// what a damaged record still lists (never more than its readable lines).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rules/RecordFormat.h"

namespace setupkit {
namespace {

using Entries = std::vector<std::pair<char, std::string>>;

RecordStatus Parse(const std::string& text, Entries* out) {
  out->clear();
  return ParseInstallRecord(
      reinterpret_cast<const uint8_t*>(text.data()), text.size(),
      [](void* c, RecordTag tag, const char* p, size_t n) {
        static_cast<Entries*>(c)->push_back({static_cast<char>(tag), std::string(p, n)});
      },
      out);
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
  EXPECT_EQ(Parse(text, &e), RecordStatus::kOk);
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
  struct Case {
    const char* what;
    std::string text;
    RecordStatus status;
    Entries entries;
  } cases[] = {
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
  for (const Case& c : cases) {
    Entries e;
    EXPECT_EQ(Parse(c.text, &e), c.status) << c.what;
    EXPECT_EQ(e, c.entries) << c.what;
  }
}

}  // namespace
}  // namespace setupkit
