// The setup program's command line: a table of lines with what they give
// or that they are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/CommandLine.h"

using setupkit::ParseSetupArgs;
using setupkit::SetupArgs;

namespace {

struct Case {
  const char* line;
  bool ok;
  bool silent;
  int board;
  int font;
  const char* log;
  const char* dir;
};

// Literals are code page 936 bytes here, as the system hands them over.
const Case kCases[] = {
    {"", true, false, -1, -1, "", ""},
    {"   \t ", true, false, -1, -1, "", ""},
    {"/S", true, true, -1, -1, "", ""},
    {"/s", true, true, -1, -1, "", ""},
    {"/S /ORDERBOARD=1 /FONT=2", true, true, 1, 2, "", ""},
    {"/orderboard=0 /font=0 /s", true, true, 0, 0, "", ""},
    {"/S /FoNt=1", true, true, -1, 1, "", ""},
    {"/S /LOG=C:\\logs\\setup.log", true, true, -1, -1, "C:\\logs\\setup.log", ""},
    {"/S /LOG=\"C:\\my logs\\安装.log\"", true, true, -1, -1, "C:\\my logs\\安装.log", ""},
    // /D= takes the rest of the line, spaces and Chinese names included;
    // blanks after it are not part of the directory.
    {"/S /D=C:\\Program Files\\行情 软件", true, true, -1, -1, "", "C:\\Program Files\\行情 软件"},
    {"/S /d=D:\\数据\\  \t", true, true, -1, -1, "", "D:\\数据\\"},
    {"/D=C:\\a /S", true, false, -1, -1, "", "C:\\a /S"},  // nothing after /D= is a switch
    {"/S /D=\"C:\\quoted dir\"", true, true, -1, -1, "", "C:\\quoted dir"},
    {"/S\t/LOG=x.log\t/D=E:\\x", true, true, -1, -1, "x.log", "E:\\x"},
    // Whole arguments quoted by a launcher because they hold a space.
    {"/S \"/LOG=C:\\a b.log\" \"/D=C:\\My Apps\\示例 行情\"", true, true, -1, -1, "C:\\a b.log",
     "C:\\My Apps\\示例 行情"},
    {"\"/S\" \"/FONT=0\"", true, true, -1, 0, "", ""},
    // A quoted /D= is one argument: a /S inside it is part of the directory.
    {"\"/D=C:\\My /S Dir\"", true, false, -1, -1, "", "C:\\My /S Dir"},
    {"/FONT=2 \"/d=C:\\My /S Dir\"  ", true, false, -1, 2, "", "C:\\My /S Dir"},
    // Split as the system splits arguments: quotes anywhere in one, and
    // backslashes that escape only a quote.
    {"/S /LOG=\"C:\\a b\"c.log", true, true, -1, -1, "C:\\a bc.log", ""},
    {"/S \"/LOG=C:\\logs\\\\\" /FONT=0", true, true, -1, 0, "C:\\logs\\", ""},  // 2n backslashes: n
    {"/S \"/D=C:\\dir\\\\\"", true, true, -1, -1, "", "C:\\dir\\"},
    // A double-byte character whose trail byte is a backslash escapes nothing.
    {"/S \"/LOG=C:\\\x81\x5C\" /FONT=0", true, true, -1, 0, "C:\\\x81\x5C", ""},
    // Refused.
    {"/X", false, false, -1, -1, "", ""},
    {"/S /Silent", false, true, -1, -1, "", ""},
    {"/SS", false, false, -1, -1, "", ""},
    {"/S=1", false, false, -1, -1, "", ""},
    {"S", false, false, -1, -1, "", ""},
    {"/S /S", false, true, -1, -1, "", ""},
    {"/S /ORDERBOARD=2", false, true, -1, -1, "", ""},
    {"/S /ORDERBOARD=-1", false, true, -1, -1, "", ""},
    {"/S /ORDERBOARD=", false, true, -1, -1, "", ""},
    {"/S /ORDERBOARD", false, true, -1, -1, "", ""},
    {"/S /ORDERBOARD=01", false, true, -1, -1, "", ""},
    {"/S /FONT=3", false, true, -1, -1, "", ""},
    {"/S /FONT=1 /FONT=1", false, true, -1, 1, "", ""},
    {"/S /FONT=a", false, true, -1, -1, "", ""},
    {"/S /LOG=", false, true, -1, -1, "", ""},
    {"/S /LOG=\"\"", false, true, -1, -1, "", ""},
    {"/LOG=a.log /S /D=", false, true, -1, -1, "a.log", ""},
    {"/S /D=   ", false, true, -1, -1, "", ""},
    {"/S \"/LOG=a.log", false, true, -1, -1, "", ""},
    {"/S \"/D=C:\\x\" /FONT=1", false, true, -1, -1, "", ""},
    {"/S \"/D=C:\\x", false, true, -1, -1, "", ""},
    {"/S /LOG=a\\\"b.log", false, true, -1, -1, "", ""},  // a quote character: no path holds one
    {"/S \"/D=C:\\x\\\"", false, true, -1, -1, "", ""},  // the quote escaped: never closed
};

TEST(CommandLine, TableOfLines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    SetupArgs args;
    char why[256];
    EXPECT_EQ(ParseSetupArgs(c.line, args, why, sizeof why), c.ok);
    if (!c.ok) EXPECT_GT(std::strlen(why), 0u);
    EXPECT_EQ(args.silent, c.silent);
    if (c.ok) {
      EXPECT_EQ(args.orderBoard, c.board);
      EXPECT_EQ(args.font, c.font);
    }
    EXPECT_STREQ(args.logPath, c.log);
    EXPECT_STREQ(args.dir, c.dir);
  }
}

