// The setup program's command line: a table of lines with what they give
// or that they are refused.
#include <gtest/gtest.h>

#include <string>

#include "rules/CommandLine.h"
#include "ui/CommandLine.h"

using setupkit::ParseSetupArgs;
using setupkit::SetupArgs;

namespace {

using Text = std::u16string;

// For the traces: the ASCII of a line, other characters as '#'.
std::string Shown(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '#';
  return out;
}

struct Case {
  const char16_t* line;
  bool ok;
  bool silent;
  int board;
  int font;
  const char16_t* log;
  const char16_t* dir;
};

// Lines as the system hands them over (GetCommandLineW).
const Case kCases[] = {
    {u"", true, false, -1, -1, u"", u""},
    {u"   \t ", true, false, -1, -1, u"", u""},
    {u"/S", true, true, -1, -1, u"", u""},
    {u"/s", true, true, -1, -1, u"", u""},
    {u"/S /ORDERBOARD=1 /FONT=2", true, true, 1, 2, u"", u""},
    {u"/orderboard=0 /font=0 /s", true, true, 0, 0, u"", u""},
    {u"/S /FoNt=1", true, true, -1, 1, u"", u""},
    {u"/S /LOG=C:\\logs\\setup.log", true, true, -1, -1, u"C:\\logs\\setup.log", u""},
    {u"/S /LOG=\"C:\\my logs\\安装.log\"", true, true, -1, -1, u"C:\\my logs\\安装.log", u""},
    // /D= takes the rest of the line, spaces and Chinese names included;
    // blanks after it are not part of the directory.
    {u"/S /D=C:\\Program Files\\行情 软件", true, true, -1, -1, u"", u"C:\\Program Files\\行情 软件"},
    {u"/S /d=D:\\数据\\  \t", true, true, -1, -1, u"", u"D:\\数据\\"},
    {u"/D=C:\\a /S", true, false, -1, -1, u"", u"C:\\a /S"},  // nothing after /D= is a switch
    {u"/S /D=\"C:\\quoted dir\"", true, true, -1, -1, u"", u"C:\\quoted dir"},
    {u"/S\t/LOG=x.log\t/D=E:\\x", true, true, -1, -1, u"x.log", u"E:\\x"},
    // Whole arguments quoted by a launcher because they hold a space.
    {u"/S \"/LOG=C:\\a b.log\" \"/D=C:\\My Apps\\示例 行情\"", true, true, -1, -1, u"C:\\a b.log",
     u"C:\\My Apps\\示例 行情"},
    {u"\"/S\" \"/FONT=0\"", true, true, -1, 0, u"", u""},
    // A quoted /D= is one argument: a /S inside it is part of the directory.
    {u"\"/D=C:\\My /S Dir\"", true, false, -1, -1, u"", u"C:\\My /S Dir"},
    {u"/FONT=2 \"/d=C:\\My /S Dir\"  ", true, false, -1, 2, u"", u"C:\\My /S Dir"},
    // Split as the system splits arguments: quotes anywhere in one, and
    // backslashes that escape only a quote.
    {u"/S /LOG=\"C:\\a b\"c.log", true, true, -1, -1, u"C:\\a bc.log", u""},
    {u"/S \"/LOG=C:\\logs\\\\\" /FONT=0", true, true, -1, 0, u"C:\\logs\\", u""},  // 2n backslashes: n
    {u"/S \"/D=C:\\dir\\\\\"", true, true, -1, -1, u"", u"C:\\dir\\"},
    // A character whose code page 936 form ends in a backslash byte
    // (0x81 0x5C) is one character here, which escapes nothing.
    {u"/S \"/LOG=C:\\乗\" /FONT=0", true, true, -1, 0, u"C:\\乗", u""},
    // Refused.
    {u"/X", false, false, -1, -1, u"", u""},
    {u"/S /Silent", false, true, -1, -1, u"", u""},
    {u"/SS", false, false, -1, -1, u"", u""},
    {u"/S=1", false, false, -1, -1, u"", u""},
    {u"S", false, false, -1, -1, u"", u""},
    {u"/S /S", false, true, -1, -1, u"", u""},
    {u"/S /ORDERBOARD=2", false, true, -1, -1, u"", u""},
    {u"/S /ORDERBOARD=-1", false, true, -1, -1, u"", u""},
    {u"/S /ORDERBOARD=", false, true, -1, -1, u"", u""},
    {u"/S /ORDERBOARD", false, true, -1, -1, u"", u""},
    {u"/S /ORDERBOARD=01", false, true, -1, -1, u"", u""},
    {u"/S /FONT=3", false, true, -1, -1, u"", u""},
    {u"/S /FONT=1 /FONT=1", false, true, -1, 1, u"", u""},
    {u"/S /FONT=a", false, true, -1, -1, u"", u""},
    {u"/S /LOG=", false, true, -1, -1, u"", u""},
    {u"/S /LOG=\"\"", false, true, -1, -1, u"", u""},
    {u"/LOG=a.log /S /D=", false, true, -1, -1, u"a.log", u""},
    {u"/S /D=   ", false, true, -1, -1, u"", u""},
    {u"/S \"/LOG=a.log", false, true, -1, -1, u"", u""},
    {u"/S \"/D=C:\\x\" /FONT=1", false, true, -1, -1, u"", u""},
    {u"/S \"/D=C:\\x", false, true, -1, -1, u"", u""},
    {u"/S /LOG=a\\\"b.log", false, true, -1, -1, u"", u""},  // a quote character: no path holds one
    {u"/S \"/D=C:\\x\\\"", false, true, -1, -1, u"", u""},  // the quote escaped: never closed
    // A refused line goes into the first usable /LOG= wherever it stands,
    // before the fault or after it; never into a part of /D=.
    {u"/S /FONT=7 /LOG=C:\\logs\\setup.log", false, true, -1, -1, u"C:\\logs\\setup.log", u""},
    {u"/bogus /S \"/LOG=C:\\my logs\\安装.log\"", false, false, -1, -1, u"C:\\my logs\\安装.log", u""},
    {u"/LOG= /LOG=b.log", false, false, -1, -1, u"b.log", u""},
    {u"/LOG=a\\\"b /X /LOG=c.log", false, false, -1, -1, u"c.log", u""},
    {u"/LOG=a.log /LOG=b.log", false, false, -1, -1, u"a.log", u""},
    {u"\"/D=C:\\x\" /LOG=a.log", false, false, -1, -1, u"a.log", u""},
    {u"/X /D=C:\\x /LOG=a.log", false, false, -1, -1, u"", u""},
    {u"/X \"/LOG=a.log", false, false, -1, -1, u"", u""},
};

TEST(CommandLine, TableOfLines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Shown(c.line));
    SetupArgs args;
    char16_t why[256];
    EXPECT_EQ(ParseSetupArgs(c.line, args, why, 256), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(Text(why).empty());
    }
    EXPECT_EQ(args.silent, c.silent);
    if (c.ok) {
      EXPECT_EQ(args.orderBoard, c.board);
      EXPECT_EQ(args.font, c.font);
    }
    EXPECT_EQ(Text(args.logPath), Text(c.log));
    EXPECT_EQ(Text(args.dir), Text(c.dir));
  }
}

