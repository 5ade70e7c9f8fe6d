// The engine's order of steps, paths, progress, trailer and removals, run
// against the recording platform.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "engine/Engine.h"
#include "engine/PackageFile.h"
#include "engine/Paths.h"
#include "package/Stream.h"
#include "package/Writer.h"

namespace setupkit {
namespace {

using test::FakePlatform;

// Builds a package in memory, loads it back and runs the installation against a platform that
// records its calls and keeps its files in memory. The path is the same in most tests: a
// PackageSource, usually Basic() with a few fields changed, goes through Installed, which writes
// and loads it, and its Run gives RunInstall a new stream over the same bytes. Checks then read
// the report, the fake's call log and the files the fake holds. The loaded package and the bytes
// can both be altered between loading and running, which is how damaged data and odd sizes are
// staged. The last part of the tests calls the path, deletion, name-check and report functions
// directly as well.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Fixed numbers except for the two arguments: y sets apart the three times of one file, s sets
// apart the files, so a time given to the wrong file or the wrong slot is seen as a difference.
StoredTime Time(uint16_t y, uint16_t s) { return StoredTime{y, 4, 1, 5, 6, 7, s, 321}; }

// The three times lie in 2023, 2022 and 2021, so a mix-up of them fails the byte comparison in
// ExtractsFilesWithTheirStoredTimes. Files made without k share the same times, which is enough
// where a test looks at names or content.
SourceFile File(const std::string& name, const std::string& content, uint16_t k = 0) {
  return SourceFile{name, Time(2023, k), Time(2022, k), Time(2021, k), Text(content)};
}

// The package comes from NewSetupPackage, so it has to go back through DeleteSetupPackage; the
// default deleter of unique_ptr would call plain delete instead.
struct PackageDeleter {
  void operator()(SetupPackage* p) const { DeleteSetupPackage(p); }
};

// A package written with the package writer and loaded with the loader.
class Installed {
 public:
  // exe_ is declared before pkg_ and so is filled first. The package is then loaded from those
  // bytes in the body, through a stream that lives only as long as the constructor.
  explicit Installed(const PackageSource& s) : exe_(WritePackage(s)), pkg_(NewSetupPackage()) {
    MemoryInputStream in(exe_.data(), exe_.size());
    LoadVerdict v;
    pkg_->ReadPackage(in, &v);
    // A constructor cannot use ASSERT, so a failed load is reported and the test goes on. The
    // bad-name tests also come through here: the loader has to accept such names, since refusing
    // them is the work of FindNameProblem and RunInstall.
    EXPECT_TRUE(v.ok) << v.reason;
  }
  SetupPackage& pkg() { return *pkg_; }
  // The request of an installation of this package, its progress going to
  // the fake; the caller may change it before Run.
  InstallRequest Request(FakePlatform& fake, MemoryInputStream& in) {
    InstallRequest request;
    // The request holds bare pointers to the package, the stream and the fake. The three must
    // outlive it, which is why the caller owns the stream and passes it in.
    request.package = pkg_.get();
    request.stream = &in;
    request.progress = FakePlatform::Progress;
    request.progressContext = &fake;
    return request;
  }
  // One Installed can run several times, as each call opens a new stream at the start of exe_ and
  // fills a new report. Changes made through pkg() or bytes() since loading take effect here.
  InstallReport Run(FakePlatform& fake, const InstallOptions& options = {}) {
    MemoryInputStream in(exe_.data(), exe_.size());
    InstallRequest request = Request(fake, in);
    request.options = options;
    InstallReport report;
    // The return value is 1 for runs that stop early too, such as a refused package; what went
    // wrong is told by the report alone.
    EXPECT_EQ(RunInstall(request, fake, &report), 1);
    return report;
  }
  // Writable, so a test can damage file data after the package was loaded. The entries, with their
  // offsets and sizes, are already in pkg_ by then and have to be changed there.
  Bytes& bytes() { return exe_; }

