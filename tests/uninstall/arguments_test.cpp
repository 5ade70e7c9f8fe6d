// The uninstaller's command line: a table of whole lines (the program's
// name first, as the system hands them over) with what they give or that
// they are refused, and the copy's line read back as it was written.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/Utf16.h"
#include "uninstall/Arguments.h"

namespace setupkit {
namespace {

// Parses with storage of exactly the size the line asks for, so a split
// that wrote past it shows under the sanitizer.
UninstallArgs Parse(const std::u16string& line, std::vector<char16_t>& storage) {
  storage.assign(line.size() + 1, u'#');
  return ParseUninstallCommandLine(line.c_str(), nullptr, storage.data(), storage.size());
}

struct Case {
  const char16_t* line;
  bool ok;
  bool silent;
  const char16_t* log;  // null: none
  // The copy's line.
  bool finish;
  uint64_t firstRun;
  const char16_t* original;
  bool whole;
};

const Case kCases[] = {
    // The first run.
    {u"uninstall.exe", true, false, nullptr, false, 0, nullptr, false},
    {u"\"C:\\Program Files\\\u793A\u4F8B\\\u5378\u8F7D.exe\"", true, false, nullptr, false, 0, nullptr, false},
    {u"\"C:\\Program Files\\\u793A\u4F8B\\\u5378\u8F7D.exe\" /S", true, true, nullptr, false, 0, nullptr, false},
    {u"x.exe   /s  ", true, true, nullptr, false, 0, nullptr, false},
    {u"x.exe /LOG=C:\\logs\\u.log", true, false, u"C:\\logs\\u.log", false, 0, nullptr, false},
    {u"x.exe /log=u.log /S", true, true, u"u.log", false, 0, nullptr, false},
    {u"x.exe /S\t/Log=a.log", true, true, u"a.log", false, 0, nullptr, false},
    // Quotes: around the whole argument, around the value, or part of it.
    {u"x.exe /S \"/LOG=C:\\my logs\\\u5378\u8F7D.log\"", true, true, u"C:\\my logs\\\u5378\u8F7D.log", false, 0,
     nullptr, false},
    {u"x.exe /LOG=\"C:\\my logs\\u.log\"", true, false, u"C:\\my logs\\u.log", false, 0, nullptr, false},
    {u"x.exe /LOG=\"a b\"c", true, false, u"a bc", false, 0, nullptr, false},
    {u"x.exe \"/S\"", true, true, nullptr, false, 0, nullptr, false},
    // Backslashes are ordinary but before a quote; there 2n give n and the
    // quote closes, 2n+1 give n and a quote character.
    {u"x.exe /LOG=\\\\srv\\share\\u.log", true, false, u"\\\\srv\\share\\u.log", false, 0, nullptr, false},
    {u"x.exe \"/LOG=C:\\dir\\\\\"", true, false, u"C:\\dir\\", false, 0, nullptr, false},
    {u"x.exe /LOG=a\\\"b", true, false, u"a\"b", false, 0, nullptr, false},
    {u"x.exe \"/LOG=a\"\"b c\"", false, false, u"a\"b", false, 0, nullptr, false},  // "" closes: c is apart
    // Refused; /S and /LOG= around the fault still count.
    {u"x.exe /X", false, false, nullptr, false, 0, nullptr, false},
    {u"x.exe /X /S", false, true, nullptr, false, 0, nullptr, false},
    {u"x.exe /LOG=a.log /bogus", false, false, u"a.log", false, 0, nullptr, false},
    {u"x.exe /bogus /LOG=a.log", false, false, u"a.log", false, 0, nullptr, false},
    {u"x.exe /LOG= /S /LOG=b.log", false, true, u"b.log", false, 0, nullptr, false},
    {u"x.exe /S /S", false, true, nullptr, false, 0, nullptr, false},
    {u"x.exe /LOG=a.log /LOG=b.log", false, false, u"a.log", false, 0, nullptr, false},
    {u"x.exe /LOG=", false, false, nullptr, false, 0, nullptr, false},
    {u"x.exe /LOG=\"\"", false, false, nullptr, false, 0, nullptr, false},
    {u"x.exe \"\"", false, false, nullptr, false, 0, nullptr, false},
    {u"x.exe /SS", false, false, nullptr, false, 0, nullptr, false},
    {u"x.exe /S=1", false, false, nullptr, false, 0, nullptr, false},
    {u"x.exe S", false, false, nullptr, false, 0, nullptr, false},
    {u"x.exe /LOGX=a", false, false, nullptr, false, 0, nullptr, false},
    {u"x.exe /whole", false, false, nullptr, false, 0, nullptr, false},
    // The copy's line, read exactly as the first run writes it.
    {u"\"C:\\Temp\\\u5378\u8F7D-12-0.exe\" /finish 1a4 \"C:\\Program Files\\\u793A\u4F8B \u884C\u60C5\\\u5378\u8F7D.exe\"",
     true, false, nullptr, true, 0x1a4, u"C:\\Program Files\\\u793A\u4F8B \u884C\u60C5\\\u5378\u8F7D.exe", false},
    {u"c.exe /finish FFfe \"C:\\p\\u.exe\" /whole", true, false, nullptr, true, 0xfffe, u"C:\\p\\u.exe", true},
    {u"c.exe /finish 8 \"C:\\p\\u.exe\" /S", true, true, nullptr, true, 8, u"C:\\p\\u.exe", false},
    {u"c.exe /finish zz C:\\p\\u.exe", true, false, nullptr, true, 0, u"C:\\p\\u.exe", false},  // no handle: no wait
    {u"c.exe /finish 12x \"C:\\p\\u.exe\"", true, false, nullptr, true, 0x12, u"C:\\p\\u.exe", false},
    // Anything else there is the first run's line, and bad.
    {u"c.exe /FINISH 8 \"C:\\p\\u.exe\"", false, false, nullptr, false, 0, nullptr, false},
    {u"c.exe /finish 8 \"C:\\p\\u.exe\" /s", false, true, nullptr, false, 0, nullptr, false},
    {u"c.exe /finish 8 \"C:\\p\\u.exe\" /WHOLE", false, false, nullptr, false, 0, nullptr, false},
    {u"c.exe /finish 8 \"C:\\p\\u.exe\" /whole /S", false, true, nullptr, false, 0, nullptr, false},
    {u"c.exe /finish 8", false, false, nullptr, false, 0, nullptr, false},
    {u"c.exe /finish 8 \"C:\\p\\u.exe\" /LOG=a.log", false, false, u"a.log", false, 0, nullptr, false},
    // The log and the report handles only after the mode, in their order, with a digit.
    {u"c.exe /finish 8 \"C:\\p\\u.exe\" /report=1c /logto=2c", false, false, nullptr, false, 0, nullptr, false},
    {u"c.exe /finish 8 \"C:\\p\\u.exe\" /logto=2c /S", false, true, nullptr, false, 0, nullptr, false},
    {u"c.exe /finish 8 \"C:\\p\\u.exe\" /logto=", false, false, nullptr, false, 0, nullptr, false},
    {u"c.exe /finish 8 \"C:\\p\\u.exe\" /logto=2c /logto=3c", false, false, nullptr, false, 0, nullptr, false},
};

TEST(UninstallArguments, TableOfLines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Utf8(c.line));
    std::vector<char16_t> storage;
    const UninstallArgs args = Parse(c.line, storage);
    EXPECT_EQ(args.ok, c.ok);
    EXPECT_EQ(args.silent, c.silent);
    EXPECT_EQ(args.log != nullptr, c.log != nullptr);
    EXPECT_EQ(Utf8(args.log), Utf8(c.log));
    EXPECT_EQ(args.finish, c.finish);
    EXPECT_EQ(args.firstRun, c.firstRun);
    EXPECT_EQ(Utf8(args.original), Utf8(c.original));
    EXPECT_EQ(args.whole, c.whole);
  }
}

