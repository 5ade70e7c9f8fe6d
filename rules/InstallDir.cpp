#include "rules/InstallDir.h"

#include <cstring>

namespace setupkit {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Longest directory the folder rules look at, in UTF-16 units (a 255-byte
// code page 936 text has no more).
constexpr size_t kUnits = kMaxInstallDir + 1;

}  // namespace

DirProblem CheckInstallDir(const char* dir, size_t longestInside) {
  const size_t n = std::strlen(dir);
  if (n == 0) return DirProblem::kEmpty;
  if (n > kMaxInstallDir) return DirProblem::kTooLong;
  const bool drive = n >= 3 && IsAsciiLetter(dir[0]) && dir[1] == ':' && dir[2] == '\\';
  const bool network = n >= 3 && dir[0] == '\\' && dir[1] == '\\' && dir[2] != '\\';
  if (!drive && !network) return DirProblem::kRelative;
  // Too long for the files: they would fail one by one, and the uninstaller
  // and its record with them.
  if (longestInside > 0 && n + 1 + longestInside > kMaxInstallDir) return DirProblem::kTooLongForFiles;
  return DirProblem::kNone;
}

DirProblem FolderProblem(PathVerdict verdict) {
  switch (verdict) {
    case PathVerdict::kOk:
      return DirProblem::kNone;
    case PathVerdict::kRoot:
      return DirProblem::kRoot;
    case PathVerdict::kSystem:
      return DirProblem::kSystem;
    case PathVerdict::kProtected:
      return DirProblem::kProtected;
    case PathVerdict::kMalformed:
    case PathVerdict::kOutside:
    case PathVerdict::kNotLink:
      break;
  }
  return DirProblem::kInvalid;
}

DirProblem CheckInstallDirWith(const char* dir, const char16_t* utf16, const KnownFolders& known) {
  const DirProblem text = CheckInstallDir(dir);
  if (text != DirProblem::kNone) return text;
  char16_t canonical[kUnits];
  if (!NormalizePath(utf16, canonical, kUnits)) return DirProblem::kInvalid;
  return FolderProblem(InstallDirVerdict(canonical, known));
}

}  // namespace setupkit