 private:
  Bytes exe_;
  std::unique_ptr<SetupPackage, PackageDeleter> pkg_;
};

// The package the tests vary. Several tests reach into it by index: groups[0].files[0] is
// main.exe, groups[0].files[1] is a.ini and groups[1].files[0] is d.bin, the last file extracted.
// Changing the order or number of entries here means going through those tests and through the
// counts they expect (three files, three links, four trailer slots).
PackageSource Basic() {
  PackageSource s;
  s.productName = "abc";
  s.version = "1.2";
  s.installDir = "C:\\App";
  // The three groups cover the installation directory itself, a folder two levels down whose
  // parent has no group, and a group without files. d.bin has 70000 bytes, so its content check
  // covers a file longer than 65536.
  s.groups = {{"", {File("main.exe", "MZ main", 1), File("a.ini", "a=1", 2)}},
              {"data\\deep", {File("d.bin", std::string(70000, 'd'), 3)}},
              {"none", {}}};
  s.shortcutGroupName = "Group";
  // The fields are link name, target, icon and location. An empty target stands for the
  // uninstaller and an empty icon for the target. Location 5 is neither the desktop nor the
  // program group: that entry makes no link but keeps its slot in the trailer.
  s.shortcuts = {{"Main.lnk", "main.exe", "", kDesktop},
                 {"Skipped.lnk", "x", "y", 5},
                 {"Uninstall.lnk", "", "", kProgramGroup},
                 {"Deep.lnk", "data\\deep\\d.bin", "main.exe", kProgramGroup}};
  // The third field is the variant a rule belongs to. In these packages the empty one applies and
  // "pro" does not, so b.ini is made and c.ini is not.
  s.copyRules = {{"a.ini", "b.ini", ""}, {"a.ini", "c.ini", "pro"}};
  // Names the folder of the empty group, which the run has made itself shortly before; that is why
  // it may be removed even in a folder no earlier installation used.
  s.removePaths = {"none"};
  // 20 bytes long. The trailer follows directly, so its first byte is at offset 20, which the
  // trailer test relies on.
  s.uninstaller = Text("MZ uninstaller image");
  return s;
}

// A string in the form the trailer uses: its length in four bytes, low byte first, then the
// characters without a closing zero. "1.2" gives 03 00 00 00 31 2E 32, and an empty string gives
// four zero bytes.
Bytes Counted(const std::string& s) {
  Bytes b;
  AppendCountedString(b, s);
  return b;
}

TEST(RunInstall, PerformsTheStepsInTheirFixedOrder) {
  Installed inst(Basic());
  FakePlatform fake;
  const InstallReport report = inst.Run(fake);
  // The text after << is evaluated only when the check fails, so first[0] is read only when there
  // is a failure to show.
  EXPECT_EQ(report.failedCount, 0) << report.first[0].path << ": " << report.first[0].what;
  EXPECT_EQ(report.filesWritten, 3);

  // The "times" call is the last one made for a file, so this marks the end of extraction and not
  // just the opening of the last file.
  const size_t lastFile = fake.IndexOf("times C:\\App\\data\\deep\\d.bin");
  const size_t group = fake.IndexOf("mkdir C:\\Users\\u\\Start Menu\\Programs\\Group");
  const size_t firstLink = fake.IndexOf("link C:\\Users\\u\\Desktop\\Main.lnk");
  const size_t lastLink = fake.IndexOf("link C:\\Users\\u\\Start Menu\\Programs\\Group\\Deep.lnk");
  const size_t copy = fake.IndexOf("copy C:\\App\\a.ini > C:\\App\\b.ini");
  const size_t removal = fake.IndexOf("rmdir C:\\App\\none");
  const size_t uninstaller = fake.IndexOf("open C:\\App\\\xD0\xB6\xD4\xD8.exe");
  // IndexOf gives npos for a call that was not made, and npos is the largest size_t: as the right
  // side of EXPECT_LT it would let a missing step pass. The indices are therefore checked before
  // they are compared.
  for (size_t i : {lastFile, group, firstLink, lastLink, copy, removal, uninstaller}) ASSERT_NE(i, std::string::npos);
  EXPECT_LT(lastFile, group);
  EXPECT_LT(group, firstLink);
  EXPECT_LT(lastLink, copy);
  EXPECT_LT(copy, removal);
  EXPECT_LT(removal, uninstaller);
  // Progress only during extraction, once per file.
  EXPECT_EQ(fake.progress.size(), 3u);
  // The log holds progress among the platform calls, so its place can be compared: the bar is at
  // 100 before the first step after extraction begins.
  EXPECT_LT(fake.IndexOf("progress 100"), group);
}

// The observer a log follows: one call per step as it ends, in the order
// of the steps, with the reason of each failure.
TEST(RunInstall, TellsTheObserverOfEveryStepWithItsResult) {
  PackageSource s = Basic();
  // The failing rule stands first, so the list below also shows that the rule after it is still
  // applied and reported.
  s.copyRules = {{"missing.ini", "x.ini", ""}, {"a.ini", "b.ini", ""}};
  Installed inst(s);
  FakePlatform fake;
  std::vector<std::string> steps;
  // The lambda captures nothing; the list it fills arrives through the context pointer, which has
  // to be set to &steps beside the observer.
  auto observe = [](void* context, InstallStep step, const char* path, const char* failure) {
    // Indexed by the number of the InstallStep, so the names must stand in the order of its
    // enumerators. A step added in the middle of the enum shifts the names here.
    static const char* const kNames[] = {"directory", "file",   "group", "link",  "copy",
                                         "removal",   "uninstaller", "record", "names", "registration"};
    auto* out = static_cast<std::vector<std::string>*>(context);
    // A null failure means that the step succeeded.
    out->push_back(std::string(kNames[static_cast<int>(step)]) + " " + path + (failure ? " FAILED" : " ok"));
  };
  // Run sets no observer, so the request is put together here. The stream stays a local variable
  // that lives past RunInstall.
  MemoryInputStream in(inst.bytes().data(), inst.bytes().size());
  InstallRequest request = inst.Request(fake, in);
  request.observer = observe;
  request.observerContext = &steps;
  InstallReport report;
  RunInstall(request, fake, &report);
  // What the list shows beyond the order: a group is reported before its files, the empty group
  // too; the shortcut with location 5 does not appear; a copy is named by its destination; and the
  // registration comes before the record.
  const std::vector<std::string> expected = {
      "directory C:\\App ok",
      "file C:\\App\\main.exe ok",
      "file C:\\App\\a.ini ok",
      "directory C:\\App\\data\\deep ok",
      "file C:\\App\\data\\deep\\d.bin ok",
      "directory C:\\App\\none ok",
      "group C:\\Users\\u\\Start Menu\\Programs\\Group ok",
      "link C:\\Users\\u\\Desktop\\Main.lnk ok",
      "link C:\\Users\\u\\Start Menu\\Programs\\Group\\Uninstall.lnk ok",
      "link C:\\Users\\u\\Start Menu\\Programs\\Group\\Deep.lnk ok",
      "copy C:\\App\\x.ini FAILED",
      "copy C:\\App\\b.ini ok",
      "removal C:\\App\\none ok",
      "uninstaller C:\\App\\\xD0\xB6\xD4\xD8.exe ok",
      "registration abc ok",
      "record C:\\App\\Install.rec ok",
  };
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(report.failedCount, 1);
  // The observer was given the destination x.ini, while the reason names the source that is
  // missing. With a single failure in the run, last is that failure.
  EXPECT_NE(std::string(report.last.what).find("missing.ini"), std::string::npos) << report.last.what;
}

// Every step the log shows as failed counts in the report, which decides the
// exit code: a folder without files and a program group that cannot be made
// (a file of their names stands there) among them.
TEST(RunInstall, EveryStepShownAsFailedCountsAsAFailure) {
  Installed inst(Basic());
  FakePlatform fake;
  fake.AddDir("C:\\App");
  // A file of the same name keeps the folder from being made. The later removal of "none" adds no
  // failure, as an entry that names a file leaves it alone.
  fake.AddFile("C:\\App\\none", "a file where the empty group's folder goes");
  fake.AddFile("C:\\Users\\u\\Start Menu\\Programs\\Group", "a file where the program group goes");
  std::vector<std::string> failed;
  MemoryInputStream in(inst.bytes().data(), inst.bytes().size());
  InstallRequest request = inst.Request(fake, in);
  request.observer = [](void* context, InstallStep, const char* path, const char* failure) {
    if (failure) static_cast<std::vector<std::string>*>(context)->push_back(path);
  };
  request.observerContext = &failed;
  InstallReport report;
  RunInstall(request, fake, &report);
  const std::string group = "C:\\Users\\u\\Start Menu\\Programs\\Group";
  // The two links into the group fail along with the group itself. The desktop link does not
  // depend on that folder and is made, so four steps fail.
  EXPECT_EQ(failed, (std::vector<std::string>{"C:\\App\\none", group, group + "\\Uninstall.lnk", group + "\\Deep.lnk"}));
  EXPECT_EQ(report.failedCount, static_cast<int32_t>(failed.size()));
}

// Compares content and times with the loaded package, and the order of the calls with what a real
// file system needs: a write after the times were set would change them again.
TEST(RunInstall, ExtractsFilesWithTheirStoredTimes) {
  Installed inst(Basic());
  FakePlatform fake;
  inst.Run(fake);
  EXPECT_EQ(fake.Content("C:\\App\\main.exe"), "MZ main");
  EXPECT_EQ(fake.Content("C:\\App\\data\\deep\\d.bin"), std::string(70000, 'd'));
  // at() is used so that a missing file ends the test; operator[] would add an empty node and hide
  // that the file is not there.
  const FakePlatform::Node& n = fake.fs.at("C:\\App\\a.ini");
  ASSERT_TRUE(n.timed);
  // The fake keeps the times in the order created, accessed, written. Since the years differ,
  // exchanging two of them in the engine would fail here.
  EXPECT_EQ(std::memcmp(&n.times[0], &inst.pkg().groups[0].files[1].created, sizeof(StoredTime)), 0);
  EXPECT_EQ(std::memcmp(&n.times[1], &inst.pkg().groups[0].files[1].accessed, sizeof(StoredTime)), 0);
  EXPECT_EQ(std::memcmp(&n.times[2], &inst.pkg().groups[0].files[1].written, sizeof(StoredTime)), 0);
  // The data is on disk before the times are set, and each file is closed
  // before the next opens: open, (write), times, in this order per file.
  EXPECT_LT(fake.IndexOf("open C:\\App\\a.ini"), fake.IndexOf("times C:\\App\\a.ini"));
  EXPECT_LT(fake.IndexOf("times C:\\App\\main.exe"), fake.IndexOf("open C:\\App\\a.ini"));
}

// Looks for the mkdir calls in the log and not for the folders at the end, because the removal
// entry of Basic() takes "none" away again in the same run.
TEST(RunInstall, CreatesEveryLevelOfEveryGroupDirectory) {
  Installed inst(Basic());
  FakePlatform fake;
  inst.Run(fake);
  // data\deep has no group for data: both levels are made, and the empty
  // group still gets its directory.
  for (const char* dir : {"C:", "C:\\App", "C:\\App\\data", "C:\\App\\data\\deep", "C:\\App\\none"})
    EXPECT_NE(fake.IndexOf(std::string("mkdir ") + dir), std::string::npos) << dir;
}

// A directory that already ends in a backslash gets another one: "C:\App\" and "main.exe" become
// "C:\App\\main.exe". The text is used as given in the open call and in the link's target, so the
// two spellings agree.
TEST(RunInstall, JoinsWithOneBackslashWithoutNormalising) {
  PackageSource s = Basic();
  s.installDir = "C:\\App\\";
  Installed inst(s);
  FakePlatform fake;
  fake.AddDir("C:\\App");
  inst.Run(fake);
  EXPECT_NE(fake.IndexOf("open C:\\App\\\\main.exe"), std::string::npos);
  // The desktop path comes from the platform's folder and not from installDir, so it has a single
  // backslash here.
  EXPECT_NE(fake.IndexOf("link C:\\Users\\u\\Desktop\\Main.lnk"), std::string::npos);
  ASSERT_FALSE(fake.links.empty());
  EXPECT_EQ(fake.links[0].target, "C:\\App\\\\main.exe");
}

// The path is cut at each backslash in turn and the whole path comes last, so a parent exists
// before its child is made. The drive "C:" is the first prefix and is asked for like a folder; a
// space does not end a component.
TEST(MakeDirectoryPath, CreatesEachPrefixThenThePath) {
  FakePlatform fake;
  EXPECT_TRUE(MakeDirectoryPath(fake, "C:\\a b\\c\\d"));
  EXPECT_EQ(fake.Calls("mkdir"),
            (std::vector<std::string>{"mkdir C:", "mkdir C:\\a b", "mkdir C:\\a b\\c", "mkdir C:\\a b\\c\\d"}));
}

TEST(MakeDirectoryPath, KeepsDoubleByteCharactersWhole) {
  // 嘰 is 0x87 0x5C: its second byte is not a separator.
  FakePlatform fake;
  EXPECT_TRUE(MakeDirectoryPath(fake, "C:\\\x87\x5C\\x"));
  // Splitting byte by byte would cut at the 0x5C inside the character and ask for a fourth folder,
  // named by the lone byte 0x87.
  EXPECT_EQ(fake.Calls("mkdir"), (std::vector<std::string>{"mkdir C:", "mkdir C:\\\x87\x5C", "mkdir C:\\\x87\x5C\\x"}));
  EXPECT_TRUE(fake.Has("C:\\\x87\x5C\\x"));
}

// The limit is 255 bytes: 3 for "C:\" and 252 letters just fit, one letter more does not. The
// length is checked before the first mkdir, so not even the prefix "C:" is asked for when the path
// is too long.
TEST(MakeDirectoryPath, RefusesAPathLongerThanItsBufferWhole) {
  FakePlatform fake;
  EXPECT_TRUE(MakeDirectoryPath(fake, ("C:\\" + std::string(252, 'x')).c_str()));  // 255 bytes
  // Emptied so that the check below sees the second call alone.
  fake.log.clear();
  EXPECT_FALSE(MakeDirectoryPath(fake, ("C:\\" + std::string(253, 'x')).c_str()));
  EXPECT_TRUE(fake.log.empty());
}

// With 243 bytes of directory and one backslash, 11 bytes are left below 255. "short.txt" gives
// 253 and fits; the name of 12 letters and the group "sub\dir\here", also 12, give 256 and do not.
// The uninstaller's name of 8 bytes gives 252, and "Install.rec" fills the limit exactly with 255.
TEST(RunInstall, CountsOverlongPathsAsFailedWithoutCuttingThem) {
  PackageSource s = Basic();
  s.installDir = "C:\\" + std::string(240, 'p');  // 243 bytes
  s.groups = {{"", {File("short.txt", "s"), File(std::string(12, 'n'), "too long")}},
              {"sub\\dir\\here", {File("f", "f")}}};
  s.shortcuts.clear();
  s.copyRules.clear();
  s.removePaths.clear();
  Installed inst(s);
  FakePlatform fake;
  const InstallReport report = inst.Run(fake);
  EXPECT_EQ(report.filesWritten, 1);
  EXPECT_EQ(report.failedCount, 3);  // the long name, the long group, its file
  // The run of letters searched for is shorter than the 12 of the name, so a path cut off to fit
  // would be found as well as the whole one.
  for (const std::string& call : fake.log) EXPECT_EQ(call.find("nnnnnnnnnnn"), std::string::npos) << call;
  EXPECT_EQ(fake.Calls("open").size(), 2u);  // short.txt and the uninstaller
  // Files that were not written still count towards the bar, or it would stop short of its end
  // here, where the last file is one of them.
  EXPECT_EQ(fake.progress.back(), 100);
}

// The percentage is done * 100 / total, rounded down, told after each file. In the second case
// 2147483632 of 2147483643 is 99.99 and shows as 99, so 100 appears only with the last byte. A
// total of 0 has no quotient and counts as finished.
TEST(RunInstall, ProgressRisesToExactly100WhateverTheTotal) {
  // The packed sizes of the files, and the value expected after each of them.
  struct Case {
    std::vector<int32_t> sizes;
    std::vector<int32_t> percents;
  };
  const Case cases[] = {
      {{50, 0, 50}, {50, 50, 100}},                                      // an empty file does not move the bar
      {{0x7FFFFFF0, 5, 6}, {99, 99, 100}},                               // done * 100 passes 32 bits
      {{0x3FFFFFFF, 0x3FFFFFFF, 1}, {49, 99, 100}},                      // the total itself nearly 2^31
      {{1, 0x7FFFFFFE}, {0, 100}},
      {{0, 0}, {100, 100}},                                              // nothing to unpack at all
  };
  for (const Case& c : cases) {
    Installed inst(Basic());
    SetupPackage& pkg = inst.pkg();
    // Leaves out the other two groups, so that the total is the sum of the sizes in the case.
    pkg.groupCount = 1;
    pkg.groups[0].fileCount = static_cast<int32_t>(c.sizes.size());
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      // The sizes are claims only: the bar is worked out from packedSize, so totals near 2^31 can
      // be tried without data of that length.
      pkg.groups[0].files[i].packedSize = c.sizes[i];
      pkg.groups[0].files[i].dataOffset = static_cast<int32_t>(inst.bytes().size());  // nothing there
      // A valid and different name for each entry, since a run refuses a package with a bad name
      // before it extracts anything.
      std::snprintf(pkg.groups[0].files[i].name, sizeof pkg.groups[0].files[i].name, "f%zu", i);
    }
    FakePlatform fake;
    // The report is not looked at: with no data at the offsets, files fail in these runs, and the
    // bar has to move all the same.
    inst.Run(fake);
    EXPECT_EQ(fake.progress, c.percents);
  }
}

// Two kinds of bad data with different reach. A block that does not decode spoils its own file,
// and the next one is read from its own offset. A read past the end leaves the stream failed, so
// whatever is read after it fails too.
TEST(RunInstall, ReportsDamagedAndShortStreamsAndGoesOn) {
  PackageSource s = Basic();
  Installed inst(s);
  SetupPackage& pkg = inst.pkg();
  // main.exe's stream: a packed block whose code starts with a match.
  Bytes& exe = inst.bytes();
  // The place of main.exe's data in the package bytes; overwriting it there changes what the run
  // reads but not the entry loaded from it.
  const int32_t at = pkg.groups[0].files[0].dataOffset;
  exe[at] = 7, exe[at + 1] = 0, exe[at + 2] = 1, exe[at + 3] = 0, exe[at + 4] = 0xFF;
  // d.bin, the last file, claims data past the end of the file. A stream
  // that came up short stays failed, so the uninstaller after it is short too.
  pkg.groups[1].files[0].dataOffset = static_cast<int32_t>(exe.size()) - 2;
  FakePlatform fake;
  const InstallReport report = inst.Run(fake);
  // main.exe, d.bin and the uninstaller. The shortcut to main.exe is still made and adds no
  // failure, although its target is gone.
  EXPECT_EQ(report.damagedCount, 3);
  EXPECT_EQ(report.failedCount, 3);
  // Only a.ini. The uninstaller is not part of this count, in sound runs either: a full run of
  // Basic() gives 3.
  EXPECT_EQ(report.filesWritten, 1);
  EXPECT_STREQ(report.first[0].path, "C:\\App\\main.exe");
  EXPECT_STREQ(report.first[1].path, "C:\\App\\data\\deep\\d.bin");
  EXPECT_EQ(fake.Content("C:\\App\\a.ini"), "a=1");  // the file after a damaged one is whole
  // What did not arrive whole is removed: no part passes for a file (nor
  // gets the stored times), and no broken uninstaller is left to run.
  EXPECT_FALSE(fake.Has("C:\\App\\main.exe"));
  EXPECT_FALSE(fake.Has("C:\\App\\data\\deep\\d.bin"));
  EXPECT_FALSE(fake.Has("C:\\App\\\xD0\xB6\xD4\xD8.exe"));
  EXPECT_EQ(fake.IndexOf("times C:\\App\\main.exe"), std::string::npos);
  EXPECT_EQ(fake.progress.back(), 100);
}

// An open that fails must change nothing: the old content stays, and the stored times are not put
// on a file the package did not write.
TEST(RunInstall, AFileThatCannotBeOpenedKeepsItsContentAndTimes) {
  Installed inst(Basic());
  FakePlatform fake;
  fake.AddDir("C:\\App");
  fake.AddFile("C:\\App\\a.ini", "mine");
  // Set before the run, so the fake refuses to open the file for writing.
  fake.fs["C:\\App\\a.ini"].readOnly = true;
  const InstallReport report = inst.Run(fake);
  EXPECT_EQ(fake.Content("C:\\App\\a.ini"), "mine");
  EXPECT_FALSE(fake.fs["C:\\App\\a.ini"].timed);
  EXPECT_EQ(fake.IndexOf("times C:\\App\\a.ini"), std::string::npos);
  EXPECT_EQ(report.filesWritten, 2);
  // Guards the reads of first[0] below; how many failures there are in all is not the point here.
  ASSERT_GE(report.failedCount, 1);
  EXPECT_STREQ(report.first[0].path, "C:\\App\\a.ini");
  EXPECT_NE(std::string(report.first[0].what).find("could not be opened"), std::string::npos);
}

// The old file is longer than the new one, 100 bytes against 7. If the file were opened without
// being emptied, 93 of the old bytes would remain after "MZ main".
TEST(RunInstall, AnExistingFileIsOverwritten) {
  Installed inst(Basic());
  FakePlatform fake;
  fake.AddDir("C:\\App");
  fake.AddFile("C:\\App\\main.exe", std::string(100, 'o'));
  inst.Run(fake);
  EXPECT_EQ(fake.Content("C:\\App\\main.exe"), "MZ main");
}

TEST(Shortcuts, LinkPathsTargetsIconsAndWorkingDirectories) {
  Installed inst(Basic());
  FakePlatform fake;
  inst.Run(fake);
  // Four entries but three links, as "Skipped.lnk" makes none. The indices below therefore count
  // links made and not entries: links[1] is the third entry.
  ASSERT_EQ(fake.links.size(), 3u);
  const std::string group = "C:\\Users\\u\\Start Menu\\Programs\\Group";
  EXPECT_EQ(fake.links[0].link, "C:\\Users\\u\\Desktop\\Main.lnk");
  EXPECT_EQ(fake.links[0].target, "C:\\App\\main.exe");
  EXPECT_EQ(fake.links[0].icon, "C:\\App\\main.exe");  // empty icon: the target
  // The working directory is the folder of the target, also for a target further down, as links[2]
  // shows.
  EXPECT_EQ(fake.links[0].workDir, "C:\\App");
  EXPECT_EQ(fake.links[1].link, group + "\\Uninstall.lnk");
  EXPECT_EQ(fake.links[1].target, "C:\\App\\\xD0\xB6\xD4\xD8.exe");  // empty target: the uninstaller
  EXPECT_EQ(fake.links[1].icon, fake.links[1].target);
  EXPECT_EQ(fake.links[2].workDir, "C:\\App\\data\\deep");
  EXPECT_EQ(fake.links[2].icon, "C:\\App\\main.exe");
  // The skipped entry asks for no folder: one lookup for the group, three
  // for the links made.
  EXPECT_EQ(fake.Calls("special").size(), 4u);
}

// The uninstaller file: the image, then the trailer, byte for byte.
Bytes ExpectedUninstaller(const std::string& image, const std::string& product, const std::string& version,
                          uint32_t count, const std::vector<std::string>& links, const std::string& group) {
  Bytes b = Text(image);
  for (const std::string& s : {product, version}) {
    const Bytes c = Counted(s);
    b.insert(b.end(), c.begin(), c.end());
  }
  // The count is written as given and not taken from links, so a test states both: four entries
  // need four strings, an empty one for an entry without a link.
  AppendU32(b, count);
  for (const std::string& l : links) {
    const Bytes c = Counted(l);
    b.insert(b.end(), c.begin(), c.end());
  }
  const Bytes c = Counted(group);
  b.insert(b.end(), c.begin(), c.end());
  return b;
}

// The shell folders an installation names in code page 936 (its trailer and
// record): a setup program refuses to install, before anything is written,
// when one of them has no form there.
TEST(Shortcuts, TheFoldersAnInstallationNames) {
  // Each case replaces the shortcuts of Basic() and leaves its group name. The desktop counts only
  // when a link is made on it; the answer comes from the package alone, without a run.
  const struct {
    const char* name;
    std::vector<SourceShortcut> links;
    bool desktop;
  } cases[] = {
      {"the desktop and the group", Basic().shortcuts, true},
      {"the program group only", {{"Uninstall.lnk", "", "", kProgramGroup}}, false},
      {"no links", {}, false},
      {"a location that makes no link", {{"x.lnk", "x", "", 5}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageSource s = Basic();
    s.shortcuts = c.links;
    Installed installed(s);
    EXPECT_EQ(NamesShellFolder(installed.pkg(), CSIDL_DESKTOP_CODE), c.desktop);
    // The trailer names the program group whatever the links are.
    EXPECT_TRUE(NamesShellFolder(installed.pkg(), CSIDL_PROGRAMS_CODE));
    // A location that makes no link names no folder, even in the last case, where a shortcut asks
    // for this very number.
    EXPECT_FALSE(NamesShellFolder(installed.pkg(), 5));
  }
}

// The uninstaller file is compared whole, so a changed order, a byte too many or a missing slot
// shows up wherever it is.
TEST(UninstallTrailer, WrittenAfterTheImageWithEmptySlotsForSkippedEntries) {
  Installed inst(Basic());
  FakePlatform fake;
  inst.Run(fake);
  const std::string group = "C:\\Users\\u\\Start Menu\\Programs\\Group";
  // The second string is the slot of "Skipped.lnk". It keeps the number of strings equal to the
  // number of entries, so a reader that goes by the count 4 finds the group after four strings.
  const Bytes expected = ExpectedUninstaller(
      "MZ uninstaller image", "abc", "1.2", 4,
      {"C:\\Users\\u\\Desktop\\Main.lnk", "", group + "\\Uninstall.lnk", group + "\\Deep.lnk"}, group);
  const std::string& got = fake.Content("C:\\App\\\xD0\xB6\xD4\xD8.exe");
  EXPECT_EQ(Bytes(got.begin(), got.end()), expected);
  // "abc" begins the trailer as 03 00 00 00 61 62 63.
  EXPECT_EQ(got.substr(20, 7), std::string("\x03\x00\x00\x00" "abc", 7));
}

// The group path is the Programs folder, a backslash and the name, joined even when the name is
// empty; that is why the expected path ends in a backslash.
TEST(UninstallTrailer, NoShortcutsAndAnEmptyGroupName) {
  PackageSource s = Basic();
  s.shortcuts.clear();
  s.shortcutGroupName.clear();
  Installed inst(s);
  FakePlatform fake;
  inst.Run(fake);
  // Count 0, then at once the Programs folder with one backslash.
  const Bytes expected =
      ExpectedUninstaller("MZ uninstaller image", "abc", "1.2", 0, {}, "C:\\Users\\u\\Start Menu\\Programs\\");
  const std::string& got = fake.Content("C:\\App\\\xD0\xB6\xD4\xD8.exe");
  EXPECT_EQ(Bytes(got.begin(), got.end()), expected);
}

TEST(Shortcuts, MissingFoldersAndOverlongLinksLeaveEmptySlotsAndAreReported) {
  {
    Installed inst(Basic());
    FakePlatform fake;
    // The fake now gives no shell folder. Without one there is no path to record, so the group
    // string is empty as well as the slots, but the uninstaller is still written with a complete
    // trailer.
    fake.specialFails = true;
    const InstallReport report = inst.Run(fake);
    EXPECT_TRUE(fake.links.empty());
    EXPECT_EQ(report.failedCount, 4);  // the group and the three links
    const Bytes expected = ExpectedUninstaller("MZ uninstaller image", "abc", "1.2", 4, {"", "", "", ""}, "");
    const std::string& got = fake.Content("C:\\App\\\xD0\xB6\xD4\xD8.exe");
    EXPECT_EQ(Bytes(got.begin(), got.end()), expected);
  }
  {
    PackageSource s = Basic();
    // 18 bytes for the desktop folder, a backslash and a name of 244 make 263. The link is given
    // up rather than cut, and the two links in the program group are made as usual.
    s.shortcuts[0].linkName = std::string(240, 'L') + ".lnk";  // the desktop folder + this > 255 bytes
    Installed inst(s);
    FakePlatform fake;
    const InstallReport report = inst.Run(fake);
    EXPECT_EQ(fake.links.size(), 2u);
    EXPECT_EQ(report.failedCount, 1);
    const std::string& got = fake.Content("C:\\App\\\xD0\xB6\xD4\xD8.exe");
    // The 15 bytes are the version with its length (7), the count 4 and a length of 0 for the
    // first slot, so the entry that did not fit is seen to hold its place ahead of the others.
    EXPECT_NE(got.find(std::string("\x03\x00\x00\x00" "1.2" "\x04\x00\x00\x00" "\x00\x00\x00\x00", 15)), std::string::npos);
  }
}

// The slot is filled from the link's path, not from the result of saving it, so the trailer names
// the three links although the fake reports each as not saved.
TEST(Shortcuts, ALinkThatIsNotSavedIsReportedAndStillRecorded) {
  Installed inst(Basic());
  FakePlatform fake;
  fake.shortcutFails = true;
  const InstallReport report = inst.Run(fake);
  EXPECT_EQ(report.failedCount, 3);
  const std::string& got = fake.Content("C:\\App\\\xD0\xB6\xD4\xD8.exe");
  EXPECT_NE(got.find("C:\\Users\\u\\Desktop\\Main.lnk"), std::string::npos);
}

// The planted b.ini shows that a copy replaces an existing file. The rule for "pro" is passed over
// without a call to the platform, and it is not a failure.
TEST(CopyRules, OnlyRulesOfTheSelectedVariantAreApplied) {
  Installed inst(Basic());
  FakePlatform fake;
  fake.AddDir("C:\\App");
  fake.AddFile("C:\\App\\b.ini", "old");
  inst.Run(fake);
  EXPECT_EQ(fake.Content("C:\\App\\b.ini"), "a=1");  // replaced
  EXPECT_FALSE(fake.Has("C:\\App\\c.ini"));
  EXPECT_EQ(fake.Calls("copy").size(), 1u);
}

TEST(CopyRules, AFailedCopyIsReportedAndTheRunGoesOn) {
  PackageSource s = Basic();
  // One rule without its source, one whose destination folder does not exist, and a good one last
  // to show that the others did not stop the step.
  s.copyRules = {{"missing.ini", "x.ini", ""}, {"a.ini", "no\\dir\\y.ini", ""}, {"a.ini", "z.ini", ""}};
  Installed inst(s);
  FakePlatform fake;
  const InstallReport report = inst.Run(fake);
  EXPECT_EQ(report.failedCount, 2);
  EXPECT_TRUE(fake.Has("C:\\App\\z.ini"));
  EXPECT_FALSE(fake.Has("C:\\App\\no"));  // a copy creates no directories
}

TEST(RemoveList, DeletesInsideAndRefusesWhatWouldLeaveTheDirectory) {
  struct Case {
    const char* entry;
    bool refused;
  };
  const Case cases[] = {
      {"tree", false},          {"tree\\sub", false},    {"", false},
      {"..", true},             {"..\\other", true},     {"tree\\..\\..\\other", true},
      {"tree/../../other", true}, {"...", true},         {".. ", true},
      {"\\other", true},        {"/other", true},        {"\\\\server\\share", true},
      {"C:\\other", true},      {"C:other", true},       {"tree:stream", true},
  };
  for (const Case& c : cases) {
    PackageSource s = Basic();
    // The copy rules and shortcuts go, so that the removal entry is what the counts depend on.
    s.copyRules.clear();
    s.shortcuts.clear();
    s.removePaths = {c.entry};
    Installed inst(s);
    FakePlatform fake;
    fake.AddDir("C:\\other");
    fake.AddFile("C:\\other\\precious", "p");
    fake.AddDir("C:\\App");
    fake.AddDir("C:\\App\\tree");
    fake.AddDir("C:\\App\\tree\\sub");
    fake.AddFile("C:\\App\\tree\\sub\\f", "f");
    const InstallReport report = inst.Run(fake);
    // The empty entry is not refused; it is accepted and has nothing to remove. For accepted
    // entries this test checks that C:\other is untouched, not what becomes of the tree.
    EXPECT_EQ(report.refusedCount, c.refused ? 1 : 0) << c.entry;
    EXPECT_TRUE(fake.Has("C:\\other\\precious")) << c.entry;
    if (c.refused) {
      // No folder was even listed, so the refusal came before the deletion started and not part of
      // the way through it.
      EXPECT_TRUE(fake.Calls("find").empty()) << c.entry;
      EXPECT_TRUE(fake.Has("C:\\App\\tree\\sub\\f")) << c.entry;
    }
  }
}

TEST(RemoveList, DeletesOnlyTheLastLevelOfAnEntry) {
  PackageSource s = Basic();
  // A folder one level down, a file and a name that does not exist. None of the three is a
  // failure: the last two simply leave nothing to do.
  s.removePaths = {"tree\\sub", "file.txt", "missing"};
  Installed inst(s);
  FakePlatform fake;
  fake.AddDir("C:\\App");
  // An upgrade: the tree is an earlier installation's, which the entry
  // removes (in a folder no installation used it would be the user's).
  fake.AddFile("C:\\App\\Install.rec");
  fake.AddDir("C:\\App\\tree");
  fake.AddDir("C:\\App\\tree\\sub");
  fake.AddDir("C:\\App\\tree\\sub\\deeper");
  fake.AddFile("C:\\App\\tree\\sub\\deeper\\f", "f");
  fake.AddFile("C:\\App\\tree\\keep", "k");
  fake.AddFile("C:\\App\\file.txt", "a file");
  const InstallReport report = inst.Run(fake);
  EXPECT_EQ(report.failedCount, 0);
  // Goes with everything below it, while its parent "tree" and the file beside it stay.
  EXPECT_FALSE(fake.Has("C:\\App\\tree\\sub"));
  EXPECT_TRUE(fake.Has("C:\\App\\tree\\keep"));
  EXPECT_TRUE(fake.Has("C:\\App\\file.txt"));  // an entry naming a file leaves it
}

// The text of the entry is sound, so the name check passes it; the link is found on disk when the
// removal comes to it. The entry is refused then, as what it names may lie outside the directory.
TEST(RemoveList, RefusesAnEntryThatRunsThroughALink) {
  PackageSource s = Basic();
  s.removePaths = {"junction\\data"};
  Installed inst(s);
  FakePlatform fake;
  fake.AddDir("C:\\App");
  fake.AddLink("C:\\App\\junction");
  const InstallReport report = inst.Run(fake);
  EXPECT_EQ(report.refusedCount, 1);
  // Nothing was listed through the link, and the link itself is still there.
  EXPECT_TRUE(fake.Calls("find").empty());
  EXPECT_TRUE(fake.Has("C:\\App\\junction"));
}

// In a folder no earlier installation used, an entry removes only what this
// run wrote below it; what was there before is the user's and stays, noted
// once per entry. An earlier installation's record makes the entries apply
// to everything, as they clean up its leftovers. What was removed is never
// on the record (the uninstaller would take a later file of that name).
TEST(RemoveList, InAFolderOfTheUsersRemovesOnlyWhatTheRunWrote) {
  // groups is added to those of Basic(), copies and removals replace its own, and plant is put on
  // disk before the run. gone and kept are looked for after it, and noted tells whether the entry
  // leaves a "kept" note.
  struct Case {
    const char* name;
    std::vector<SourceGroup> groups;
    std::vector<SourceCopyRule> copies;
    std::vector<std::string> removals;
    std::vector<std::string> plant;  // files, with their folders
    std::vector<std::string> gone, kept;
    bool noted;
  };
  // In the mixed tree own.txt, copy.exe and the folder new are the run's and go, while notes.txt
  // was planted and stays. readme.txt was planted too: the package writes over it, but it existed
  // before, so it stays as well and so does the folder mine.
  const std::vector<Case> cases = {
      {"the user's tree in a fresh folder", {}, {}, {"mine"},
       {"C:\\App\\mine\\notes.txt", "C:\\App\\mine\\sub\\x"}, {},
       {"C:\\App\\mine\\notes.txt", "C:\\App\\mine\\sub\\x"}, true},
      {"the run's own extracted folder, copied out of",
       {{"tmp", {File("setup.dat", "s")}}, {"tmp\\deep", {File("y", "y")}}}, {{"tmp\\setup.dat", "main.dat", ""}},
       {"tmp"}, {}, {"C:\\App\\tmp"}, {"C:\\App\\main.dat", "C:\\App\\a.ini"}, false},
      // A name whose second byte is '\\' is one character, not a level.
      {"the run's own folder of a double-byte name", {{"\xB1\x5C\\\x95\x5C", {File("z", "z")}}}, {},
       {"\xB1\x5C"}, {}, {"C:\\App\\\xB1\x5C"}, {}, false},
      {"an upgrade: the earlier installation's tree", {}, {}, {"mine"},
       {"C:\\App\\Install.rec", "C:\\App\\mine\\notes.txt"}, {"C:\\App\\mine"}, {}, false},
      {"an upgrade known by its uninstaller", {}, {}, {"mine"},
       {"C:\\App\\\xD0\xB6\xD4\xD8.exe", "C:\\App\\mine\\notes.txt"}, {"C:\\App\\mine"}, {}, false},
      {"a mixed tree", {{"mine", {File("own.txt", "o"), File("readme.txt", "ours")}}, {"mine\\new\\deeper", {File("n", "n")}}},
       {{"main.exe", "mine\\copy.exe", ""}}, {"mine"},
       {"C:\\App\\mine\\notes.txt", "C:\\App\\mine\\readme.txt"},
       {"C:\\App\\mine\\own.txt", "C:\\App\\mine\\new", "C:\\App\\mine\\copy.exe"},
       {"C:\\App\\mine\\notes.txt", "C:\\App\\mine\\readme.txt"}, true},
      {"an entry that is a link: there before the run", {}, {}, {"old"}, {}, {}, {"C:\\App\\old"}, true},
  };
  for (const Case& c : cases) {
    PackageSource s = Basic();
    s.shortcuts.clear();
    for (const SourceGroup& g : c.groups) s.groups.push_back(g);
    s.copyRules = c.copies;
    s.removePaths = c.removals;
    Installed inst(s);
    FakePlatform fake;
    fake.AddDir("C:\\App");
    for (const std::string& f : c.plant) {
      // "C:\App\" fills offsets 0 to 6, so the search starts behind it, and every further
      // backslash ends a folder to plant. "C:\App\mine\sub\x" has them at 11 and 15, which gives
      // C:\App\mine and C:\App\mine\sub; "C:\App\Install.rec" has none and needs no folder.
      for (size_t at = f.find('\\', 7); at != std::string::npos; at = f.find('\\', at + 1)) fake.AddDir(f.substr(0, at));
      fake.AddFile(f, "the user's");
    }
    // The plant list holds files, so the case with a link is set up here, known by the name of its
    // entry.
    if (c.removals[0] == "old") fake.AddLink("C:\\App\\old");
    std::vector<std::string> notes;
    MemoryInputStream in(inst.bytes().data(), inst.bytes().size());
    InstallRequest request = inst.Request(fake, in);
    // note is called with the same context as the observer; no observer is set here, so the list
    // belongs to note alone.
    request.observerContext = &notes;
    request.note = [](void* context, InstallStep step, const char* path, const char* what) {
      // Notes of other steps are passed over, so that the comparison below is about the removals.
      if (step == InstallStep::kRemoval) static_cast<std::vector<std::string>*>(context)->push_back(std::string(path) + " " + what);
    };
    InstallReport report;
    RunInstall(request, fake, &report);
    EXPECT_EQ(report.failedCount, 0) << c.name << ": " << report.first[0].path << ": " << report.first[0].what;
    const std::string record = fake.Content("C:\\App\\Install.rec");
    for (const std::string& p : c.gone) {
      EXPECT_FALSE(fake.Has(p)) << c.name << ": " << p;
      // A line of the record is a letter, a space, the path and CR LF. With the space and the line
      // end included the whole path has to match, so a longer path below it is not mistaken for
      // it.
      EXPECT_EQ(record.find(" " + p + "\r\n"), std::string::npos) << c.name << ": on record: " << p;
    }
    for (const std::string& p : c.kept) EXPECT_TRUE(fake.Has(p)) << c.name << ": " << p;
    const std::string entry = "C:\\App\\" + c.removals[0];
    // Exactly one note for an entry, however many files below it were kept: the first case keeps
    // two and is noted once. The cases have one entry each, so removals[0] is enough.
    EXPECT_EQ(notes, c.noted ? std::vector<std::string>{entry + " kept: it was there before this installation"}
                             : std::vector<std::string>{})
        << c.name;
    // The user's files keep their bytes; a file the package wrote over
    // stays, on record as one that was there.
    for (const std::string& p : c.plant) {
      // Leaves out the planted Install.rec and uninstaller, which a run writes anew, and
      // readme.txt, which the package overwrites.
      if (fake.Has(p) && p.find("\\mine\\") != std::string::npos && p.find("readme") == std::string::npos) {
        EXPECT_EQ(fake.Content(p), "the user's") << c.name;
      }
    }
    if (fake.Has("C:\\App\\mine\\readme.txt") && !c.groups.empty()) {
      // The small "f" marks a file that was there before the run; one the run created has a
      // capital "F", as in the test below.
      EXPECT_NE(record.find("f C:\\App\\mine\\readme.txt\r\n"), std::string::npos) << c.name;
    }
  }
}

// A folder the run made below an entry that cannot go (a file in it would
// not be removed) stays on record with that file, so the uninstaller takes
// both; the failure is reported, not noted as kept.
TEST(RemoveList, WhatOfTheRunsOwnCannotBeRemovedStaysOnRecord) {
  PackageSource s = Basic();
  s.shortcuts.clear();
  s.copyRules.clear();
  // Neither tmp nor tmp\sub exists before, so the run makes both folders as well as the two files,
  // and the entry "tmp" covers them all.
  s.groups.push_back({"tmp\\sub", {File("locked", "l"), File("free", "f")}});
  s.removePaths = {"tmp"};
  Installed inst(s);
  // The platform refuses to delete the one file, as a file in use would.
  struct Locking : FakePlatform {
    bool RemoveFile(const char* path) override {
      // The file is locked at the moment of deletion and not earlier: read-only from the start, it
      // could not have been extracted.
      if (std::string(path) == "C:\\App\\tmp\\sub\\locked") fs[path].readOnly = true;
      return FakePlatform::RemoveFile(path);
    }
  } locking;
  const InstallReport report = inst.Run(locking);
  // The file that would not go is the one failure; the two folders that stay because of it are not
  // counted again.
  EXPECT_EQ(report.failedCount, 1);
  EXPECT_STREQ(report.first[0].path, "C:\\App\\tmp\\sub\\locked");
  EXPECT_FALSE(locking.Has("C:\\App\\tmp\\sub\\free"));
  const std::string record = locking.Content("C:\\App\\Install.rec");
  // Capital letters mark what the run made itself, F a file and D a folder. Both levels are
  // listed, since a later removal has to take the folders too once the file is gone.
  for (const char* line : {"F C:\\App\\tmp\\sub\\locked\r\n", "D C:\\App\\tmp\r\n", "D C:\\App\\tmp\\sub\r\n"})
    EXPECT_NE(record.find(line), std::string::npos) << line;
  EXPECT_EQ(record.find("C:\\App\\tmp\\sub\\free"), std::string::npos);
}

// A folder can be removed only when it is empty, so its content goes first and then the folder
// itself. A link is deleted as an entry of its folder, and what it points to is not listed.
TEST(DeleteTree, DeletesDepthFirstAndRemovesLinksWithoutEnteringThem) {
  FakePlatform fake;
  fake.AddDir("C:\\t");
  fake.AddFile("C:\\t\\a", "a");
  fake.AddDir("C:\\t\\d");
  fake.AddFile("C:\\t\\d\\b", "b");
  fake.AddLink("C:\\t\\link");
  // What the link points to, as the fake sees it: a directory elsewhere.
  fake.AddDir("C:\\elsewhere");
  fake.AddFile("C:\\elsewhere\\precious", "p");
  EXPECT_EQ(DeleteTree(fake, "C:\\t"), 0);
  EXPECT_FALSE(fake.Has("C:\\t"));
  EXPECT_TRUE(fake.Has("C:\\elsewhere\\precious"));
  // The link is missing from the list: it was not searched like a folder.
  EXPECT_EQ(fake.Calls("find"), (std::vector<std::string>{"find C:\\t", "find C:\\t\\d"}));
  EXPECT_NE(fake.IndexOf("unlink C:\\t\\link"), std::string::npos);
  EXPECT_LT(fake.IndexOf("delete C:\\t\\d\\b"), fake.IndexOf("rmdir C:\\t\\d"));
  EXPECT_LT(fake.IndexOf("rmdir C:\\t\\d"), fake.IndexOf("rmdir C:\\t"));
}

// The start gets the same care as what lies below it: if it is a link, it is unlinked without
// being searched.
TEST(DeleteTree, AStartingLinkIsRemovedItselfAndAnEmptyPathDoesNothing) {
  FakePlatform fake;
  fake.AddLink("C:\\t");
  EXPECT_EQ(DeleteTree(fake, "C:\\t"), 0);
  EXPECT_FALSE(fake.Has("C:\\t"));
  EXPECT_TRUE(fake.Calls("find").empty());
  // Clears the calls of the deletion above, so the empty log belongs to the empty path.
  fake.log.clear();
  EXPECT_EQ(DeleteTree(fake, ""), 0);
  EXPECT_TRUE(fake.log.empty());
}

// A file that stays does not end the deletion: "other" is still removed. The folders above the
// locked file are not empty and have to stay with it.
TEST(DeleteTree, AFileThatCannotBeDeletedKeepsItsDirectoriesUpToTheEntry) {
  FakePlatform fake;
  fake.AddDir("C:\\t");
  fake.AddDir("C:\\t\\d");
  fake.AddFile("C:\\t\\d\\locked", "l");
  fake.fs["C:\\t\\d\\locked"].readOnly = true;
  fake.AddFile("C:\\t\\other", "o");
  DeleteTree(fake, "C:\\t");
  EXPECT_TRUE(fake.Has("C:\\t\\d\\locked"));
  EXPECT_FALSE(fake.Has("C:\\t\\other"));
}

// Each case spoils one thing in a sound package and expects the entry that is named and the reason
// given. The subject is the kind of entry and the name as it stands in the package, and a file's
// name includes its group: "file 'data\deep\...'".
TEST(PackageNames, EveryKindOfNameIsHeldToTheRules) {
  struct Case {
    const char* name;
    void (*spoil)(PackageSource&);
    const char* subject;  // empty: the package passes
    const char* reason;
  };
  const Case cases[] = {
      {"sound", [](PackageSource&) {}, "", ""},
      {"group ..", [](PackageSource& s) { s.groups.push_back({"..\\up", {}}); }, "directory '..\\up'",
       "'..' component leaves the folder"},
      {"group dots and spaces", [](PackageSource& s) { s.groups.push_back({"a\\.. ", {}}); }, "directory 'a\\.. '",
       "'..' component leaves the folder"},
      {"group absolute", [](PackageSource& s) { s.groups.push_back({"\\x", {}}); }, "directory '\\x'",
       "absolute path"},
      {"group drive", [](PackageSource& s) { s.groups.push_back({"D:x", {}}); }, "directory 'D:x'", "drive path"},
      {"group device", [](PackageSource& s) { s.groups.push_back({"aux", {}}); }, "directory 'aux'", "device name"},
      {"file ..", [](PackageSource& s) { s.groups[1].files.push_back(File("..\\..\\..\\Startup\\x.exe", "x")); },
       "file 'data\\deep\\..\\..\\..\\Startup\\x.exe'", "'..' component leaves the folder"},
      {"file device", [](PackageSource& s) { s.groups[0].files.push_back(File("NUL", "x")); }, "file 'NUL'",
       "device name"},
      {"file CONOUT$", [](PackageSource& s) { s.groups[0].files.push_back(File("conout$.txt", "x")); },
       "file 'conout$.txt'", "device name"},
      {"file stream", [](PackageSource& s) { s.groups[0].files.push_back(File("a.txt:s", "x")); }, "file 'a.txt:s'",
       "colon (drive or alternate data stream)"},
      {"file wildcard", [](PackageSource& s) { s.groups[0].files.push_back(File("a?.txt", "x")); }, "file 'a?.txt'",
       "character not allowed in a file name"},
      {"file empty", [](PackageSource& s) { s.groups[0].files.push_back(File("", "x")); }, "file ''",
       "empty file name"},
      // Names the packer never writes, refused here as well (one table).
      {"file ending in a dot", [](PackageSource& s) { s.groups[0].files.push_back(File("a.", "x")); }, "file 'a.'",
       "name ends in a space or a dot"},
      {"folder ending in a space", [](PackageSource& s) { s.groups.push_back({"data\\a ", {}}); },
       "directory 'data\\a '", "name ends in a space or a dot"},
      {"file with 0x7F", [](PackageSource& s) { s.groups[0].files.push_back(File("a\x7F", "x")); },
       "file 'a\x7F'", "character not allowed in a file name"},
      {"file holding a separator", [](PackageSource& s) { s.groups[0].files.push_back(File("sub\\x.txt", "x")); },
       "file 'sub\\x.txt'", "the name of a file holds a folder separator ('\\' or '/')"},
      {"link holding a separator", [](PackageSource& s) { s.shortcuts[0].linkName = "Sub\\x.lnk"; },
       "shortcut 'Sub\\x.lnk'", "the name of a file holds a folder separator ('\\' or '/')"},
      // A link not named ".lnk" would be made and never removed.
      {"link without .lnk", [](PackageSource& s) { s.shortcuts[0].linkName = "Main"; }, "shortcut 'Main'",
       "a link's name must end in '.lnk'"},
      {"link ending in .lnk.txt", [](PackageSource& s) { s.shortcuts[0].linkName = "Main.lnk.txt"; },
       "shortcut 'Main.lnk.txt'", "a link's name must end in '.lnk'"},
      {"link named .lnk alone", [](PackageSource& s) { s.shortcuts[0].linkName = ".lnk"; }, "shortcut '.lnk'",
       "a link's name must end in '.lnk'"},
      {"program group", [](PackageSource& s) { s.shortcutGroupName = "..\\Startup"; },
       "program group '..\\Startup'", "'..' component leaves the folder"},
      {"link name", [](PackageSource& s) { s.shortcuts[0].linkName = "..\\..\\Startup\\x.lnk"; },
       "shortcut '..\\..\\Startup\\x.lnk'", "'..' component leaves the folder"},
      {"copy source", [](PackageSource& s) { s.copyRules[0].from = "C:\\secret"; }, "copy source 'C:\\secret'",
       "drive path"},
      {"copy destination of a rule not applied",
       [](PackageSource& s) { s.copyRules[1].to = "..\\x"; }, "copy destination '..\\x'",
       "'..' component leaves the folder"},
      {"removal .", [](PackageSource& s) { s.removePaths = {"."}; }, "removal '.'",
       "names the installation directory itself"},
      {"removal .\\.", [](PackageSource& s) { s.removePaths = {".\\."}; }, "removal '.\\.'",
       "names the installation directory itself"},
      {"removal ./", [](PackageSource& s) { s.removePaths = {"./"}; }, "removal './'",
       "names the installation directory itself"},
      {"removal ..", [](PackageSource& s) { s.removePaths = {"a\\..\\.."}; }, "removal 'a\\..\\..'",
       "'..' component leaves the folder"},
      {"removal of a real folder with dots", [](PackageSource& s) { s.removePaths = {".\\cache", ".hidden"}; }, "", ""},
      // The installation's own files: a package file of that name in the
      // installation directory would replace them; in a folder it is a name.
      {"file named as the install record",
       [](PackageSource& s) { s.groups[0].files.push_back(File("INSTALL.rec", "x")); }, "file 'INSTALL.rec'",
       "the install record's name, kept for the installation itself"},
      {"file named as the uninstaller",
       [](PackageSource& s) { s.groups[0].files.push_back(File("\xD0\xB6\xD4\xD8.EXE", "x")); },
       "file '\xD0\xB6\xD4\xD8.EXE'", "the uninstaller's name, kept for the installation itself"},
      {"copy onto the install record", [](PackageSource& s) { s.copyRules[0].to = "install.rec"; },
       "copy destination 'install.rec'", "the install record's name, kept for the installation itself"},
      {"the record's name in a folder", [](PackageSource& s) { s.groups[1].files.push_back(File("Install.rec", "x")); },
       "", ""},
      // The same names reached through "." and doubled separators.
      {"the record in a group folder '.'", [](PackageSource& s) { s.groups.push_back({".", {File("Install.rec", "x")}}); },
       "file '.\\Install.rec'", "the install record's name, kept for the installation itself"},
      {"the uninstaller in a group folder '.\\.\\'",
       [](PackageSource& s) { s.groups.push_back({".\\.\\", {File("\xD0\xB6\xD4\xD8.exe", "x")}}); },
       "file '.\\.\\\\\xD0\xB6\xD4\xD8.exe'", "the uninstaller's name, kept for the installation itself"},
      {"copy onto .\\\\the uninstaller", [](PackageSource& s) { s.copyRules[0].to = ".\\\\\xD0\xB6\xD4\xD8.exe"; },
       "copy destination '.\\\\\xD0\xB6\xD4\xD8.exe'", "the uninstaller's name, kept for the installation itself"},
      {"removal of the install record", [](PackageSource& s) { s.removePaths = {"./install.REC"}; },
       "removal './install.REC'", "the install record's name, kept for the installation itself"},
      {"removal of the uninstaller", [](PackageSource& s) { s.removePaths = {"\xD0\xB6\xD4\xD8.exe"}; },
       "removal '\xD0\xB6\xD4\xD8.exe'", "the uninstaller's name, kept for the installation itself"},
      {"removal of a folder named like the record", [](PackageSource& s) { s.removePaths = {"old\\Install.rec"}; },
       "", ""},
      {"the first problem is named",
       [](PackageSource& s) {
         // The bad removal is set first here, but groups are checked before removals, so the
         // answer is about "com1".
         s.removePaths = {"."};
         s.groups.push_back({"com1", {}});
       },
       "directory 'com1'", "device name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageSource s = Basic();
    // Names are spoiled in the source, so they pass through the writer and the loader before they
    // are checked, as in a real package.
    c.spoil(s);
    Installed inst(s);
    NameProblem problem;
    const bool found = FindNameProblem(inst.pkg(), IsLeadByte936, &problem);
    // An empty subject stands for a package that passes, and then nothing is read from problem.
    EXPECT_EQ(found, c.subject[0] != 0);
    if (found) {
      EXPECT_STREQ(problem.subject, c.subject);
      EXPECT_STREQ(problem.reason, c.reason);
    }
  }
  // A double-byte character whose second byte is a backslash is no separator.
  PackageSource s = Basic();
  // (Not ".." after it: a name ending in a dot is refused in any case.)
  s.groups.push_back({"\x87\\con", {}});  // one character, then "con"
  Installed inst(s);
  // With the lead bytes of code page 936 the name is one character followed by "con", which is no
  // device name. Without lead bytes 0x5C is a separator and the second component is "con", which
  // is refused. The caller may pass null when it needs only the answer.
  EXPECT_FALSE(FindNameProblem(inst.pkg(), IsLeadByte936, nullptr));
  EXPECT_TRUE(FindNameProblem(inst.pkg(), NoLeadBytes, nullptr));
}

// The longest path below the directory: whichever entry it is.
TEST(PackageNames, LongestInstalledPath) {
  // longest counts bytes below the installation directory, without the backslash that joins them
  // to it.
  struct Case {
    const char* name;
    void (*grow)(PackageSource&);
    size_t longest;
  };
  // Lengths follow what the run would touch: a folder without files and a removal count, a copy
  // rule counts when it applies, and a rule for another variant does not, so that case stays at
  // the 15 of "data\deep\d.bin".
  const Case cases[] = {
      {"the package as it is", [](PackageSource&) {}, 15},  // data\deep\d.bin
      {"a group and file", [](PackageSource& s) { s.groups[1].files.push_back(File(std::string(40, 'f'), "x")); },
       10 + 40},
      {"an empty group folder", [](PackageSource& s) { s.groups.push_back({std::string(60, 'g'), {}}); }, 60},
      {"a copy applied", [](PackageSource& s) { s.copyRules[0].to = std::string(70, 'c'); }, 70},
      {"a copy not applied", [](PackageSource& s) { s.copyRules[1].to = std::string(70, 'c'); }, 15},
      {"a removal", [](PackageSource& s) { s.removePaths = {std::string(80, 'r')}; }, 80},
      {"only the installation's own files", [](PackageSource& s) {
         // With no entries left, the names the installation writes for itself decide:
         // "Install.rec" has 11 bytes, the uninstaller 8.
         s.groups = {};
         s.copyRules = {};
         s.removePaths = {};
       }, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageSource s = Basic();
    c.grow(s);
    Installed inst(s);
    EXPECT_EQ(LongestInstalledPath(inst.pkg()), c.longest);
  }
}

TEST(RunInstall, APackageWithABadNameIsRefusedBeforeAnythingIsWritten) {
  PackageSource s = Basic();
  // A good file stands ahead of the bad one. Checking names only when their turn came would have
  // made the folder and written "fine" before the refusal.
  s.groups.push_back({"ok", {File("fine", "f"), File("..\\..\\z", "z")}});
  Installed inst(s);
  // The refusal does not depend on portableNames.
  for (bool portable : {false, true}) {
    FakePlatform fake;
    InstallOptions options;
    options.portableNames = portable;
    const InstallReport report = inst.Run(fake, options);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.failedCount, 1);
    EXPECT_EQ(report.refusedCount, 1);
    // The path of this failure is the subject from the name check and not a path on disk, as
    // nothing was joined or opened yet.
    EXPECT_STREQ(report.first[0].path, "file 'ok\\..\\..\\z'");
    EXPECT_STREQ(report.first[0].what, "refused: '..' component leaves the folder");
    EXPECT_TRUE(fake.log.empty()) << fake.log[0];
  }
}

// Without the directory the later steps have nowhere to work, so one failure stands for the whole
// run and no link, copy or removal is tried.
TEST(RunInstall, AnInstallationDirectoryThatCannotBeMadeStopsEverything) {
  Installed inst(Basic());
  FakePlatform fake;
  fake.AddFile("C:\\App", "a file where the directory goes");
  const InstallReport report = inst.Run(fake);
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(report.failedCount, 1);
  EXPECT_NE(std::string(report.first[0].what).find("installation directory could not be created"),
            std::string::npos);
  EXPECT_TRUE(fake.Calls("open").empty());
  EXPECT_TRUE(fake.Calls("special").empty());
  EXPECT_TRUE(fake.Calls("link").empty());
  EXPECT_TRUE(fake.Calls("copy").empty());
  EXPECT_TRUE(fake.Calls("find").empty());
  EXPECT_EQ(fake.Content("C:\\App"), "a file where the directory goes");
}

// The names in this package are sound; the links are on the disk it is installed to. Each refusal
// concerns its own entry, so stopped stays false and main.exe is still written.
TEST(RunInstall, NothingIsMadeOrWrittenThroughADirectoryLinkOnDisk) {
  PackageSource s = Basic();
  // The link lies in the path of the destination in the first rule and of the source in the
  // second; both directions are refused before a copy is tried.
  s.copyRules = {{"a.ini", "via\\b.ini", ""}, {"via\\x", "y", ""}};
  s.removePaths.clear();
  Installed inst(s);
  FakePlatform fake;
  fake.AddDir("C:\\App");
  fake.AddLink("C:\\App\\data");           // the group "data\\deep" lies behind it
  fake.AddLink("C:\\App\\via");
  // Here the folder itself is the link and not one above it, which counts just the same.
  fake.AddLink("C:\\Users\\u\\Start Menu\\Programs\\Group");
  const InstallReport report = inst.Run(fake);
  EXPECT_FALSE(report.stopped);
  EXPECT_EQ(report.refusedCount, 4);  // the group, two copy rules, the program group
  EXPECT_EQ(fake.IndexOf("mkdir C:\\App\\data\\deep"), std::string::npos);
  EXPECT_EQ(fake.IndexOf("open C:\\App\\data\\deep\\d.bin"), std::string::npos);
  EXPECT_TRUE(fake.Calls("copy").empty());
  EXPECT_EQ(fake.IndexOf("mkdir C:\\Users\\u\\Start Menu\\Programs\\Group"), std::string::npos);
  // The desktop link is made; the two links into the program group are not.
  EXPECT_EQ(fake.links.size(), 1u);
  EXPECT_TRUE(fake.Has("C:\\App\\main.exe"));
}

TEST(RemoveList, FailuresAreReported) {
  PackageSource s = Basic();
  s.removePaths = {"tree"};
  Installed inst(s);
  FakePlatform fake;
  fake.AddDir("C:\\App");
  fake.AddFile("C:\\App\\Install.rec");  // an upgrade: the tree is removed whole
  fake.AddDir("C:\\App\\tree");
  fake.AddFile("C:\\App\\tree\\locked", "l");
  fake.fs["C:\\App\\tree\\locked"].readOnly = true;
  fake.AddFile("C:\\App\\tree\\other", "o");
  const InstallReport report = inst.Run(fake);
  EXPECT_EQ(report.failedCount, 1);  // the file; its folder stays because of it, not reported again
  EXPECT_STREQ(report.first[0].path, "C:\\App\\tree\\locked");
  EXPECT_NE(std::string(report.first[0].what).find("could not be removed"), std::string::npos);
  // The deletion went on after the locked file.
  EXPECT_FALSE(fake.Has("C:\\App\\tree\\other"));
}

// With the uninstaller and the shortcuts both off there is no use for a shell folder, so not even
// the program group is looked up. The three opens are the package's files.
TEST(RunInstall, LeavesOutTheStepsNotAskedFor) {
  Installed inst(Basic());
  FakePlatform fake;
  InstallOptions options;
  // registration is left on, but it depends on the uninstaller and so has nothing to enter here.
  options.shortcuts = options.copyRules = options.removals = options.uninstaller = false;
  inst.Run(fake, options);
  EXPECT_TRUE(fake.Calls("special").empty());
  EXPECT_TRUE(fake.Calls("copy").empty());
  EXPECT_TRUE(fake.Calls("find").empty());
  EXPECT_EQ(fake.Calls("open").size(), 3u);
}

TEST(RunInstall, WithoutAPackageOrGroupsTheLaterStepsStillRun) {
  FakePlatform fake;
  MemoryInputStream none(nullptr, 0);
  InstallReport report;
  InstallRequest request;
  // The request has a stream but no package. RunInstall still returns 1, and the missing package
  // is the one failure.
  request.stream = &none;
  EXPECT_EQ(RunInstall(request, fake, &report), 1);
  EXPECT_EQ(report.failedCount, 1);

  PackageSource s = Basic();
  s.groups.clear();
  s.copyRules.clear();  // nothing to copy from
  Installed inst(s);
  FakePlatform fake2;
  // Planted by hand, as the package has no group for which a directory would be made.
  fake2.AddDir("C:\\App");
  const InstallReport r2 = inst.Run(fake2);
  // Progress is told once per file, so with no files the bar is not moved, not even to 100.
  EXPECT_TRUE(fake2.progress.empty());
  EXPECT_EQ(fake2.links.size(), 3u);
  EXPECT_TRUE(fake2.Has("C:\\App\\\xD0\xB6\xD4\xD8.exe"));
  EXPECT_EQ(r2.failedCount, 0);
}

TEST(RunInstall, AnUninstallerThatCannotBeOpenedGetsNoTrailerAndIsReported) {
  Installed inst(Basic());
  FakePlatform fake;
  fake.AddDir("C:\\App");
  // A folder of that name cannot be opened as a file. The missing registration that follows from
  // it is not counted as a second failure.
  fake.AddDir("C:\\App\\\xD0\xB6\xD4\xD8.exe");  // a directory in its place
  const InstallReport report = inst.Run(fake);
  EXPECT_EQ(report.failedCount, 1);
  EXPECT_NE(std::string(report.first[0].what).find("uninstaller could not be opened"), std::string::npos);
}

// The request carries the directory: the package is never changed to carry
// it, and two runs of one package object go where each is asked.
TEST(RunInstall, InstallsIntoTheRequestedDirectoryAndLeavesThePackageAlone) {
  Installed inst(Basic());
  FakePlatform fake;
  fake.AddDir("D:");
  for (const char* dir : {"D:\\One", "D:\\Two"}) {
    // A new stream for each round, since the first run has read from its own.
    MemoryInputStream in(inst.bytes().data(), inst.bytes().size());
    InstallRequest request = inst.Request(fake, in);
    // Set on the request, this takes the place of the directory stored in the package for files,
    // copy rules, record, registration and link targets alike.
    request.installDir = dir;
    InstallReport report;
    RunInstall(request, fake, &report);
    EXPECT_EQ(report.failedCount, 0) << dir << ": " << report.first[0].what;
    EXPECT_EQ(fake.Content(std::string(dir) + "\\a.ini"), "a=1");
    EXPECT_EQ(fake.Content(std::string(dir) + "\\b.ini"), "a=1");  // the copy rule joins the same directory
    EXPECT_TRUE(fake.Has(std::string(dir) + "\\Install.rec"));
  }
  // The stored directory is unchanged after two runs that went elsewhere, and the next line shows
  // that it was not created either.
  EXPECT_STREQ(inst.pkg().installDir, "C:\\App");
  EXPECT_FALSE(fake.Has("C:\\App"));
  // Both runs register under the same product key, each with its own directory.
  const std::vector<std::string> registered = {"Uninstall\\abc D:\\One", "Uninstall\\abc D:\\Two"};
  EXPECT_EQ(fake.registered, registered);
  // The links point into the requested directory; the second installation
  // finds links of the same names (the first's) and leaves them as they are.
  ASSERT_FALSE(fake.links.empty());
  EXPECT_EQ(fake.links.back().target, "D:\\One\\data\\deep\\d.bin");
}

// Every failure carries its kind from where it happens; a message's words
// decide nothing (a missing copy source named "refused.ini" is the
// system's failure like any other).
TEST(RunInstall, EachFailureCarriesItsKind) {
  // spoil changes the package and prepare changes the fake before the run. Both may be null, which
  // std::function allows to be tested before the call.
  struct Case {
    const char* name;
    std::function<void(PackageSource&)> spoil;
    std::function<void(FakePlatform&)> prepare;
    FailureKind kind;
  };
  const Case cases[] = {
      {"missing source 'gone.ini'", [](PackageSource& s) { s.copyRules = {{"gone.ini", "x.ini", ""}}; }, nullptr,
       FailureKind::kSystem},
      {"missing source 'refused.ini'", [](PackageSource& s) { s.copyRules = {{"refused.ini", "x.ini", ""}}; },
       nullptr, FailureKind::kSystem},
      {"link in the way of a copy", [](PackageSource& s) { s.copyRules = {{"a.ini", "via\\b.ini", ""}}; },
       [](FakePlatform& f) {
         f.AddDir("C:\\App");
         f.AddLink("C:\\App\\via");
       },
       FailureKind::kRefused},
      {"the platform refuses the path", [](PackageSource& s) { s.copyRules = {{"gone.ini", "x.ini", ""}}; },
       [](FakePlatform& f) { f.failureKind = FailureKind::kRefused; }, FailureKind::kRefused},
      {"a bad name", [](PackageSource& s) { s.removePaths = {"..\\up"}; }, nullptr, FailureKind::kRefused},
      {"registration fails", nullptr, [](FakePlatform& f) { f.registrationFails = true; }, FailureKind::kSystem},
  };
  for (const Case& c : cases) {
    PackageSource s = Basic();
    if (c.spoil) c.spoil(s);
    Installed inst(s);
    FakePlatform fake;
    if (c.prepare) c.prepare(fake);
    const InstallReport report = inst.Run(fake);
    // Exactly one failure per case, so first[0] and Worst() must agree, and refusedCount is 1 or 0
    // by its kind.
    ASSERT_EQ(report.failedCount, 1) << c.name;
    EXPECT_EQ(report.first[0].kind, c.kind) << c.name << ": " << report.first[0].what;
    EXPECT_EQ(report.Worst(), c.kind) << c.name;
    EXPECT_EQ(report.refusedCount, c.kind == FailureKind::kRefused ? 1 : 0) << c.name;
  }

  // Damaged data: its own kind, also for the uninstaller cut short after it.
  Installed inst(Basic());
  SetupPackage& pkg = inst.pkg();
  // Two bytes before the end: the data of d.bin runs out, the stream stays failed, and the
  // uninstaller read after it is damaged as well. That makes two failures, with main.exe and a.ini
  // whole before them.
  pkg.groups[1].files[0].dataOffset = static_cast<int32_t>(inst.bytes().size()) - 2;
  FakePlatform fake;
  const InstallReport report = inst.Run(fake);
  ASSERT_EQ(report.failedCount, 2);
  EXPECT_EQ(report.first[0].kind, FailureKind::kDamaged);
  EXPECT_EQ(report.first[1].kind, FailureKind::kDamaged);
  EXPECT_EQ(report.Worst(), FailureKind::kDamaged);
}

// The registration is a step of the run: made once the uninstaller is
// there, in the requested directory, and left out when there is none.
TEST(RunInstall, RegistersOnlyWithAnUninstaller) {
  Installed inst(Basic());
  FakePlatform fake;
  fake.AddDir("C:\\App");
  // A folder in its place keeps the uninstaller from being opened. An entry in the
  // installed-programs list would then name something that cannot be run, so none is made.
  fake.AddDir("C:\\App\\\xD0\xB6\xD4\xD8.exe");  // the uninstaller cannot be written
  inst.Run(fake);
  EXPECT_TRUE(fake.Calls("register").empty());

  FakePlatform quiet;
  InstallOptions options;
  // The option leaves out the entry alone; the uninstaller is still written.
  options.registration = false;
  inst.Run(quiet, options);
  EXPECT_TRUE(quiet.Calls("register").empty());
  EXPECT_TRUE(quiet.Has("C:\\App\\\xD0\xB6\xD4\xD8.exe"));

  FakePlatform failing;
  failing.registrationFails = true;
  const InstallReport report = inst.Run(failing);
  ASSERT_EQ(report.failedCount, 1);
  // The path of this failure is the key of the entry and not a file.
  EXPECT_STREQ(report.first[0].path, "Uninstall\\abc");
  EXPECT_STREQ(report.first[0].what, "not registered in the installed-programs list");
}

TEST(InstallReport, KeepsTheFirstFailuresAndCountsAll) {
  InstallReport report;
  int heard = 0;
  // Called once for each failure added, so the listener hears those that come after the kept ones
  // too.
  report.listener = [](void* ctx, const InstallFailure&) { ++*static_cast<int*>(ctx); };
  report.listenerContext = &heard;
  for (int i = 0; i < 12; ++i) report.Add(("p" + std::to_string(i)).c_str(), "w");
  // Far longer than the path and reason of the failures before it. It has to be taken in and
  // counted like them, which makes 13 in all.
  report.Add(std::string(400, 'x').c_str(), std::string(200, 'y').c_str());
  EXPECT_EQ(report.failedCount, 13);
  EXPECT_EQ(heard, 13);
  // The eighth failure, at index 7, is still the one added eighth: later ones do not push out
  // those kept first.
  EXPECT_STREQ(report.first[7].path, "p7");
  EXPECT_FALSE(report.ok());
}

}  // namespace
}  // namespace setupkit
