// What an installation puts on the install record, run against the recording
// platform (the record's line format itself: tests/rules).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakePlatform.h"
#include "engine/Engine.h"
#include "engine/PackageFile.h"
#include "rules/RecordFormat.h"
#include "rules/Trailer.h"
#include "package/Stream.h"
#include "package/Writer.h"
#include "tests/support/RecordEntries.h"

namespace setupkit {
namespace {

using test::FakePlatform;
using Entries = RecordEntries;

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
  // An uninstaller that reads the record's level-2 lines.
  s.uninstaller = Text("MZ setupkit role: uninstaller; record level 2");
  return s;
}

Entries Recorded(FakePlatform& fake) {
  Entries e;
  EXPECT_EQ(ParseRecordEntries(fake.Content("C:\\Tools\\App\\Install.rec"), &e), RecordStatus::kOk);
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
      {'g', programs + "\\Vendor\\Group"},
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
  // The program group's link of the same name is the first's: left as it is.
  EXPECT_TRUE(has('l', "C:\\Users\\u\\Start Menu\\Programs\\Vendor\\Group\\Main.lnk"));
}

// What was there before stays the user's: a link of a package's name is
// neither overwritten nor named in the trailer; of a settings file that was
// there, only the sections the installation adds are on record.
TEST(InstallRecord, WhatWasThereIsNotedAndLeftAlone) {
  FakePlatform fake;
  fake.AddDir("C:\\Tools");
  fake.AddDir("C:\\Tools\\App");
  fake.AddFile("C:\\Users\\u\\Desktop\\1.lnk", "the user's link");
  fake.AddFile("C:\\Tools\\App\\Rur.ini", "[QUOTFONT] STYLE=0\n[Mine] a=b\n");
  const InstallReport report = Install(Product("1"), fake);
  EXPECT_EQ(report.failedCount, 0);
  EXPECT_EQ(report.recordLevel, 2);
  EXPECT_EQ(fake.Content("C:\\Users\\u\\Desktop\\1.lnk"), "the user's link");
  const std::string uninstaller = fake.Content("C:\\Tools\\App\\\xD0\xB6\xD4\xD8.exe");
  EXPECT_EQ(uninstaller.find("Desktop\\1.lnk"), std::string::npos);  // no trailer slot names it
  InstallRequest request;
  request.installDir = "C:\\Tools\\App";
  request.recordLevel = report.recordLevel;
  char path[300];
  EXPECT_TRUE(WriteSettingsFile(request, fake, path, sizeof path));
  const Entries e = Recorded(fake);
  const Entries tail(e.end() - 4, e.end());
  const Entries want = {{'R', "Uninstall\\abc"},
                        {'i', "C:\\Tools\\App\\Rur.ini"},
                        {'S', "C:\\Tools\\App\\Rur.ini|GENERALTRADE"}};  // QUOTFONT was there
  EXPECT_EQ(Entries(tail.begin() + 1, tail.end()), want);
  bool kept = false;
  for (const auto& x : e) {
    EXPECT_NE(x, Entries::value_type('L', "C:\\Users\\u\\Desktop\\1.lnk"));
    EXPECT_NE(x, Entries::value_type('F', "C:\\Tools\\App\\Rur.ini"));
    kept = kept || x == Entries::value_type('l', "C:\\Users\\u\\Desktop\\1.lnk");
  }
  EXPECT_TRUE(kept);
}

// An uninstaller that declares no record level reads level 1 only: the
// record gets none of the later lines (it would call them damage), and a
// settings file that was there is not put on record at all (kept whole).
TEST(InstallRecord, AnOlderUninstallerGetsARecordItReads) {
  FakePlatform fake;
  fake.AddDir("C:\\Tools");
  fake.AddDir("C:\\Tools\\App");
  fake.AddFile("C:\\Tools\\App\\Rur.ini", "[Mine] a=b\n");
  fake.AddFile("C:\\Users\\u\\Desktop\\1.lnk", "the user's link");
  PackageSource s = Product("1");
  s.uninstaller = Text("MZ setupkit role: uninstaller");
  const InstallReport report = Install(s, fake);
  EXPECT_EQ(report.recordLevel, 1);
  InstallRequest request;
  request.installDir = "C:\\Tools\\App";
  request.recordLevel = report.recordLevel;
  char path[300];
  EXPECT_TRUE(WriteSettingsFile(request, fake, path, sizeof path));
  for (const auto& x : Recorded(fake)) {
    EXPECT_EQ(RecordTagLevel(static_cast<RecordTag>(x.first)), 1) << x.first << " " << x.second;
    EXPECT_NE(x.second, "C:\\Tools\\App\\Rur.ini");
  }
  EXPECT_EQ(fake.Content("C:\\Users\\u\\Desktop\\1.lnk"), "the user's link");
}

// An uninstaller program image a trailer can be found behind: headers up to
// 0x200, one section of 0x200 bytes holding the role marker.
Bytes UninstallerImage() {
  Bytes b(0x400, 0);
  auto u16 = [&](size_t at, uint16_t v) { b[at] = v & 0xFF, b[at + 1] = v >> 8; };
  auto u32 = [&](size_t at, uint32_t v) { u16(at, v & 0xFFFF), u16(at + 2, v >> 16); };
  b[0] = 'M', b[1] = 'Z';
  u32(0x3C, 0x80);
  std::memcpy(&b[0x80], "PE\0\0", 4);
  u16(0x84 + 2, 1);     // one section
  u16(0x84 + 16, 224);  // PE32 optional header
  u16(0x98, 0x10B);
  u32(0x98 + 60, 0x200);  // size of headers
  u32(0x98 + 92, 16);
  u32(0x98 + 224 + 16, 0x200);  // the section's raw size and offset
  u32(0x98 + 224 + 20, 0x200);
  const char marker[] = "setupkit role: uninstaller; record level 2";
  std::memcpy(&b[0x200], marker, sizeof marker);
  return b;
}

// An upgrade into the same folder finds the links the earlier installation
// made (its record's L line and its uninstaller's trailer both name them):
// they are made anew and named in the new trailer, so that uninstalling the
// upgrade removes them; one that the upgrade no longer makes is named after
// the package's own slots, from upgrade to upgrade. A user's own link of a
// package's name stays as it was, also when a line added to the record
// claims it.
TEST(InstallRecord, AnUpgradeTakesOverTheLinksTheEarlierInstallationMade) {
  const std::string desktop = "C:\\Users\\u\\Desktop\\", group = "C:\\Users\\u\\Start Menu\\Programs\\Vendor\\";
  const std::string uninstaller = "C:\\Tools\\App\\\xD0\xB6\xD4\xD8.exe";
  PackageSource s = Product("1");
  s.shortcutGroupName = "Vendor";
  s.shortcuts = {{"App.lnk", "main.exe", "", kDesktop},
                 {"User.lnk", "main.exe", "", kDesktop},
                 {"Main.lnk", "main.exe", "", kProgramGroup}};
  s.uninstaller = UninstallerImage();
  FakePlatform fake;
  fake.AddDir("C:\\Tools");
  fake.AddFile(desktop + "User.lnk", "the user's link");
  PackageSource v1 = s;
  v1.shortcuts.push_back({"Old.lnk", "main.exe", "", kDesktop});  // gone from version 2
  EXPECT_EQ(Install(v1, fake).failedCount, 0);
  fake.links.clear();
  // Claimed by a line added to the record: the trailer does not agree.
  const std::string claim = "L " + desktop + "User.lnk\r\n";
  fake.AppendToFile("C:\\Tools\\App\\Install.rec", claim.data(), static_cast<uint32_t>(claim.size()));
  s.version = "2";
  EXPECT_EQ(Install(s, fake).failedCount, 0);

  std::vector<std::string> made;
  for (const auto& l : fake.links) made.push_back(l.link);
  EXPECT_EQ(made, (std::vector<std::string>{desktop + "App.lnk", group + "Main.lnk"}));
  EXPECT_EQ(fake.Content(desktop + "User.lnk"), "the user's link");
  const std::string& exe = fake.Content(uninstaller);
  TrailerFields t;
  ASSERT_EQ(ReadUninstallTrailer(reinterpret_cast<const uint8_t*>(exe.data()), exe.size(), t), TrailerStatus::kOk);
  EXPECT_STREQ(t.version, "2");
  ASSERT_EQ(t.linkCount, 4);
  EXPECT_EQ(std::string(t.links[0]), desktop + "App.lnk");
  EXPECT_STREQ(t.links[1], "");  // the user's: kept, not named
  EXPECT_EQ(std::string(t.links[2]), group + "Main.lnk");
  EXPECT_EQ(std::string(t.links[3]), desktop + "Old.lnk");  // version 1's, taken over
  EXPECT_EQ(fake.Content(desktop + "Old.lnk"), "lnk");      // ... and left as it is
  // A third run (version 2 again) still names version 1's link.
  s.version = "3";
  EXPECT_EQ(Install(s, fake).failedCount, 0);
  const std::string& exe3 = fake.Content(uninstaller);
  ASSERT_EQ(ReadUninstallTrailer(reinterpret_cast<const uint8_t*>(exe3.data()), exe3.size(), t), TrailerStatus::kOk);
  ASSERT_EQ(t.linkCount, 4);
  EXPECT_EQ(std::string(t.links[3]), desktop + "Old.lnk");
  // Each run's lines: each made the two links, each found the user's (the
  // one L line for it is the claim).
  const Entries e = Recorded(fake);
  auto count = [&](char tag, const std::string& p) { return std::count(e.begin(), e.end(), Entries::value_type(tag, p)); };
  EXPECT_EQ(count('L', desktop + "App.lnk"), 3);
  EXPECT_EQ(count('L', group + "Main.lnk"), 3);
  EXPECT_EQ(count('l', desktop + "User.lnk"), 3);
  EXPECT_EQ(count('L', desktop + "User.lnk"), 1);
}

}  // namespace
}  // namespace setupkit