TEST(CommandLine, NoArgumentsIsNoSwitch) {
  SetupArgs args;
  char why[64];
  ASSERT_TRUE(ParseSetupArgs(nullptr, args, why, sizeof why));
  EXPECT_FALSE(args.any());
}

TEST(CommandLine, DirectoryLimitIs255Bytes) {
  SetupArgs args;
  char why[256];
  std::string dir = "C:\\" + std::string(252, 'a');
  ASSERT_TRUE(ParseSetupArgs(("/S /D=" + dir).c_str(), args, why, sizeof why));
  EXPECT_EQ(std::strlen(args.dir), 255u);
  EXPECT_FALSE(ParseSetupArgs(("/S /D=" + dir + "b").c_str(), args, why, sizeof why));
  // A long log path is refused too, not cut into another file's name.
  EXPECT_FALSE(ParseSetupArgs(("/S /LOG=C:\\" + std::string(300, 'l')).c_str(), args, why, sizeof why));
}

TEST(CommandLine, ProgramNameIsSkipped) {
  // The module's name as GetModuleFileName gives it, here with spaces and a
  // character whose trail byte is a backslash.
  const char* module = "C:\\Program Files\\示例 行情\\\x81\x5C\\setup.exe";
  const struct {
    const char* line;
    const char* module;
    const char* args;
  } cases[] = {
      {"\"C:\\dir with space\\setup.exe\" /S", module, " /S"},
      {"setup.exe /S /D=C:\\x", module, " /S /D=C:\\x"},
      {"\"C:\\安装\\setup.exe\"", module, ""},
      {"setup", module, ""},
      {"\"unterminated /S", module, ""},
      {"setup.exe /S", nullptr, " /S"},
      // Unquoted with spaces: the module's own path, in any case, with or
      // without ".exe", or its trailing components, is skipped whole.
      {"C:\\Program Files\\示例 行情\\\x81\x5C\\setup.exe", module, ""},
      {"c:\\PROGRAM FILES\\示例 行情\\\x81\x5C\\SETUP.EXE /S", module, " /S"},
      {"C:\\Program Files\\示例 行情\\\x81\x5C\\setup\t/S", module, "\t/S"},
      {"示例 行情\\\x81\x5C\\setup.exe /S", module, " /S"},
      // Anything else ends at the first blank, as before.
      {"C:\\Program Files\\other.exe /S", module, " Files\\other.exe /S"},
      {"C:\\Program Files\\示例 行情\\\x81\x5C\\setup.exe.bak /S", module, " Files\\示例 行情\\\x81\x5C\\setup.exe.bak /S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_STREQ(setupkit::SkipProgramName(c.line, c.module), c.args);
  }
}

}  // namespace

namespace {

// A bad line with /S in it must still run without a window.
TEST(CommandLine, SilentSwitchFoundInBadLines) {
  EXPECT_TRUE(setupkit::HasSilentSwitch("/FONT=9 /S"));
  EXPECT_TRUE(setupkit::HasSilentSwitch("/bogus /s /D=C:\\x"));
  EXPECT_FALSE(setupkit::HasSilentSwitch("/FONT=9"));
  EXPECT_FALSE(setupkit::HasSilentSwitch("/D=C:\\x /S"));
  EXPECT_FALSE(setupkit::HasSilentSwitch("/SS"));
  // Split the same way as the arguments: a quoted /D= holds no switch.
  EXPECT_FALSE(setupkit::HasSilentSwitch("\"/D=C:\\My /S Dir\""));
  EXPECT_FALSE(setupkit::HasSilentSwitch("/FONT=1 \"/D=C:\\My /S Dir\""));
  EXPECT_TRUE(setupkit::HasSilentSwitch("\"/S\" \"/D=C:\\My Dir\""));
  EXPECT_FALSE(setupkit::HasSilentSwitch("\"/LOG=a /S b\""));
}

}  // namespace
