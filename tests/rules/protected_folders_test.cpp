/*
 * Holds the path rules to fixed examples: the one accepted spelling of a path, comparison by whole
 * components, and the verdicts on an install folder, a program group and a shortcut. The first two
 * tests work on bare paths. The other three each build their own Machine and pass its known
 * folders to the check under test, so a test may change them without touching another. The verdict
 * checks expect a path already in the spelling NormalizePath produces and answer kMalformed for
 * the ones here that are not.
 */
#include <gtest/gtest.h>

#include <string>

#include "rules/ProtectedFolders.h"
#include "tests/support/Utf16.h"

namespace setupkit {
namespace {

// Slashes become backslashes, and doubled or trailing separators go, so "c:/Program Files//Demo\"
// gives "c:\Program Files\Demo" with the case of the drive letter kept. A root keeps its final
// backslash. Dot components are refused, not resolved, and so are relative paths, device prefixes
// and a server without a share.
TEST(PathRules, NormalizeGivesOneSpellingOrRefuses) {
  struct Case {
    std::u16string in;
    const char16_t* out;  // null: refused
  };
  const Case cases[] = {
      {u"C:\\Program Files\\Demo", u"C:\\Program Files\\Demo"},
      {u"c:/Program Files//Demo\\", u"c:\\Program Files\\Demo"},
      {u"C:\\", u"C:\\"},
      {u"C:/", u"C:\\"},
      {u"C:\\\u7A0B\u5E8F\\\u5378\u8F7D.exe", u"C:\\\u7A0B\u5E8F\\\u5378\u8F7D.exe"},
      {u"C:\\Users\\bob\\Start Menu\\Programs\\\\Demo.lnk", u"C:\\Users\\bob\\Start Menu\\Programs\\Demo.lnk"},
      {u"\\\\server\\share\\dir", u"\\\\server\\share\\dir"},
      {u"\\\\server\\share", u"\\\\server\\share"},
      {u"\\\\server", nullptr},
      {u"\\\\?\\C:\\Windows", nullptr},
      {u"\\\\.\\C:", nullptr},
      {u"", nullptr},
      {u"C:", nullptr},
      {u"C:Windows", nullptr},
      {u"\\Windows", nullptr},
      {u"Programs\\Demo", nullptr},
      {u"C:\\Users\\bob\\Programs\\..\\..", nullptr},
      {u"C:\\a\\.\\b", nullptr},
      {u"C:\\a\\b.", nullptr},
      {u"C:\\a\\...", nullptr},
      {u"C:\\a \\b", nullptr},
      {u"C:\\a\\b.lnk:stream", nullptr},
      {u"C:\\a\\*.lnk", nullptr},
      {u"C:\\a\\b?", nullptr},
      {u"C:\\a\\b\x01", nullptr},
      {u"1:\\a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.in));
    // The longest accepted row needs 41 units and a terminator. A longer row than this buffer
    // holds would be refused for its length and prove nothing about its spelling.
    char16_t out[64];
    const bool ok = NormalizePath(c.in.c_str(), out, 64);
    // ASSERT leaves the test on a mismatch, so a path accepted by mistake never reaches the
    // comparison below with a null c.out.
    ASSERT_EQ(ok, c.out != nullptr);
    if (ok) {
      EXPECT_EQ(Utf8(out), Utf8(c.out));
    }
  }
  // The result must fit with its terminator; a full buffer is refused.
  char16_t small[7];
  // "C:\abc" is six units and the terminator makes seven, which just fits; one more letter needs
  // eight.
  EXPECT_TRUE(NormalizePath(u"C:\\abc", small, 7));
  EXPECT_FALSE(NormalizePath(u"C:\\abcd", small, 7));
}

TEST(PathRules, ComparesWholeComponentsWithoutCase) {
  EXPECT_TRUE(IsRootPath(u"C:\\"));
  EXPECT_TRUE(IsRootPath(u"\\\\srv\\share"));
  EXPECT_FALSE(IsRootPath(u"C:\\a"));
  EXPECT_FALSE(IsRootPath(u"\\\\srv\\share\\a"));
  EXPECT_TRUE(SamePath(u"C:\\Program Files", u"c:\\PROGRAM FILES"));
  EXPECT_FALSE(SamePath(u"C:\\Program Files", u"C:\\Program Files (x86)"));
  EXPECT_TRUE(IsInside(u"C:\\a\\b", u"C:\\A"));
  // A root already ends in its separator, so the component below starts right after it; other
  // parents need a backslash at that place.
  EXPECT_TRUE(IsInside(u"C:\\a", u"C:\\"));
  // A common beginning is not enough: after "C:\a" comes 'b', not a separator.
  EXPECT_FALSE(IsInside(u"C:\\ab", u"C:\\a"));
  // Inside is strict: a folder does not lie in itself, so callers that mean "this or below" must
  // also ask SamePath.
  EXPECT_FALSE(IsInside(u"C:\\a", u"C:\\a"));
  EXPECT_FALSE(IsInside(u"C:\\a", u"C:\\a\\b"));
  EXPECT_FALSE(IsInside(u"D:\\a", u"C:\\"));
  // The fold of the caller decides about letters beyond ASCII.
  auto upperCyrillic = [](char16_t c) -> char16_t {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    // The small letters 0x430 to 0x44F lie 32 above their capitals, so 0x434 becomes 0x414. The
    // default fold leaves both as they are, which is why the same pair differs without this
    // argument.
    return (c >= 0x430 && c <= 0x44F) ? static_cast<char16_t>(c - 32) : c;
  };
  EXPECT_FALSE(SamePath(u"C:\\\u0434", u"C:\\\u0414"));
  EXPECT_TRUE(SamePath(u"C:\\\u0434", u"C:\\\u0414", upperCyrillic));
}

// The folders of one user on one machine, as the program collects them.
struct Machine {
  KnownFolders known;
  Machine() {
    // C:\Windows is entered both as system and as protected. The system entry also covers
    // everything below it and decides the verdict; a protected entry covers the folder itself and
    // the folders that hold it, but leaves room for new folders below.
    known.AddSystem(u"C:\\Windows");
    for (const char16_t* p : {u"C:\\Windows", u"C:\\Windows\\System32", u"C:\\Program Files",
                              u"C:\\Program Files (x86)", u"C:\\Users\\bob",
                              u"C:\\Users\\bob\\Desktop", u"C:\\Users\\bob\\AppData\\Roaming",
                              u"C:\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
                              u"C:\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
                              u"C:\\ProgramData"}) {
      known.AddProtected(p);
    }
    known.desktop = u"C:\\Users\\bob\\Desktop";
    known.programs = u"C:\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    // Downloads, Contacts and others are in no list above, so their protection has to be worked
    // out from the profile folder.
    known.profile = u"C:\\Users\\bob";
  }
};

// A macro, because adjacent literals join at compile time: PROGRAMS u"\\Demo" is one string, which
// a pointer constant could not give. It must stay equal to known.programs.
#define PROGRAMS u"C:\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"

TEST(PathRules, InstallDirIsNeverARootSystemOrProfileFolder) {
  Machine m;
  const struct {
    const char16_t* dir;
    PathVerdict expected;
  } cases[] = {
      {u"C:\\Program Files\\Vendor\\Demo", PathVerdict::kOk},
      {u"C:\\tdx_demo", PathVerdict::kOk},
      {u"D:\\Apps\\Demo", PathVerdict::kOk},
      {u"C:\\Users\\bob\\Desktop\\Demo", PathVerdict::kOk},
      {u"C:\\Users\\bob\\AppData\\Local\\Programs\\Demo", PathVerdict::kOk},
      {u"C:\\WindowsApps\\Demo", PathVerdict::kOk},  // a name that only starts like one
      {u"C:\\", PathVerdict::kRoot},
      {u"D:\\", PathVerdict::kRoot},
      {u"\\\\srv\\share", PathVerdict::kRoot},
      {u"C:\\Windows", PathVerdict::kSystem},
      {u"c:\\windows\\system32\\drivers", PathVerdict::kSystem},
      {u"C:\\Windows\\Demo", PathVerdict::kSystem},
      {u"C:\\Program Files", PathVerdict::kProtected},
      {u"C:\\PROGRAM FILES (X86)", PathVerdict::kProtected},
      {u"C:\\Users", PathVerdict::kProtected},  // holds the profile
      {u"C:\\Users\\bob", PathVerdict::kProtected},
      {u"C:\\Users\\bob\\AppData", PathVerdict::kProtected},
      {u"C:\\Users\\bob\\Desktop", PathVerdict::kProtected},
      {PROGRAMS, PathVerdict::kProtected},
      {PROGRAMS u"\\..", PathVerdict::kMalformed},
      {u"C:/Program Files/Demo", PathVerdict::kMalformed},
      // The profile's own folders, also those the system was not asked for.
      {u"C:\\Users\\bob\\Downloads", PathVerdict::kProtected},
      {u"C:\\Users\\bob\\saved games", PathVerdict::kProtected},
      {u"C:\\Users\\bob\\Contacts", PathVerdict::kProtected},
      {u"C:\\Users\\bob\\Documents", PathVerdict::kProtected},
      {u"C:\\Users\\bob\\AppData\\LocalLow", PathVerdict::kProtected},
      {u"C:\\Users\\bob\\AppData\\Local", PathVerdict::kProtected},
      {u"C:\\Users\\bob\\AppData\\Whatever", PathVerdict::kProtected},
      {u"C:\\Users\\bob\\Downloads\\Demo", PathVerdict::kOk},
      {u"C:\\Users\\bob\\AppData\\LocalLow\\Demo", PathVerdict::kOk},
      {u"C:\\Users\\bob\\Tools", PathVerdict::kOk},
      {u"C:\\Users\\bob\\DownloadsOld", PathVerdict::kOk},
      {u"C:\\Users\\bobby\\Downloads", PathVerdict::kOk},  // another profile's name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.dir));
    EXPECT_EQ(InstallDirVerdict(c.dir, m.known), c.expected);
  }
}

TEST(PathRules, ProgramGroupLiesBelowThePrograms) {
  Machine m;
  EXPECT_EQ(CheckProgramGroup(PROGRAMS u"\\Demo", m.known), PathVerdict::kOk);
  EXPECT_EQ(CheckProgramGroup(PROGRAMS u"\\Vendor\\Demo", m.known), PathVerdict::kOk);
  // The group must lie strictly below Programs, at any depth; being outside is reported before any
  // system or protected verdict.
  EXPECT_EQ(CheckProgramGroup(PROGRAMS, m.known), PathVerdict::kOutside);
  EXPECT_EQ(CheckProgramGroup(PROGRAMS u"\\Startup", m.known), PathVerdict::kProtected);
  EXPECT_EQ(CheckProgramGroup(u"C:\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu",
                              m.known),
            PathVerdict::kOutside);
  EXPECT_EQ(CheckProgramGroup(u"C:\\Windows\\Demo", m.known), PathVerdict::kOutside);
  EXPECT_EQ(CheckProgramGroup(u"C:\\Program Files\\Demo", m.known), PathVerdict::kOutside);
  // Without a known Programs folder nothing can lie below it, so the group accepted first is now
  // refused. This comes last because it changes m.
  m.known.programs = nullptr;
  EXPECT_EQ(CheckProgramGroup(PROGRAMS u"\\Demo", m.known), PathVerdict::kOutside);
}

// The link's parent must be the desktop or the given group itself, not a folder further down. The
// group is checked as well: it must be Programs or lie below it, so passing C:\Windows as the
// group does not admit a link there.
TEST(PathRules, LinksAreLnkFilesRightInTheDesktopOrTheGroup) {
  Machine m;
  const char16_t* group = PROGRAMS u"\\Demo";
  const struct {
    const char16_t* link;
    const char16_t* group;
    PathVerdict expected;
  } cases[] = {
      {u"C:\\Users\\bob\\Desktop\\Demo.lnk", group, PathVerdict::kOk},
      {u"c:\\users\\BOB\\desktop\\DEMO.LNK", group, PathVerdict::kOk},
      {u"C:\\Users\\bob\\Desktop\\Demo.lnk", nullptr, PathVerdict::kOk},
      {PROGRAMS u"\\Demo\\Demo.lnk", group, PathVerdict::kOk},
      {PROGRAMS u"\\Demo.lnk", PROGRAMS, PathVerdict::kOk},  // empty group name
      {PROGRAMS u"\\Demo.lnk", group, PathVerdict::kOutside},
      {PROGRAMS u"\\Other\\Demo.lnk", group, PathVerdict::kOutside},
      {PROGRAMS u"\\Demo\\Demo.lnk", nullptr, PathVerdict::kOutside},
      {u"C:\\Users\\bob\\Desktop\\Sub\\Demo.lnk", group, PathVerdict::kOutside},
      {u"C:\\Users\\bob\\Desktop\\Demo.exe", group, PathVerdict::kNotLink},
      {u"C:\\Users\\bob\\Desktop\\Demo.lnk.txt", group, PathVerdict::kNotLink},
      {u"C:\\Users\\bob\\Desktop\\.lnk", group, PathVerdict::kNotLink},
      {u"C:\\Windows\\something.lnk", group, PathVerdict::kOutside},
      {u"C:\\Windows\\something.lnk", u"C:\\Windows", PathVerdict::kOutside},
      {u"C:\\x.lnk", u"C:\\", PathVerdict::kOutside},
      {u"C:\\Users\\bob\\Desktop.lnk", group, PathVerdict::kOutside},
      {u"C:\\Users\\bob\\Desktop\\..\\x.lnk", group, PathVerdict::kMalformed},
      {PROGRAMS u"\\Demo\\..\\..\\x.lnk", PROGRAMS u"\\Demo\\..\\..", PathVerdict::kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.link));
    EXPECT_EQ(CheckLink(c.link, c.group, m.known), c.expected);
  }
  m.known.desktop = nullptr;
  // The group is still valid, but this link lies on the desktop, so losing that folder turns the
  // first row's kOk into kOutside.
  EXPECT_EQ(CheckLink(u"C:\\Users\\bob\\Desktop\\Demo.lnk", group, m.known), PathVerdict::kOutside);
}

}  // namespace
}  // namespace setupkit