TEST(CommandLine, NoArgumentsIsNoSwitch) {
  SetupArgs args;
  char16_t why[64];
  ASSERT_TRUE(ParseSetupArgs(nullptr, args, why, 64));
  EXPECT_FALSE(args.any());
}

TEST(CommandLine, RefusalQuotesTheArgument) {
  SetupArgs args;
  char16_t why[64];
  EXPECT_FALSE(ParseSetupArgs(u"/S /FONT=9", args, why, 64));
  EXPECT_EQ(Text(why), Text(u"报价字体只能是 0、1 或 2：/FONT=9"));
  // Cut at the capacity, never past it.
  char16_t small[8];
  EXPECT_FALSE(ParseSetupArgs(u"/S /FONT=9", args, small, 8));
  EXPECT_EQ(Text(small), Text(u"报价字体只能是"));
}

TEST(CommandLine, DirectoryLimitIs255Characters) {
  // No more characters than its 255 bytes in code page 936 allow; whether
  // it has that form and fits there is the program's to check.
  SetupArgs args;
  char16_t why[256];
  const Text dir = u"C:\\" + Text(252, u'行');
  ASSERT_TRUE(ParseSetupArgs((u"/S /D=" + dir).c_str(), args, why, 256));
  EXPECT_EQ(Text(args.dir), dir);
  EXPECT_FALSE(ParseSetupArgs((u"/S /D=" + dir + u"b").c_str(), args, why, 256));
  // A long log path is refused too, not cut into another file's name.
  EXPECT_FALSE(ParseSetupArgs((u"/S /LOG=C:\\" + Text(300, u'l')).c_str(), args, why, 256));
}

