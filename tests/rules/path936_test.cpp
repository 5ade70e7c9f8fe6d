// Walking a code page 936 path by its separators: the trail byte of a
// double-byte character (which may be 0x5C, a backslash) is never one. The
// engine's shortcut folders and the directory page's last component both
// rest on this.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/Path936.h"

namespace setupkit {
namespace {

std::vector<std::string> Split(const char* path, LeadByteTest isLead) {
  std::vector<std::string> parts;
  PathComponents walk(path, isLead);
  const char* start;
  size_t n;
  while (walk.Next(&start, &n)) parts.emplace_back(start, n);
  return parts;
}

TEST(Path936, TrailBytesAreNeverSeparators) {
  struct Case {
    const char* path;
    long lastBackslash;
    std::vector<std::string> parts;
  } cases[] = {
      {"", -1, {""}},
      {"a", -1, {"a"}},
      {"a\\b/c", 1, {"a", "b", "c"}},
      {"a\\\\b\\", 4, {"a", "", "b", ""}},
      {"C:\\App\\\x87\x5C.exe", 6, {"C:", "App", "\x87\x5C.exe"}},  // 嘰.exe
      {"C:\\\x87\x5C\\x.exe", 5, {"C:", "\x87\x5C", "x.exe"}},
      // The directory page's default "C:\a昞b": its last component is the
      // whole character and what follows, not "b".
      {"C:\\a\x95\x5C" "b", 2, {"C:", "a\x95\x5C" "b"}},
      {"\x95", -1, {"\x95"}},  // a lead byte at the end stands alone
      {"\x95\\", -1, {"\x95\\"}},  // 0x5C after a lead byte is its trail byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LastBackslash(c.path), c.lastBackslash) << c.path;
    EXPECT_EQ(Split(c.path, IsLeadByte936), c.parts) << c.path;
  }
  // A single-byte code page sees a separator there.
  EXPECT_EQ(LastBackslash("C:\\App\\\x87\x5C.exe", NoLeadBytes), 8);
  EXPECT_EQ(Split("a\x87\\b", NoLeadBytes), (std::vector<std::string>{"a\x87", "b"}));
}

}  // namespace
}  // namespace setupkit
