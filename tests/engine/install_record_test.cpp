// The install record: its line format read back, what a damaged record still
// lists (never more than its readable lines), and what an installation puts
// on record, run against the recording platform.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakePlatform.h"
#include "engine/Engine.h"
#include "engine/PackageFile.h"
#include "engine/RecordFormat.h"
#include "package/Stream.h"
#include "package/Writer.h"

namespace setupkit {
namespace {

using test::FakePlatform;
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

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct PackageDeleter {
  void operator()(SetupPackage* p) const { DeleteSetupPackage(p); }
};

InstallReport Install(const PackageSource& s, FakePlatform& fake) {
  const Bytes exe = WritePackage(s);
  std::unique_ptr<SetupPackage, PackageDeleter> pkg(NewSetupPackage());
  MemoryInputStream in(exe.data(), exe.size());
  LoadVerdict v;
  pkg->ReadPackage(in, &v);
  EXPECT_TRUE(v.ok) << v.reason;
  MemoryInputStream run(exe.data(), exe.size());
  InstallRequest request;
  request.package = pkg.get();
  request.stream = &run;
  InstallReport report;
  RunInstall(request, fake, &report);
  return report;
}

PackageSource Product(const std::string& version) {
  const StoredTime t{2021, 1, 5, 1, 2, 3, 4, 0};
  PackageSource s;
  s.productName = "abc";
  s.version = version;
  s.installDir = "C:\\Tools\\App";
  s.groups = {{"", {{"main.exe", t, t, t, Text("MZ")}, {"mine.txt", t, t, t, Text("ours")}}},
              {"data\\deep", {{"d.bin", t, t, t, Text("d")}}}};
  s.shortcutGroupName = "Vendor\\Group";
  s.shortcuts = {{version + ".lnk", "main.exe", "", kDesktop}, {"Main.lnk", "main.exe", "", kProgramGroup}};
  s.copyRules = {{"main.exe", "copy.exe", ""}};
  s.uninstaller = Text("MZ uninstaller");
  return s;
}

Entries Recorded(FakePlatform& fake) {
  Entries e;
  EXPECT_EQ(Parse(fake.Content("C:\\Tools\\App\\Install.rec"), &e), RecordStatus::kOk);
  return e;
}

TEST(InstallRecord, AnInstallationRecordsWhatItMadeAndWhatWasThere) {
  FakePlatform fake;
  fake.AddDir("C:\\Tools");
  fake.AddFile("C:\\Tools\\keep.txt");
  const InstallReport report = Install(Product("1"), fake);
  EXPECT_EQ(report.failedCount, 0) << report.first[0].path << ": " << report.first[0].what;
  const std::string programs = "C:\\Users\\u\\Start Menu\\Programs";
  const Entries want = {
      {'D', "C:\\Tools\\App"},  // C:\Tools was there: not on record
      {'F', "C:\\Tools\\App\\main.exe"},
      {'F', "C:\\Tools\\App\\mine.txt"},
      {'D', "C:\\Tools\\App\\data"},
      {'D', "C:\\Tools\\App\\data\\deep"},
      {'F', "C:\\Tools\\App\\data\\deep\\d.bin"},
      {'G', programs + "\\Vendor"},
      {'G', programs + "\\Vendor\\Group"},
      {'L', "C:\\Users\\u\\Desktop\\1.lnk"},
      {'L', programs + "\\Vendor\\Group\\Main.lnk"},
      {'C', "C:\\Tools\\App\\copy.exe"},
      {'F', "C:\\Tools\\App\\\xD0\xB6\xD4\xD8.exe"},
      {'R', "Uninstall\\abc"},
  };
  EXPECT_EQ(Recorded(fake), want);
  // Each entry reached the file on its own, as it happened.
  EXPECT_GE(fake.Calls("append C:\\Tools\\App\\Install.rec").size(), want.size() - 2);
  EXPECT_LT(fake.IndexOf("append C:\\Tools\\App\\Install.rec"), fake.IndexOf("open C:\\Tools\\App\\mine.txt"));
}

// The settings file, written after the run (the wizard's Finish), and the
// registration go on the record, so that uninstalling removes them because
// the record says so. The settings file adds no header of its own.
TEST(InstallRecord, TheSettingsFileAndTheRegistrationAreOnRecord) {
  FakePlatform fake;
  fake.AddDir("C:\\Tools");
  Install(Product("1"), fake);
  InstallRequest request;
  request.installDir = "C:\\Tools\\App";
  request.choices.orderBoard = 1;
  request.choices.font = 2;
  char path[300];
  EXPECT_TRUE(WriteSettingsFile(request, fake, path, sizeof path));
  EXPECT_STREQ(path, "C:\\Tools\\App\\Rur.ini");
  EXPECT_EQ(fake.Content(path), "[GENERALTRADE] ORDERBOARDTYPE=1\n[QUOTFONT] STYLE=2\n");
  const Entries e = Recorded(fake);
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[e.size() - 2], Entries::value_type('R', "Uninstall\\abc"));
  EXPECT_EQ(e.back(), Entries::value_type('F', "C:\\Tools\\App\\Rur.ini"));
  const std::string& record = fake.Content("C:\\Tools\\App\\Install.rec");
  EXPECT_EQ(record.find(kInstallRecordHeader, 1), std::string::npos);

  // An entry that was not made, or a file that was not written, is not on
  // record.
  FakePlatform failing;
  failing.AddDir("C:\\Tools");
  failing.registrationFails = true;
  failing.profileFails = true;
  Install(Product("1"), failing);
  EXPECT_FALSE(WriteSettingsFile(request, failing, path, sizeof path));
  for (const auto& entry : Recorded(failing)) {
    EXPECT_NE(entry.first, 'R');
    EXPECT_NE(entry.second, "C:\\Tools\\App\\Rur.ini");
  }
}

TEST(InstallRecord, AnInstallationOverAnotherAddsToItsRecord) {
  FakePlatform fake;
  fake.AddDir("C:\\Tools");
  fake.AddDir("C:\\Tools\\App");
  fake.AddFile("C:\\Tools\\App\\mine.txt", "the user's");
  Install(Product("1"), fake);
  Install(Product("2"), fake);
  Entries e = Recorded(fake);
  auto has = [&](char tag, const std::string& p) {
    for (auto& x : e)
      if (x.first == tag && x.second == p) return true;
    return false;
  };
  EXPECT_TRUE(has('d', "C:\\Tools\\App"));
  EXPECT_FALSE(has('D', "C:\\Tools\\App"));
  EXPECT_TRUE(has('f', "C:\\Tools\\App\\mine.txt"));  // never 'F': the user's name
  EXPECT_FALSE(has('F', "C:\\Tools\\App\\mine.txt"));
  EXPECT_TRUE(has('F', "C:\\Tools\\App\\main.exe"));    // made by the first
  EXPECT_TRUE(has('f', "C:\\Tools\\App\\main.exe"));    // found by the second
  EXPECT_TRUE(has('L', "C:\\Users\\u\\Desktop\\1.lnk"));  // both links stay listed
  EXPECT_TRUE(has('L', "C:\\Users\\u\\Desktop\\2.lnk"));
}

}  // namespace
}  // namespace setupkit