TEST(UninstallArguments, NoLineOrNoRoomIsHandled) {
  char16_t storage[4];
  const UninstallArgs none = ParseUninstallCommandLine(nullptr, nullptr, storage, 4);
  EXPECT_TRUE(none.ok);
  EXPECT_FALSE(none.silent || none.finish || none.log);
  // Storage shorter than the arguments: refused, nothing written past it.
  char16_t small[6] = {0, 0, 0, 0, 0, u'!'};
  EXPECT_FALSE(ParseUninstallCommandLine(u"x.exe /LOG=a.log", nullptr, small, 5).ok);
  EXPECT_EQ(small[5], u'!');
  EXPECT_FALSE(ParseUninstallCommandLine(u"x.exe /S", nullptr, nullptr, 0).ok);
}

// A launcher may pass the program's path unquoted, spaces and all: the
// module's own name is skipped whole, so no part of it is an argument.
TEST(UninstallArguments, UnquotedProgramPathWithSpaces) {
  const char16_t* module = u"C:\\Program Files\\\u793A\u4F8B \u884C\u60C5\\\u5378\u8F7D.exe";
  const struct {
    const char16_t* line;
    bool ok, silent;
  } cases[] = {
      {u"C:\\Program Files\\\u793A\u4F8B \u884C\u60C5\\\u5378\u8F7D.exe", true, false},
      {u"c:\\program files\\\u793A\u4F8B \u884C\u60C5\\\u5378\u8F7D.EXE  /S", true, true},
      {u"C:\\Program Files\\\u793A\u4F8B \u884C\u60C5\\\u5378\u8F7D /S", true, true},  // without .exe
      {u"\u793A\u4F8B \u884C\u60C5\\\u5378\u8F7D.exe /S", true, true},  // trailing components
      {u"\u5378\u8F7D.exe", true, false},
      {u"\"C:\\Program Files\\\u793A\u4F8B \u884C\u60C5\\\u5378\u8F7D.exe\" /S", true, true},
      // Not the module: the name ends at the first blank as before.
      {u"other.exe /S", true, true},
      {u"C:\\Program Files\\other.exe", false, false},
      // The module's name must end at a blank, not run into more text.
      {u"C:\\Program Files\\\u793A\u4F8B \u884C\u60C5\\\u5378\u8F7D.exe/S", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.line));
    std::u16string line = c.line;
    std::vector<char16_t> storage(line.size() + 1);
    const UninstallArgs args = ParseUninstallCommandLine(line.c_str(), module, storage.data(), storage.size());
    EXPECT_EQ(args.ok, c.ok);
    EXPECT_EQ(args.silent, c.silent);
  }
}

