// What the uninstaller may delete. Pure code with no platform headers: paths
// are UTF-16 strings (wchar_t on Windows), so it is tested natively.
//
// Every path is first brought into one canonical spelling (NormalizePath);
// a path that has no single meaning ("..", ".", trailing dots, streams,
// device names) is refused rather than interpreted. The checks then compare
// canonical paths, component by component, without regard to case.
#pragma once

#include <cstddef>

namespace setupkit {

// Case folding used by the comparisons. The default folds ASCII only; the
// Windows program passes the system's own upper-casing.
using PathFold = char16_t (*)(char16_t);

// Canonical form: "X:\a\b" or "\\server\share\a\b" with single backslashes
// ('/' is taken as '\'), no trailing backslash except in a drive root "X:\".
// Refused (false): relative or drive-relative paths, "\\?\" and "\\.\"
// device paths, and a component that is no name Windows can create
// (rules/NameRules.h: "." and "..", a trailing dot or space, the characters
// : * ? " < > | and control characters, device names). out must hold
// capacity units; the result is never longer than the input.
bool NormalizePath(const char16_t* in, char16_t* out, size_t capacity);

// A drive root "X:\" or a share root "\\server\share" (canonical paths).
bool IsRootPath(const char16_t* path);

// Canonical paths: the same path, and path strictly below folder.
bool SamePath(const char16_t* a, const char16_t* b, PathFold fold = nullptr);
bool IsInside(const char16_t* path, const char16_t* folder, PathFold fold = nullptr);

enum class PathVerdict {
  kOk,
  kMalformed,  // not a canonical path (see NormalizePath)
  kRoot,       // a drive or share root
  kSystem,     // inside the Windows folder
  kProtected,  // a system or profile folder, or a folder that holds one
  kOutside,    // not where the installation put it
  kNotLink,    // not a ".lnk" file
};

constexpr int kMaxKnownFolders = 160;

// The folders of this machine and user, all canonical. Unknown ones are
// simply left out; desktop and programs may be null (no links deleted there).
struct KnownFolders {
  const char16_t* protectedFolders[kMaxKnownFolders] = {};  // never deleted, nor a folder holding one
  int protectedCount = 0;
  const char16_t* systemTrees[8] = {};  // nothing inside is deleted
  int systemCount = 0;
  const char16_t* desktop = nullptr;   // links may be deleted right in it
  const char16_t* programs = nullptr;  // the program group lies below it
  // The user's profile: its own folders (Desktop, Documents, Downloads,
  // Saved Games, Contacts, AppData and everything right in AppData, ...)
  // are protected by name as well, wherever the system says they are.
  const char16_t* profile = nullptr;
  PathFold fold = nullptr;

  void AddProtected(const char16_t* p) {
    if (p && *p && protectedCount < kMaxKnownFolders) protectedFolders[protectedCount++] = p;
  }
  void AddSystem(const char16_t* p) {
    if (p && *p && systemCount < 8) systemTrees[systemCount++] = p;
  }
};

// The checks take canonical paths and refuse any other spelling as kMalformed.

// The installation directory may be deleted with its tree (and may be
// installed into; the syntactic check of a typed directory is the setup
// program's CheckInstallDir): not a root, nothing inside a system tree, not a protected
// folder or one of their ancestors (so never the profile, the Programs
// folder, or "C:\Users"), not one of the profile's own folders.
PathVerdict InstallDirVerdict(const char16_t* dir, const KnownFolders& known);

// The program-group folder may be removed when empty: strictly
// below the Programs folder and not itself a protected folder (such as the
// Startup folder) or an ancestor of one.
PathVerdict CheckProgramGroup(const char16_t* group, const KnownFolders& known);

// A link may be deleted: a ".lnk" file right in the desktop folder, or
// right in the program group (group: canonical, may be null),
// which must be the Programs folder itself or lie below it.
PathVerdict CheckLink(const char16_t* link, const char16_t* group, const KnownFolders& known);

}  // namespace setupkit
