#include "rules/ProtectedFolders.h"

#include "rules/NameRules.h"

namespace setupkit {
namespace {

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

size_t Length(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

char16_t Fold(char16_t c, PathFold fold) {
  if (fold) return fold(c);
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool EqualFolded(const char16_t* a, const char16_t* b, size_t n, PathFold fold) {
  for (size_t i = 0; i < n; ++i) {
    if (Fold(a[i], fold) != Fold(b[i], fold)) return false;
  }
  return true;
}

// A component that names exactly one entry: a name Windows can create
// (rules/NameRules.h; "." and ".." and trailing dots and spaces, streams,
// wildcards and device names are refused).
bool ValidComponent(const char16_t* s, size_t n) { return CheckNameUtf16(s, n) == NameFault::kNone; }

// Length of the root of a canonical path: 3 for "X:\", the length of
// "\\server\share" for a share, 0 for anything else.
size_t RootLength(const char16_t* p) {
  if (p[0] && p[1] == u':' && p[2] == u'\\') return 3;
  if (p[0] == u'\\' && p[1] == u'\\') {
    size_t i = 2;
    while (p[i] && p[i] != u'\\') ++i;  // server
    if (p[i] != u'\\') return 0;
    ++i;
    while (p[i] && p[i] != u'\\') ++i;  // share
    return i;
  }
  return 0;
}

bool IsCanonical(const char16_t* p);

}  // namespace

bool NormalizePath(const char16_t* in, char16_t* out, size_t capacity) {
  if (!in || !out || capacity == 0) return false;
  size_t o = 0;
  auto put = [&](char16_t c) {
    if (o + 1 >= capacity) return false;
    out[o++] = c;
    return true;
  };
  const char16_t* p = in;
  int minComponents;  // components that belong to the root
  if (((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z')) && p[1] == u':' &&
      IsSep(p[2])) {
    if (!put(p[0]) || !put(u':')) return false;
    p += 2;
    minComponents = 0;
  } else if (IsSep(p[0]) && IsSep(p[1])) {
    if (!put(u'\\')) return false;
    p += 1;
    minComponents = 2;  // server and share; "\\?\..." and "\\.\..." fail below
  } else {
    return false;
  }
  int components = 0;
  while (*p) {
    while (IsSep(*p)) ++p;
    if (!*p) break;
    const char16_t* start = p;
    while (*p && !IsSep(*p)) ++p;
    const size_t n = static_cast<size_t>(p - start);
    if (!ValidComponent(start, n)) return false;
    if (!put(u'\\')) return false;
    for (size_t i = 0; i < n; ++i) {
      if (!put(start[i])) return false;
    }
    ++components;
  }
  if (components < minComponents) return false;
  if (components == 0 && !put(u'\\')) return false;  // "X:\"
  out[o] = 0;
  return true;
}

bool IsRootPath(const char16_t* path) {
  const size_t root = RootLength(path);
  return root != 0 && path[root] == 0;
}

bool SamePath(const char16_t* a, const char16_t* b, PathFold fold) {
  const size_t n = Length(a);
  return Length(b) == n && EqualFolded(a, b, n, fold);
}

bool IsInside(const char16_t* path, const char16_t* folder, PathFold fold) {
  size_t n = Length(folder);
  if (n == 0) return false;
  const size_t len = Length(path);
  if (len <= n || !EqualFolded(path, folder, n, fold)) return false;
  // "X:\" ends in its separator; every other folder is followed by one.
  if (folder[n - 1] == u'\\') return true;
  return path[n] == u'\\' && path[n + 1] != 0;
}

namespace {

// Longest path the checks take; the program's own paths are shorter.
constexpr size_t kCheckedLength = 1024;

bool IsCanonical(const char16_t* p) {
  char16_t again[kCheckedLength];
  if (!NormalizePath(p, again, kCheckedLength)) return false;
  for (size_t i = 0;; ++i) {
    if (again[i] != p[i]) return false;
    if (!p[i]) return true;
  }
}

}  // namespace

namespace {

// The folders a profile holds of its own (as the system names them in every
// language: the shell shows translated names, the disk keeps these).
const char16_t* const kProfileFolders[] = {
    u"AppData", u"Application Data", u"Contacts", u"Cookies", u"Desktop", u"Documents", u"Downloads",
    u"Favorites", u"Links", u"Local Settings", u"Music", u"My Documents", u"NetHood", u"OneDrive",
    u"Pictures", u"PrintHood", u"Recent", u"Saved Games", u"Searches", u"SendTo", u"Start Menu",
    u"Templates", u"Videos", u"3D Objects",
};

// dir is the profile's own folder: one of those above, or a folder right
// in AppData (Local, LocalLow, Roaming).
bool IsProfileFolder(const char16_t* dir, const char16_t* profile, PathFold fold) {
  if (!profile || !IsInside(dir, profile, fold)) return false;
  size_t n = Length(profile);
  if (profile[n - 1] != u'\\') ++n;  // the separator after it
  const char16_t* rest = dir + n;
  size_t first = 0;
  while (rest[first] && rest[first] != u'\\') ++first;
  auto is = [&](const char16_t* name, const char16_t* s, size_t len) {
    return Length(name) == len && EqualFolded(s, name, len, fold);
  };
  if (rest[first] == 0) {
    for (const char16_t* name : kProfileFolders)
      if (is(name, rest, first)) return true;
    return false;
  }
  // One level below AppData.
  if (!is(u"AppData", rest, first)) return false;
  const char16_t* second = rest + first + 1;
  for (size_t i = 0; second[i]; ++i)
    if (second[i] == u'\\') return false;
  return true;
}

}  // namespace

PathVerdict InstallDirVerdict(const char16_t* dir, const KnownFolders& known) {
  if (!IsCanonical(dir)) return PathVerdict::kMalformed;
  if (IsRootPath(dir)) return PathVerdict::kRoot;
  for (int i = 0; i < known.systemCount; ++i) {
    const char16_t* s = known.systemTrees[i];
    if (SamePath(dir, s, known.fold) || IsInside(dir, s, known.fold)) return PathVerdict::kSystem;
  }
  for (int i = 0; i < known.protectedCount; ++i) {
    const char16_t* p = known.protectedFolders[i];
    if (SamePath(dir, p, known.fold) || IsInside(p, dir, known.fold)) return PathVerdict::kProtected;
  }
  if (known.profile && (SamePath(dir, known.profile, known.fold) || IsInside(known.profile, dir, known.fold) ||
                        IsProfileFolder(dir, known.profile, known.fold)))
    return PathVerdict::kProtected;
  return PathVerdict::kOk;
}

PathVerdict CheckProgramGroup(const char16_t* group, const KnownFolders& known) {
  if (!IsCanonical(group)) return PathVerdict::kMalformed;
  if (!known.programs || !IsInside(group, known.programs, known.fold)) return PathVerdict::kOutside;
  return InstallDirVerdict(group, known);
}

PathVerdict CheckLink(const char16_t* link, const char16_t* group, const KnownFolders& known) {
  if (!IsCanonical(link)) return PathVerdict::kMalformed;
  if (group && !IsCanonical(group)) group = nullptr;
  const size_t len = Length(link);
  size_t slash = len;
  while (slash > 0 && link[slash - 1] != u'\\') --slash;
  if (slash == 0) return PathVerdict::kOutside;
  const size_t nameLength = len - slash;
  if (nameLength < 5 || !EqualFolded(link + len - 4, u".LNK", 4, known.fold)) {
    return PathVerdict::kNotLink;
  }
  // The folder that holds the link, compared as a prefix of the link path:
  // its length without the separator, except for a root.
  const size_t parentLength = slash - 1 < RootLength(link) ? slash : slash - 1;
  auto holds = [&](const char16_t* folder) {
    return folder && Length(folder) == parentLength &&
           EqualFolded(link, folder, parentLength, known.fold);
  };
  if (holds(known.desktop)) return PathVerdict::kOk;
  const bool groupUsable =
      group && known.programs &&
      (SamePath(group, known.programs, known.fold) || IsInside(group, known.programs, known.fold));
  if (groupUsable && holds(group)) return PathVerdict::kOk;
  return PathVerdict::kOutside;
}

}  // namespace setupkit