// The copy's line as the first run writes it, and what the copy reads back.
TEST(UninstallArguments, HandOverLineRoundTrips) {
  const char16_t* copy = u"C:\\Users\\\u674E\\AppData\\Local\\Temp\\\u5378\u8F7D-4711-0.exe";
  const char16_t* original = u"C:\\Program Files (x86)\\\u793A\u4F8B \u884C\u60C5\\\u5378\u8F7D.exe";
  const struct {
    HandOverMode mode;
    bool silent, whole;
  } modes[] = {{HandOverMode::kConfirmed, false, false},
               {HandOverMode::kWhole, false, true},
               {HandOverMode::kSilent, true, false}};
  // With and without the log's and the report's handles, which the copy inherits.
  const struct {
    uint64_t log, report;
  } given[] = {{0, 0}, {0x2c, 0}, {0, 0x30}, {0x2c, 0x30}, {0x7ffffffffff, 0xffff1234}};
  for (const auto& m : modes) {
    for (uint64_t handle : {uint64_t{0x1a4}, uint64_t{0xffff1234}, uint64_t{0x7ffffffffff}}) {
      for (const auto& g : given) {
        char16_t line[512];
        ASSERT_TRUE(FormatHandOverLine(copy, handle, original, m.mode, line, 512, g.log, g.report));
        SCOPED_TRACE(Utf8(line));
        std::vector<char16_t> storage;
        const UninstallArgs args = Parse(line, storage);
        EXPECT_TRUE(args.ok);
        EXPECT_TRUE(args.finish);
        EXPECT_EQ(args.firstRun, handle);
        EXPECT_EQ(Utf8(args.original), Utf8(original));
        EXPECT_EQ(args.silent, m.silent);
        EXPECT_EQ(args.whole, m.whole);
        EXPECT_EQ(args.log, nullptr);
        EXPECT_EQ(args.logHandle, g.log);
        EXPECT_EQ(args.reportHandle, g.report);
      }
    }
  }
  char16_t line[64];
  ASSERT_TRUE(FormatHandOverLine(u"C:\\T\\c.exe", 0x1a4, u"C:\\P F\\u.exe", HandOverMode::kWhole, line, 64));
  EXPECT_EQ(Utf8(line), "\"C:\\T\\c.exe\" /finish 1a4 \"C:\\P F\\u.exe\" /whole");
  ASSERT_TRUE(FormatHandOverLine(u"c", 0, u"o", HandOverMode::kConfirmed, line, 64));
  EXPECT_EQ(Utf8(line), "\"c\" /finish 0 \"o\"");
  ASSERT_TRUE(FormatHandOverLine(u"c", 8, u"o", HandOverMode::kSilent, line, 64, 0x2c, 0x30));
  EXPECT_EQ(Utf8(line), "\"c\" /finish 8 \"o\" /S /logto=2c /report=30");
  // A line that does not fit is refused, never cut into another path.
  EXPECT_FALSE(FormatHandOverLine(u"C:\\T\\c.exe", 0x1a4, u"C:\\P F\\u.exe", HandOverMode::kWhole, line, 46));
  EXPECT_TRUE(FormatHandOverLine(u"C:\\T\\c.exe", 0x1a4, u"C:\\P F\\u.exe", HandOverMode::kWhole, line, 47));
}

}  // namespace
}  // namespace setupkit
