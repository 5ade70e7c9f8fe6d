// The rules an installation directory must pass, as the setup program
// applies them to what the user types or passes with /D=, and the packer to
// a manifest's default with a usual machine's folders: the text first, then
// one spelling, then the folders.
#include <gtest/gtest.h>

#include <string>

#include "rules/InstallDir.h"
#include "rules/UsualFolders.h"
#include "tests/support/Utf16.h"

namespace setupkit {
namespace {

TEST(InstallDir, TheTextIsAWholePathThatFits) {
  struct Case {
    std::string dir;
    DirProblem want;
  } cases[] = {
      {"C:\\Tools\\Demo", DirProblem::kNone},
      {"d:\\", DirProblem::kNone},  // the folder rules refuse a root
      {"\\\\server\\share\\Demo", DirProblem::kNone},
      {"C:\\\xD1\xDD\xCA\xBE\xC8\xED\xBC\xFE\\Demo", DirProblem::kNone},  // C:\演示软件\Demo in code page 936
      {"", DirProblem::kEmpty},
      {"Demo", DirProblem::kRelative},
      {"Tools\\Demo", DirProblem::kRelative},
      {"C:Demo", DirProblem::kRelative},
      {"C:", DirProblem::kRelative},
      {"\\Tools\\Demo", DirProblem::kRelative},
      {"\\\\\\x", DirProblem::kRelative},
      {"1:\\x", DirProblem::kRelative},
      {"C:/Tools", DirProblem::kRelative},
      {"%ProgramFiles%\\Demo", DirProblem::kRelative},  // no variables: the setup program takes it as written
      {"C:\\" + std::string(252, 'a'), DirProblem::kNone},  // 255 bytes
      {"C:\\" + std::string(253, 'a'), DirProblem::kTooLong},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckInstallDir(c.dir.c_str()), c.want) << c.dir;
  // The package's longest path below the directory has to fit as well.
  const std::string d243 = "C:\\" + std::string(240, 'a');
  EXPECT_EQ(CheckInstallDir(d243.c_str(), 11), DirProblem::kNone);  // 243 + 1 + 11 = 255
  EXPECT_EQ(CheckInstallDir(d243.c_str(), 12), DirProblem::kTooLongForFiles);
  EXPECT_EQ(CheckInstallDir("Tools", 300), DirProblem::kRelative);  // the first fault is named
}

// What the packer says of a default directory: the setup program's rules
// over the folders a usual machine has by their usual spellings. The user's
// name is not known, so any profile below C:\Users is taken as the user's.
TEST(InstallDir, ADefaultOnAUsualMachine) {
  struct Case {
    std::u16string dir;
    DirProblem want;
  } cases[] = {
      // Accepted, and so right below a drive's root.
      {u"C:\\Name", DirProblem::kNone},
      {u"D:\\Name", DirProblem::kNone},
      {u"C:\\\u793a\u4f8b \u884c\u60c5", DirProblem::kNone},
      {u"C:\\Program Files\\\u91d1\u4fe1", DirProblem::kNone},
      {u"C:\\Program Files (x86)\\Vendor\\App", DirProblem::kNone},
      {u"C:\\ProgramData\\Vendor", DirProblem::kNone},
      {u"C:\\Users\\Public\\Vendor", DirProblem::kNone},
      {u"C:\\Users\\bob\\AppData\\Local\\Programs\\App", DirProblem::kNone},
      {u"C:\\Users\\bob\\AppData\\Roaming\\App", DirProblem::kNone},
      {u"C:\\Users\\bob\\Desktop\\App", DirProblem::kNone},  // inside a protected folder is the user's choice
      {u"D:\\Program Files", DirProblem::kNone},            // Program Files is on C: on a usual machine
      {u"D:\\Windows\\App", DirProblem::kNone},
      {u"C:\\Windows2\\App", DirProblem::kNone},
      {u"\\\\srv\\share\\App", DirProblem::kNone},
      {u"C:\\Tools\\\\App\\", DirProblem::kNone},  // one spelling: C:\Tools\App
      // Roots.
      {u"C:\\", DirProblem::kRoot},
      {u"d:\\", DirProblem::kRoot},
      {u"C:/Tools", DirProblem::kRelative},  // the text's rule: a backslash after the drive
      {u"\\\\srv\\share", DirProblem::kRoot},
      // In the Windows folder.
      {u"C:\\Windows", DirProblem::kSystem},
      {u"c:\\windows\\\u91d1\u4fe1", DirProblem::kSystem},
      {u"C:\\WINDOWS\\System32\\App", DirProblem::kSystem},
      {u"C:\\WINNT\\App", DirProblem::kSystem},
      // The machine's folders and those that hold them.
      {u"C:\\Program Files", DirProblem::kProtected},
      {u"C:\\program files (x86)", DirProblem::kProtected},
      {u"C:\\Program Files\\Common Files", DirProblem::kProtected},
      {u"C:\\PROGRA~1", DirProblem::kProtected},
      {u"C:\\ProgramData", DirProblem::kProtected},
      {u"C:\\ProgramData\\Microsoft\\Windows", DirProblem::kProtected},  // holds the Start menu
      {u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", DirProblem::kProtected},
      {u"C:\\Users", DirProblem::kProtected},
      {u"C:\\Users\\Public", DirProblem::kProtected},
      {u"C:\\Users\\Public\\Desktop", DirProblem::kProtected},
      // A user's profile, whoever the user is, and its own folders.
      {u"C:\\Users\\bob", DirProblem::kProtected},
      {u"C:\\Users\\\u674e\u660e\\Desktop", DirProblem::kProtected},
      {u"C:\\Users\\bob\\Documents", DirProblem::kProtected},
      {u"C:\\Users\\bob\\Saved Games", DirProblem::kProtected},
      {u"C:\\Users\\bob\\AppData", DirProblem::kProtected},
      {u"C:\\Users\\bob\\AppData\\Roaming", DirProblem::kProtected},
      {u"C:\\Users\\bob\\AppData\\Local\\Temp", DirProblem::kProtected},
      {u"C:\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows", DirProblem::kProtected},
      {u"C:\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs", DirProblem::kProtected},
      // Names Windows cannot create: no single meaning.
      {u"C:\\Program Files\\\u91d1\u4fe1\u4ea4\u6613.", DirProblem::kInvalid},
      {u"C:\\App \\x", DirProblem::kInvalid},
      {u"C:\\a|b", DirProblem::kInvalid},
      {u"C:\\App\\..\\Windows", DirProblem::kInvalid},
      {u"C:\\con\\App", DirProblem::kInvalid},
      {u"C:\\App:stream", DirProblem::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.dir));
    // The text rules look at bytes; these names have no byte that matters to them.
    std::string text;
    for (char16_t u : c.dir) text += u < 0x80 ? static_cast<char>(u) : 'x';
    const UsualFolders usual(c.dir.c_str());
    EXPECT_EQ(CheckInstallDirWith(text.c_str(), c.dir.c_str(), usual.known()), c.want);
  }
}

}  // namespace
}  // namespace setupkit
