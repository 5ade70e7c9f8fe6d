#include "rules/UsualFolders.h"

namespace setupkit {

namespace {

// Nothing may be installed inside these.
const char16_t* const kSystemTrees[] = {u"C:\\Windows", u"C:\\WINNT"};

// Nor into these or a folder that holds one (the machine's own, as the
// system names them on its disk in every language).
const char16_t* const kMachineFolders[] = {
    u"C:\\Program Files",
    u"C:\\Program Files (x86)",
    u"C:\\Program Files\\Common Files",
    u"C:\\Program Files (x86)\\Common Files",
    u"C:\\PROGRA~1",
    u"C:\\PROGRA~2",
    u"C:\\ProgramData",
    u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu",
    u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
    u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
    u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools",
    u"C:\\ProgramData\\Microsoft\\Windows\\Templates",
    u"C:\\Users",
    u"C:\\Users\\Public",
    u"C:\\Users\\Public\\Desktop",
    u"C:\\Users\\Public\\Documents",
};

// A profile's folders that the profile rule (its own folders by name) does
// not name: below AppData, where the system keeps the Start menu, the
// temporary folder and the like.
const char16_t* const kInProfile[] = {
    u"\\AppData\\Local\\Temp",
    u"\\AppData\\Local\\Microsoft\\Windows\\INetCache",
    u"\\AppData\\Local\\Microsoft\\Windows\\History",
    u"\\AppData\\Local\\Microsoft\\Windows\\INetCookies",
    u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu",
    u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
    u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
    u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools",
    u"\\AppData\\Roaming\\Microsoft\\Windows\\SendTo",
    u"\\AppData\\Roaming\\Microsoft\\Windows\\Recent",
    u"\\AppData\\Roaming\\Microsoft\\Windows\\Templates",
    u"\\AppData\\Roaming\\Microsoft\\Windows\\Network Shortcuts",
    u"\\AppData\\Roaming\\Microsoft\\Windows\\Printer Shortcuts",
    u"\\AppData\\Roaming\\Microsoft\\Windows\\Cookies",
};

// Folders in C:\Users that are no user's profile.
const char16_t* const kNoProfile[] = {u"Public", u"Default", u"Default User", u"All Users"};

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// s (n units) is `name` without regard to ASCII case.
bool IsName(const char16_t* s, size_t n, const char16_t* name) {
  size_t i = 0;
  for (; i < n && name[i]; ++i)
    if (Upper(s[i]) != Upper(name[i])) return false;
  return i == n && !name[i];
}

// s starts with `prefix` without regard to ASCII case; its length, else 0.
size_t Starts(const char16_t* s, const char16_t* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i)
    if (Upper(s[i]) != Upper(prefix[i])) return 0;
  return i;
}

}  // namespace

const char16_t* UsualFolders::Keep(const char16_t* a, const char16_t* b) {
  if (used_ >= kSlots) return nullptr;
  char16_t* out = paths_[used_];
  size_t n = 0;
  const char16_t* parts[] = {a, b};
  for (const char16_t* part : parts) {
    for (; part && *part; ++part) {
      if (n + 1 >= kChars) return nullptr;
      out[n++] = *part;
    }
  }
  out[n] = 0;
  ++used_;
  return out;
}

UsualFolders::UsualFolders(const char16_t* dir) {
  for (const char16_t* p : kSystemTrees) known_.AddSystem(p);
  for (const char16_t* p : kMachineFolders) known_.AddProtected(p);
  // The profile the directory lies in: C:\Users\NAME.
  char16_t canonical[kChars];
  if (!dir || !NormalizePath(dir, canonical, kChars)) return;
  const size_t usersLength = Starts(canonical, u"C:\\Users\\");
  if (usersLength == 0) return;
  const char16_t* name = canonical + usersLength;
  size_t n = 0;
  while (name[n] && name[n] != u'\\') ++n;
  if (n == 0) return;
  for (const char16_t* other : kNoProfile)
    if (IsName(name, n, other)) return;
  char16_t profile[kChars];
  for (size_t i = 0; i < usersLength + n; ++i) profile[i] = canonical[i];
  profile[usersLength + n] = 0;
  known_.profile = Keep(profile);
  if (!known_.profile) return;
  for (const char16_t* p : kInProfile) known_.AddProtected(Keep(known_.profile, p));
  known_.desktop = Keep(known_.profile, u"\\Desktop");
  known_.programs = Keep(known_.profile, u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
}

}  // namespace setupkit
