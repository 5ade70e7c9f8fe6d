// The POSIX backend on a real folder: names, times, and everything that
// could make it write or delete outside the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/Engine.h"
#include "engine/PackageFile.h"
#include "rules/Times.h"
#include "engine/posix/PosixPlatform.h"
#include "package/Stream.h"
#include "package/Writer.h"

namespace setupkit {
namespace {

// Builds small packages in memory, installs them through the real engine into a fresh temporary
// folder and then inspects the disk. The fixture keeps a sibling folder with a file that must
// survive, and tests plant links to it before the run. Names enter as code page 936 bytes and are
// looked up on disk as UTF-8. Refusals may be counted by the engine's report, by the platform or
// by both, so the tests look at both counters. The last test drives the platform's path mapping
// directly, without a package.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Only the year and the seconds vary, so that a file's three times differ and a mix-up between
// them shows.
StoredTime Time(uint16_t y, uint16_t s) { return StoredTime{y, 4, 1, 5, 6, 7, s, 321}; }

// Follows links, and gives an empty string for a file that cannot be opened.
std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next call.
void Write(const std::string& path, const std::string& s) { std::ofstream(path, std::ios::binary) << s; }

// lstat looks at the entry itself: a link counts as existing whatever it points to.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// SetUp makes outside_ but not out_; a test that plants something in out_ has to create it first.
class PosixInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/setupkit-posix-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    out_ = root_ + "/out";
    outside_ = root_ + "/outside";
    mkdir(outside_.c_str(), 0777);
    Write(outside_ + "/precious", "precious");
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  // Forces portableNames on, whatever the caller passed. The pointer handed out through keep
  // belongs to the fixture and is valid until the next Run or the end of the test.
  InstallReport Run(const PackageSource& s, InstallOptions options, PosixPlatform** keep = nullptr) {
    options.portableNames = true;
    exe_ = WritePackage(s);
    pkg_.reset(NewSetupPackage());
    MemoryInputStream in(exe_.data(), exe_.size());
    LoadVerdict v;
    pkg_->ReadPackage(in, &v);
    EXPECT_TRUE(v.ok) << v.reason;
    platform_ = std::make_unique<PosixPlatform>(pkg_->installDir, out_.c_str());
    EXPECT_TRUE(platform_->Open()) << platform_->LastFailure();
    if (keep) *keep = platform_.get();
    // Reading the package has moved the first stream, so the installation gets a fresh one over
    // the same bytes.
    MemoryInputStream data(exe_.data(), exe_.size());
    InstallRequest request;
    request.package = pkg_.get();
    request.stream = &data;
    request.options = options;
    InstallReport report;
    RunInstall(request, *platform_, &report);
    return report;
  }

  // Two files, the second in a nested group whose last character ends in the byte 0x5C, so
  // splitting on raw backslashes would break its folder name.
  static PackageSource Source() {
    PackageSource s;
    s.productName = "p";
    s.installDir = "C:\\Program Files\\\xD1\xDD\xCA\xBE";  // 演示
    s.groups = {{"", {{"\xCB\xB5\xC3\xF7.txt", Time(2023, 1), Time(2022, 2), Time(2021, 3), Text("text")}}},
                {"\xCA\xFD\xBE\xDD\\\x87\x5C", {{"f.bin", Time(2023, 4), Time(2022, 5), Time(2021, 6), Text("bin")}}}};
    s.shortcutGroupName = "G";
    s.shortcuts = {{"L.lnk", "f.bin", "", 0}, {"U.lnk", "", "", 1}};
    s.uninstaller = Text("MZ u");
    return s;
  }

