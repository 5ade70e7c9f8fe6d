// Path checks and joining.
#include <gtest/gtest.h>

#include <string>

#include "engine/Paths.h"

namespace setupkit {
namespace {

// Pins down three path helpers that work on bytes in a Windows code page. Joining must fit the
// caller's buffer or fail, the working directory of a shortcut comes from cutting its target, and
// relative paths are checked under a lenient and a strict rule set. The cutting and the checks
// take a lead-byte predicate, because 0x5C may be a backslash or the second half of a character.
TEST(JoinPath, InsertsOneBackslashAndRefusesWhatDoesNotFit) {
  char out[kPathCapacity];
  ASSERT_TRUE(JoinPath(out, sizeof out, "C:\\a\\", "b"));
  // The left side's own trailing backslash is not looked at, so the result has two.
  EXPECT_STREQ(out, "C:\\a\\\\b");
  ASSERT_TRUE(JoinPath(out, sizeof out, "", "b"));
  EXPECT_STREQ(out, "\\b");
  // 250 + 1 backslash + 4 = 255 bytes, which with the NUL still fit; a fifth character does not.
  const std::string left(250, 'l');
  EXPECT_TRUE(JoinPath(out, sizeof out, left.c_str(), "1234"));  // 255 bytes
  EXPECT_FALSE(JoinPath(out, sizeof out, left.c_str(), "12345"));
  EXPECT_STREQ(out, "");  // never a cut path
}

// The last table row has 0x87 0x5C 0x5C: the first 0x5C belongs to the character, the second is
// the separator to cut at.
TEST(ShortcutWorkingDirectory, CutsAtTheLastRealBackslash) {
  char out[kPathCapacity];
  struct Case {
    const char* target;
    const char* dir;
  } cases[] = {
      {"C:\\App\\bin\\tool.exe", "C:\\App\\bin"},
      {"tool.exe", "tool.exe"},                            // no backslash: whole
      {"C:\\App\\\x87\x5C.exe", "C:\\App"},                // 嘰.exe: 0x5C is a trail byte
      {"C:\\\x87\x5C\\x.exe", "C:\\\x87\x5C"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ShortcutWorkingDirectory(out, sizeof out, c.target, IsLeadByte936));
    EXPECT_STREQ(out, c.dir) << c.target;
  }
  ASSERT_TRUE(ShortcutWorkingDirectory(out, sizeof out, "C:\\App\\\x87\x5C.exe", NoLeadBytes));
  EXPECT_STREQ(out, "C:\\App\\\x87");  // a single-byte code page sees a separator there
}

// A component of only dots and spaces is refused from two dots on, since Windows drops trailing
// dots and spaces from names. "a\.." is refused although it would resolve to the folder itself.
TEST(CheckRelativePath, StayInsideRefusesOnlyWhatLeavesTheFolder) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"", true},
      {"a", true},
      {"a\\b\\c", true},
      {".", true},
      {"a\\.\\b", true},
      {"a..b", true},
      {"..a", true},
      {"nul", true},  // harmless for a deletion
      {"a\\\x87\x5C", true},
      {"..", false},
      {"a\\..", false},
      {"a\\..\\..\\b", false},
      {"a/../b", false},
      {"...", false},
      {".. ", false},
      {" ..", false},
      {"\\a", false},
      {"/a", false},
      {"\\\\srv\\share", false},
      {"C:\\a", false},
      {"c:a", false},
      {"a:b", false},
  };
  // A null result means the path is accepted; anything else is a refusal.
  for (const Case& c : cases)
    EXPECT_EQ(CheckRelativePath(c.path, PathRules::kStayInside, IsLeadByte936) == nullptr, c.ok) << c.path;
}

// Device names match in either case and with an extension, even after a space as in "Nul .log".
// COM takes exactly one digit here: COM0 is refused, com10 is an ordinary name.
TEST(CheckRelativePath, PortableNamesAlsoRefuseDevicesAndForbiddenCharacters) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"readme.txt", true},
      {"CONFIG.SYS", true},
      {"console", true},
      {"com10", true},
      {"lpt", true},
      {"\xCA\xFD\xBE\xDD\\\x87\x7C", true},  // a trail byte 0x7C is no '|'
      {"CON", false},
      {"con.txt", false},
      {"Nul .log", false},
      {"dir\\aux", false},
      {"COM1", false},
      {"lpt9.dat", false},
      {"COM0", false},
      {"CONIN$", false},
      {"conout$.x", false},
      {"a|b", false},
      {"a?", false},
      {"a*", false},
      {"a<b", false},
      {"a\"b", false},
      {"a\x01", false},
      {"file:stream", false},
      {"a\x7F", false},
      {"a.", false},
      {"dir\\a ", false},
      {"a\\.\\b", true},  // "." and empty components are the same folder
      {"a\\\\b", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckRelativePath(c.path, PathRules::kPortableName, IsLeadByte936) == nullptr, c.ok) << c.path;
}

}  // namespace
}  // namespace setupkit
