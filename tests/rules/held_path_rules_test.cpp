// The comparisons that decide whether an opened entry is the one the
// installation meant: a final path with its "\\?\" prefix against a path as
// spelled, and "below the root". A wrong yes here lets a write or a delete
// land outside the installation.
#include <gtest/gtest.h>

#include <string>

#include "rules/HeldPathRules.h"

namespace setupkit {
namespace {

TEST(HeldPathRules, SameSpelledPath) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool same;
  } cases[] = {
      {u"C:\\App\\x.txt", u"C:\\App\\x.txt", true},
      {u"\\\\?\\C:\\App\\x.txt", u"c:\\app\\X.TXT", true},  // prefix and ASCII case
      {u"C:\\App\\", u"C:\\App", true},                       // one trailing separator
      {u"\\\\?\\C:\\", u"C:", true},                          // a root
      {u"C:\\App/x", u"C:\\App\\x", true},
      {u"\\\\?\\UNC\\srv\\share\\a", u"\\\\srv\\share\\a", true},
      {u"\\\\?\\UNC\\srv\\share\\a", u"C:\\srv\\share\\a", false},
      {u"\\\\?\\C:\\windows\\x", u"C:\\T2w\\x", false},  // redirected by a link
      {u"C:\\App\\x.txt", u"C:\\App\\x.txt2", false},
      {u"C:\\App\\x", u"C:\\App\\x\\\\", false},  // only one separator is dropped
      {u"C:\\App\\\u6587", u"C:\\App\\\u6587", true},
      {u"C:\\App\\\u00e9", u"C:\\App\\\u00c9", false},  // beyond ASCII: not proven the same
      {u"C:\\\u0041pp", u"C:\\\uff21pp", false},         // a full-width letter is another one
      {u"", u"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameSpelledPath(c.a, c.b), c.same);
    EXPECT_EQ(SameSpelledPath(c.b, c.a), c.same);
  }
}

// The folder a removal of the installation directory itself is reached
// from: "C:" alone would be the current folder of drive C, wherever that is.
TEST(HeldPathRules, ParentLength) {
  struct Case {
    const char16_t* path;
    const char16_t* parent;
  } cases[] = {
      {u"C:\\x\\Name", u"C:\\x"},
      {u"C:\\Name", u"C:\\"},
      {u"C:\\\u793a\u4f8b \u884c\u60c5", u"C:\\"},
      {u"\\\\?\\D:\\Name", u"\\\\?\\D:\\"},
      {u"\\\\?\\D:\\a\\Name", u"\\\\?\\D:\\a"},
      {u"C:\\", u"C:\\"},                          // a root is its own
      {u"\\\\srv\\share\\Name", u"\\\\srv\\share"},
      {u"Name", u"Name"},                        // nothing to cut
      {u"", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::u16string(c.path, ParentLength(c.path)), std::u16string(c.parent));
}

TEST(HeldPathRules, IsBelowRoot) {
  struct Case {
    const char16_t* path;
    const char16_t* root;
    bool below;
  } cases[] = {
      {u"C:\\App\\x.txt", u"C:\\App", true},
      {u"\\\\?\\C:\\APP\\sub\\x", u"c:\\app\\", true},
      {u"C:\\App", u"C:\\App", false},           // the root itself
      {u"C:\\App\\", u"C:\\App", false},
      {u"C:\\App\\\\x", u"C:\\App", true},       // repeated separators read as one
      {u"C:\\App\\\\", u"C:\\App", false},
      {u"C:\\Apps\\x", u"C:\\App", false},       // a sibling that starts the same
      {u"C:\\Ap", u"C:\\App", false},
      {u"C:\\x", u"C:\\", true},                 // below a drive root
      {u"D:\\App\\x", u"C:\\App", false},
      {u"\\\\?\\UNC\\s\\h\\App\\x", u"\\\\s\\h\\App", true},
      {u"C:\\App\\x", u"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBelowRoot(c.path, c.root), c.below);
}

TEST(HeldPathRules, JoinFinalPath) {
  char16_t out[12];
  ASSERT_TRUE(JoinFinalPath(out, 12, u"C:\\a", u"b.txt"));
  EXPECT_EQ(std::u16string(out), u"C:\\a\\b.txt");
  ASSERT_TRUE(JoinFinalPath(out, 12, u"C:\\", u"b.txt"));
  EXPECT_EQ(std::u16string(out), u"C:\\b.txt");
  // Exactly full, then one unit too long: refused whole, never cut.
  ASSERT_TRUE(JoinFinalPath(out, 12, u"C:\\ab", u"cdefg"));
  EXPECT_EQ(std::u16string(out), u"C:\\ab\\cdefg");
  EXPECT_FALSE(JoinFinalPath(out, 12, u"C:\\ab", u"cdefgh"));
  EXPECT_EQ(out[0], 0);
}

}  // namespace
}  // namespace setupkit