  struct Deleter {
    void operator()(SetupPackage* p) const { DeleteSetupPackage(p); }
  };
  std::string root_, out_, outside_;
  Bytes exe_;
  std::unique_ptr<SetupPackage, Deleter> pkg_;
  std::unique_ptr<PosixPlatform> platform_;
};

TEST_F(PosixInstall, WritesUtf8NamesUnderTheFolderWithTheirTimes) {
  PosixPlatform* platform = nullptr;
  const InstallReport report = Run(Source(), InstallOptions{}, &platform);
  EXPECT_EQ(report.failedCount, 0) << report.first[0].path << " " << report.first[0].what;
  struct stat st;  // before reading: a read may move the access time
  ASSERT_EQ(stat((out_ + "/数据/嘰/f.bin").c_str(), &st), 0);
  EXPECT_EQ(Read(out_ + "/说明.txt"), "text");
  EXPECT_EQ(Read(out_ + "/数据/嘰/f.bin"), "bin");
  int64_t s = 0;
  int32_t ns = 0;
  // The third stored time is expected as the modification time, the second as the access time.
  StoredTimeToUnix(Time(2021, 6), &s, &ns);
  EXPECT_EQ(st.st_mtim.tv_sec, s);
  EXPECT_EQ(st.st_mtim.tv_nsec, ns);
  StoredTimeToUnix(Time(2022, 5), &s, &ns);
  EXPECT_EQ(st.st_atim.tv_sec, s);
  // The uninstaller with its trailer; the links are recorded, not written,
  // under the symbolic special folders.
  const std::string u = Read(out_ + "/卸载.exe");
  // Only the start can be compared, since the trailer follows the image; the link paths are then
  // searched for in the whole file.
  EXPECT_EQ(u.substr(0, 4), "MZ u");
  EXPECT_NE(u.find("<Desktop>\\L.lnk"), std::string::npos);
  EXPECT_NE(u.find("<Programs>\\G\\U.lnk"), std::string::npos);
  ASSERT_EQ(platform->shortcuts().size(), 2u);
  // Recorded paths stay in the package's code page, unlike the names on disk.
  EXPECT_EQ(platform->shortcuts()[0].workingDirectory, "C:\\Program Files\\\xD1\xDD\xCA\xBE");
  EXPECT_FALSE(Exists(out_ + "/<Desktop>"));
}

TEST_F(PosixInstall, NeverWritesThroughALinkPlantedInTheFolder) {
  mkdir(out_.c_str(), 0777);
  // One link stands where the group's folder goes, the other where a file goes, so both files of
  // the package are blocked.
  ASSERT_EQ(symlink(outside_.c_str(), (out_ + "/数据").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/precious").c_str(), (out_ + "/说明.txt").c_str()), 0);
  PosixPlatform* platform = nullptr;
  const InstallReport report = Run(Source(), InstallOptions{}, &platform);
  EXPECT_EQ(report.filesWritten, 0);
  // The folder link by the engine, the file link by the platform.
  EXPECT_GE(report.refusedCount + platform->refusedCount(), 2);
  EXPECT_EQ(Read(outside_ + "/precious"), "precious");
  // Creating the nested folder through the link would have left this behind.
  EXPECT_FALSE(Exists(outside_ + "/嘰"));
  struct stat st;
  // lstat again, to see that the planted link itself is still there and was not replaced by a
  // file.
  ASSERT_EQ(lstat((out_ + "/说明.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(PosixInstall, ReplacesAHardLinkInsteadOfWritingIntoItsOtherName) {
  mkdir(out_.c_str(), 0777);
  // Both names share one inode: opening the existing file and truncating it would destroy
  // "precious" too. The name has to get a new file instead.
  ASSERT_EQ(link((outside_ + "/precious").c_str(), (out_ + "/说明.txt").c_str()), 0);
  const InstallReport report = Run(Source(), InstallOptions{});
  EXPECT_EQ(report.failedCount, 0);
  EXPECT_EQ(Read(out_ + "/说明.txt"), "text");
  EXPECT_EQ(Read(outside_ + "/precious"), "precious");
}

TEST_F(PosixInstall, RemovalsDeleteLinksButNotWhatTheyPointTo) {
  PackageSource s = Source();
  // The package writes into tree itself, so tree would be back at the end if removals ran before
  // the files.
  s.groups.push_back({"tree\\sub", {{"x", Time(2020, 1), Time(2020, 1), Time(2020, 1), Text("x")}}});
  // The first entry contains a link, the second passes through one. The link inside tree is
  // deleted as an entry; via\inner must not be reached at all.
  s.removePaths = {"tree", "via\\inner"};
  mkdir(out_.c_str(), 0777);
  mkdir((out_ + "/tree").c_str(), 0777);
  // An upgrade, so that the planted tree is removed at all (in a folder no
  // installation used it would be kept as the user's).
  { std::ofstream(out_ + "/Install.rec") << ""; }
  ASSERT_EQ(symlink(outside_.c_str(), (out_ + "/tree/escape").c_str()), 0);
  ASSERT_EQ(symlink(outside_.c_str(), (out_ + "/via").c_str()), 0);
  mkdir((outside_ + "/inner").c_str(), 0777);
  const InstallReport report = Run(s, InstallOptions{});
  EXPECT_FALSE(Exists(out_ + "/tree"));
  EXPECT_TRUE(Exists(out_ + "/via"));  // the entry through it is refused
  // Only via\inner counts; deleting the link inside tree is no refusal.
  EXPECT_EQ(report.refusedCount, 1);
  EXPECT_EQ(Read(outside_ + "/precious"), "precious");
  EXPECT_TRUE(Exists(outside_ + "/inner"));
}

TEST_F(PosixInstall, CopyRulesKeepTheSourceTimeAndRefuseLinks) {
  PackageSource s = Source();
  // The same source twice: the first target is free, the second is a planted link.
  s.copyRules = {{"\xCB\xB5\xC3\xF7.txt", "copy.txt", ""}, {"\xCB\xB5\xC3\xF7.txt", "linked.txt", ""}};
  mkdir(out_.c_str(), 0777);
  ASSERT_EQ(symlink((outside_ + "/precious").c_str(), (out_ + "/linked.txt").c_str()), 0);
  PosixPlatform* platform = nullptr;
  const InstallReport report = Run(s, InstallOptions{}, &platform);
  EXPECT_EQ(Read(out_ + "/copy.txt"), "text");
  struct stat a, b;
  ASSERT_EQ(stat((out_ + "/copy.txt").c_str(), &a), 0);
  ASSERT_EQ(stat((out_ + "/说明.txt").c_str(), &b), 0);
  // The source carries its stored time from 2021, so a copy stamped with the current time would
  // differ.
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
  EXPECT_EQ(report.failedCount, 1);
  // Exactly one in the sum: this refusal is counted on one side only, unlike the refused name in
  // the next test.
  EXPECT_EQ(report.refusedCount + platform->refusedCount(), 1);
  EXPECT_EQ(Read(outside_ + "/precious"), "precious");
}

TEST_F(PosixInstall, NamesThatAreNotCodePage936AreRefused) {
  PackageSource s = Source();
  // 0xFF is no character of code page 936, yet no rule's either: the
  // platform is the one to refuse it (a lead byte without its trail byte
  // would be refused with the package).
  s.groups.push_back({"", {{"\xFF.txt", Time(2020, 1), Time(2020, 1), Time(2020, 1), Text("x")}}});
  PosixPlatform* platform = nullptr;
  const InstallReport report = Run(s, InstallOptions{}, &platform);
  // Both files of Source() still arrive; a refused name does not stop the run.
  EXPECT_EQ(report.filesWritten, 2);
  EXPECT_EQ(platform->refusedCount(), 1);
  EXPECT_EQ(report.failedCount, 1);
  // The platform's refusal reaches the report as one, not as the system's.
  EXPECT_EQ(report.first[0].kind, FailureKind::kRefused);
  EXPECT_EQ(report.refusedCount, 1);
}

TEST(PosixPlatformMap, LevelsAboveTheInstallationDirectoryAreTheFolderItself) {
  char tmpl[] = "/tmp/setupkit-map-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/o";
  {
    PosixPlatform p("C:\\A\\B\\", dir.c_str());
    ASSERT_TRUE(p.Open());
    // "C:" and "C:\A" lie above the installation directory, yet creating them succeeds, so an
    // engine that makes each level in turn gets through.
    EXPECT_TRUE(p.CreateDir("C:"));
    EXPECT_TRUE(p.CreateDir("C:\\A"));
    EXPECT_TRUE(p.CreateDir("C:\\A\\B"));
    EXPECT_TRUE(p.CreateDir("C:\\A\\B\\"));
    // Doubled backslashes, as JoinPath produces them after a trailing one, count as a single
    // separator.
    EXPECT_TRUE(p.CreateDir("C:\\A\\B\\\\x"));
    EXPECT_TRUE(Exists(dir + "/x"));
    // Shares the text "C:\A\B" but not the component, so a plain prefix comparison would wrongly
    // accept it.
    EXPECT_FALSE(p.CreateDir("C:\\A\\Bx"));
    EXPECT_FALSE(p.CreateDir("D:\\elsewhere"));
    EXPECT_FALSE(p.CreateDir("C:\\A\\B\\\\x\\..\\..\\y"));
    // One each for the sibling name, the other drive and the path that climbs out with "..".
    EXPECT_EQ(p.refusedCount(), 3);
    EXPECT_EQ(p.CreateOutputFile("C:\\A\\B\\"), nullptr);  // the folder itself is no file
  }
  // The platform has gone with its scope by now, before its folder is deleted.
  std::system((std::string("rm -rf '") + tmpl + "'").c_str());
}

}  // namespace
}  // namespace setupkit