TEST(CommandLine, ProgramNameIsSkipped) {
  // The module's name as GetModuleFileNameW gives it, here with spaces and
  // Chinese characters.
  const char16_t* module = u"C:\\Program Files\\示例 行情\\乗\\setup.exe";
  const struct {
    const char16_t* line;
    const char16_t* module;
    const char16_t* args;
  } cases[] = {
      {u"\"C:\\dir with space\\setup.exe\" /S", module, u" /S"},
      {u"setup.exe /S /D=C:\\x", module, u" /S /D=C:\\x"},
      {u"\"C:\\安装\\setup.exe\"", module, u""},
      {u"setup", module, u""},
      {u"\"unterminated /S", module, u""},
      {u"setup.exe /S", nullptr, u" /S"},
      // Unquoted with spaces: the module's own path, in any case, with or
      // without ".exe", or its trailing components, is skipped whole.
      {u"C:\\Program Files\\示例 行情\\乗\\setup.exe", module, u""},
      {u"c:\\PROGRAM FILES\\示例 行情\\乗\\SETUP.EXE /S", module, u" /S"},
      {u"C:\\Program Files\\示例 行情\\乗\\setup\t/S", module, u"\t/S"},
      {u"示例 行情\\乗\\setup.exe /S", module, u" /S"},
      // A setup file named in Chinese, started from a Western system's
      // desktop: the name as the system has it, not as '?' characters.
      {u"C:\\dl\\示例行情 3.2.1 setup.exe /S", u"C:\\dl\\示例行情 3.2.1 setup.exe", u" /S"},
      // Anything else ends at the first blank, as before.
      {u"C:\\Program Files\\other.exe /S", module, u" Files\\other.exe /S"},
      {u"C:\\Program Files\\示例 行情\\乗\\setup.exe.bak /S", module,
       u" Files\\示例 行情\\乗\\setup.exe.bak /S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.line));
    EXPECT_EQ(Text(setupkit::SkipProgramName(c.line, c.module)), Text(c.args));
  }
}

}  // namespace

namespace {

// A bad line with /S in it must still run without a window.
TEST(CommandLine, SilentSwitchFoundInBadLines) {
  EXPECT_TRUE(setupkit::HasSilentSwitch(u"/FONT=9 /S"));
  EXPECT_TRUE(setupkit::HasSilentSwitch(u"/bogus /s /D=C:\\x"));
  EXPECT_FALSE(setupkit::HasSilentSwitch(u"/FONT=9"));
  EXPECT_FALSE(setupkit::HasSilentSwitch(u"/D=C:\\x /S"));
  EXPECT_FALSE(setupkit::HasSilentSwitch(u"/SS"));
  // Split the same way as the arguments: a quoted /D= holds no switch.
  EXPECT_FALSE(setupkit::HasSilentSwitch(u"\"/D=C:\\My /S Dir\""));
  EXPECT_FALSE(setupkit::HasSilentSwitch(u"/FONT=1 \"/D=C:\\My /S Dir\""));
  EXPECT_TRUE(setupkit::HasSilentSwitch(u"\"/S\" \"/D=C:\\My Dir\""));
  EXPECT_FALSE(setupkit::HasSilentSwitch(u"\"/LOG=a /S b\""));
  // A quoted /D= is one argument; what follows it is not part of it.
  EXPECT_TRUE(setupkit::HasSilentSwitch(u"\"/D=C:\\My Dir\" /S"));
}

}  // namespace
