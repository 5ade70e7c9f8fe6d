// The welcome title, the checks of an installation directory, the folder
// browser's composition and the message for a refused package. This file is
// compiled with code page 936 as its execution character set, as the setup
// program is, so the Chinese literals compare byte for byte.
#include <gtest/gtest.h>

#include <cstdio>

#include <string>

#include "ui/SetupText.h"

namespace setupkit {
namespace {

TEST(SetupText, WelcomeTitleEndsWithASpace) {
  char title[300];
  BuildWelcomeTitle("Demo", "2.1", title, sizeof title);
  EXPECT_STREQ(title, "欢迎使用Demo 2.1 ");
  BuildWelcomeTitle("", "", title, sizeof title);
  EXPECT_STREQ(title, "欢迎使用  ");
  char small[6];
  BuildWelcomeTitle("Demo", "2.1", small, sizeof small);
  EXPECT_EQ(std::string(small).size(), 5u);  // cut, still terminated
}

// The directory rules themselves are the packer's too and are tested with
// it (tests/rules/install_dir_test.cpp). Their words reach the setup program
// in its own code page 936, every one of them: the words header is compiled
// into this program's sources, not into the UTF-8 rules library.
TEST(SetupText, DirectoryProblemsAreToldInCodePage936) {
  for (DirProblem p : {DirProblem::kEmpty, DirProblem::kRelative, DirProblem::kTooLong, DirProblem::kTooLongForFiles,
                       DirProblem::kInvalid, DirProblem::kRoot, DirProblem::kSystem, DirProblem::kProtected})
    EXPECT_STRNE(DirProblemText(p), "");
  EXPECT_STREQ(DirProblemText(DirProblem::kNone), "");
  EXPECT_EQ(std::string(DirProblemText(DirProblem::kRoot)).substr(0, 4), "\xD5\xE2\xCA\xC7");  // 这是
}

TEST(SetupText, BrowsedFolderKeepsTheDefaultsLastComponent) {
  struct Case {
    const char* chosen;
    const char* installDir;
    const char* want;
  } cases[] = {
      {"D:\\Work", "C:\\Tools\\Demo", "D:\\Work\\Demo"},
      {"E:\\", "C:\\Tools\\Demo", "E:\\Demo"},                 // a drive root: no doubled backslash
      {"D:\\Work", "C:\\Tools\\Demo\\", "D:\\Work\\"},          // default ending with a backslash
      {"D:\\Work", "Demo", "D:\\Work\\Demo"},                   // no backslash: all of it
      {"D:\\Work", "C:Demo", "D:\\Work\\Demo"},                 // drive-relative: after the drive
      {"D:\\软件", "C:\\演示\\产品", "D:\\软件\\产品"},
      // "\x95\x5C" is one character whose second byte is 0x5C: no separator
      // (rules/Path936, tested there with the engine's cases).
      {"D:\\W", "C:\\a\x95\x5C" "b", "D:\\W\\a\x95\x5C" "b"},
      {"D:\\\x95\x5C", "C:\\Demo", "D:\\\x95\x5C\\Demo"},  // a folder ending in that character
  };
  for (const Case& c : cases) {
    char out[600];
    ASSERT_TRUE(ComposeBrowsedDir(c.chosen, c.installDir, out, sizeof out)) << c.want;
    EXPECT_STREQ(out, c.want);
  }
  char small[8];
  EXPECT_FALSE(ComposeBrowsedDir("D:\\Work", "C:\\Tools\\Demo", small, sizeof small));
  EXPECT_STREQ(small, "");
}

TEST(SetupText, RefusalNamesTheProblemByItsFault) {
  struct Case {
    LoadFault fault;
    const char* reason;
    const char* summary;
  } cases[] = {
      {LoadFault::kIncomplete, "package is incomplete: it ends at byte 900 but the file has only 800 bytes",
       "安装包不完整"},
      {LoadFault::kIncomplete, "package ends at byte 300000 inside page image 2", "安装包不完整"},
      {LoadFault::kNoPackage, "file has 1000 bytes and holds no package (it would start at byte 258048)",
       "没有附带安装包"},
      {LoadFault::kCannotOpen, "cannot open 'C:\\x.exe'", "无法读取安装程序文件"},
      {LoadFault::kNoMemory, "not enough memory to read the package", "内存不足"},
      {LoadFault::kOtherSetup, "this package was built for another version of the setup program",
       "另一版本的安装程序"},
      {LoadFault::kDamaged, "group count 5000 exceeds 1024", "安装包已损坏"},
      // The words of the reason do not matter, only the fault: a product
      // named "cannot open" is still a damaged package.
      {LoadFault::kDamaged, "cannot open is 300 bytes long, more than 127", "安装包已损坏"},
  };
  for (const Case& c : cases) {
    LoadVerdict v;
    v.ok = false;
    v.fault = c.fault;
    std::snprintf(v.reason, sizeof v.reason, "%s", c.reason);
    char text[1024];
    DescribeRefusal(v, text, sizeof text);
    const std::string s = text;
    EXPECT_NE(s.find(c.summary), std::string::npos) << c.reason;
    EXPECT_NE(s.find(c.reason), std::string::npos) << "the loader's reason is kept";
    EXPECT_NE(s.find("没有安装任何文件"), std::string::npos);
  }
}

}  // namespace
}  // namespace setupkit
