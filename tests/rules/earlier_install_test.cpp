// Which entry among the installed programs is an earlier installation of
// this product, and which of several the setup program offers: a table of
// entries as the registry could hold them, with what is chosen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/EarlierInstall.h"
#include "rules/RecordFormat.h"

namespace setupkit {
namespace {

// "示例行情" in code page 936.
const std::string kName = "\xCA\xBE\xC0\xFD\xD0\xD0\xC7\xE9";

std::string Digits(const char* dir) {
  char out[9];
  InstallationId(dir, out);
  return out;
}

std::string Command(const std::string& dir) { return "\"" + dir + "\\u.exe\""; }

struct Entry {
  std::string key;
  const char* location;  // null: unusable, with why "missing"
  std::string command;   // empty: none
  uint64_t written;
};

// What is chosen: "KEY|LOCATION|PROBLEM", or "" for nothing.
std::string Chosen(const char* id, const std::vector<Entry>& entries) {
  EarlierInstallation earlier(kName.c_str(), id, "u.exe");
  for (const Entry& e : entries)
    earlier.Consider(e.key.c_str(), e.location, e.location ? nullptr : "missing",
                     e.command.empty() ? nullptr : e.command.c_str(), e.written);
  if (!earlier.found()) return "";
  return std::string(earlier.key()) + "|" + earlier.location() + "|" + (earlier.problem() ? earlier.problem() : "");
}

TEST(EarlierInstall, TheProductsOwnEntryIsFound) {
  const std::string a = "C:\\Apps\\A", derived = kName + "_" + Digits("C:\\Apps\\A");
  const std::string withId = kName + "_com.example.a";
  struct Case {
    const char* what;
    const char* id;
    std::vector<Entry> entries;
    std::string want;
  } cases[] = {
      {"the identifier's entry", "com.example.a", {{withId, a.c_str(), Command(a), 1}}, withId + "|" + a + "|"},
      {"the key without regard to ASCII case", "com.example.a",
       {{kName + "_COM.EXAMPLE.A", a.c_str(), Command(a), 1}}, kName + "_COM.EXAMPLE.A|" + a + "|"},
      {"another identifier stays apart", "com.example.a", {{kName + "_com.example.b", a.c_str(), Command(a), 1}}, ""},
      {"another product of that identifier", "com.example.a", {{"Other_com.example.a", a.c_str(), Command(a), 1}},
       ""},
      {"a package with an identifier takes no folder's digits", "com.example.a",
       {{derived, a.c_str(), Command(a), 1}}, ""},
      {"the folder's digits", nullptr, {{derived, a.c_str(), Command(a), 1}}, derived + "|" + a + "|"},
      {"an empty identifier is none", "", {{derived, a.c_str(), Command(a), 1}}, derived + "|" + a + "|"},
      {"digits of another folder", nullptr,
       {{kName + "_" + Digits("C:\\Apps\\B"), a.c_str(), Command(a), 1}}, ""},
      {"a package without one takes no identifier's entry", nullptr, {{withId, a.c_str(), Command(a), 1}}, ""},
      {"not eight digits", nullptr, {{derived + "0", a.c_str(), Command(a), 1}}, ""},
      {"the bare name of earlier versions", nullptr, {{kName, a.c_str(), Command(a), 1}}, kName + "|" + a + "|"},
      {"the bare name, not for an identifier", "com.example.a", {{kName, a.c_str(), Command(a), 1}}, ""},
      {"the bare name with another program's command", nullptr,
       {{kName, a.c_str(), "\"C:\\Apps\\A\\other.exe\"", 1}}, ""},
      {"the bare name without a folder", nullptr, {{kName, nullptr, Command(a), 1}}, ""},
      // Registered by this system: the folder's own uninstaller.
      {"another uninstaller", "com.example.a", {{withId, a.c_str(), Command("C:\\Apps\\B"), 1}}, ""},
      {"no uninstall command", "com.example.a", {{withId, a.c_str(), "", 1}}, ""},
      {"the command without regard to ASCII case", "com.example.a",
       {{withId, a.c_str(), "\"c:\\APPS\\a\\U.EXE\"", 1}}, withId + "|" + a + "|"},
      // The product's entry, but no folder in it: reported, not offered.
      {"no usable folder", "com.example.a", {{withId, nullptr, Command(a), 1}}, withId + "||missing"},
      {"no usable folder, by the digits' shape", nullptr, {{kName + "_0123ABCD", nullptr, "", 1}},
       kName + "_0123ABCD||missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Chosen(c.id, c.entries), c.want);
  }
}

TEST(EarlierInstall, TheNewestEntryIsTaken) {
  const std::string a = "C:\\A", b = "D:\\B";
  const std::string keyA = kName + "_" + Digits("C:\\A"), keyB = kName + "_" + Digits("D:\\B");
  EXPECT_EQ(Chosen(nullptr, {{keyA, a.c_str(), Command(a), 5}, {keyB, b.c_str(), Command(b), 9}}),
            keyB + "|" + b + "|");
  EXPECT_EQ(Chosen(nullptr, {{keyB, b.c_str(), Command(b), 9}, {keyA, a.c_str(), Command(a), 5}}),
            keyB + "|" + b + "|");
  // Of two written at once, the first (this user's list is read first).
  EXPECT_EQ(Chosen(nullptr, {{keyA, a.c_str(), Command(a), 7}, {keyB, b.c_str(), Command(b), 7}}),
            keyA + "|" + a + "|");
  // The newest installation stands for the product even when its folder
  // cannot be used: an older one is not offered in its place.
  EXPECT_EQ(Chosen("id", {{kName + "_id", a.c_str(), Command(a), 5}, {kName + "_id", nullptr, "", 6}}),
            kName + "_id||missing");
  // Entries of other products around it change nothing.
  EXPECT_EQ(Chosen(nullptr, {{"Other_12345678", b.c_str(), Command(b), 99}, {keyA, a.c_str(), Command(a), 1}}),
            keyA + "|" + a + "|");
}

TEST(EarlierInstall, TextIsComparedAsCodePage936) {
  // 0x81 0x61 and 0x81 0x41 are two characters: a trail byte is no letter.
  EarlierInstallation earlier("\x81\x61", "id", "u.exe");
  earlier.Consider("\x81\x41_id", "C:\\A", nullptr, "\"C:\\A\\u.exe\"", 1);
  EXPECT_FALSE(earlier.found());
  earlier.Consider("\x81\x61_ID", "C:\\A", nullptr, "\"C:\\A\\u.exe\"", 1);
  EXPECT_TRUE(earlier.found());
  // A folder longer than any installation directory is no folder to offer.
  EarlierInstallation longer("P", "id", "u.exe");
  const std::string dir = "C:\\" + std::string(260, 'x');
  longer.Consider("P_id", dir.c_str(), nullptr, ("\"" + dir + "\\u.exe\"").c_str(), 1);
  ASSERT_TRUE(longer.found());
  EXPECT_STREQ(longer.location(), "");
  EXPECT_NE(longer.problem(), nullptr);
}

TEST(EarlierInstall, EntryKeyNameAsRegistered) {
  char out[kEntryKeyCapacity];
  EntryKeyName("Quotes\\Pro", "com.example", out);
  EXPECT_STREQ(out, "Quotes_Pro_com.example");  // a key name holds no backslash
  EntryKeyName("Quotes\\Pro", "com.example", out, /*bare=*/true);
  EXPECT_STREQ(out, "Quotes_Pro");
  EntryKeyName("", "1A2B3C4D", out);
  EXPECT_STREQ(out, "setupkit product_1A2B3C4D");
  // 0x81 0x5C is one character whose trail byte is a backslash's.
  EntryKeyName("\x81\x5C", "x", out);
  EXPECT_STREQ(out, "\x81\x5C_x");
}

}  // namespace
}  // namespace setupkit
