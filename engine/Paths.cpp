#include "engine/Paths.h"

#include <cstring>

namespace setupkit {

bool CopyPath(char* out, size_t capacity, const char* s) {
  const size_t n = std::strlen(s);
  if (n + 1 > capacity) {
    if (capacity) out[0] = 0;
    return false;
  }
  std::memcpy(out, s, n + 1);
  return true;
}

bool JoinPath(char* out, size_t capacity, const char* left, const char* right) {
  const size_t l = std::strlen(left);
  const size_t r = std::strlen(right);
  if (l + 1 + r + 1 > capacity) {
    if (capacity) out[0] = 0;
    return false;
  }
  // left may alias out (a directory extended in place).
  std::memmove(out, left, l);
  out[l] = '\\';
  std::memcpy(out + l + 1, right, r + 1);
  return true;
}

bool ShortcutWorkingDirectory(char* out, size_t capacity, const char* target, LeadByteTest isLead) {
  if (!CopyPath(out, capacity, target)) return false;
  const long cut = LastBackslash(out, isLead);
  if (cut >= 0) out[cut] = 0;
  return true;
}

namespace {

// The engine's words for what the name table refuses.
const char* NameFaultReason(NameFault fault) {
  switch (fault) {
    case NameFault::kNone:
      return nullptr;
    case NameFault::kEmpty:
      return "empty name";
    case NameFault::kDot:
      return "'.' is not a name";
    case NameFault::kParentLike:
      return "'..' component leaves the folder";
    case NameFault::kColon:
      return "colon (drive or alternate data stream)";
    case NameFault::kControl:
    case NameFault::kReserved:
      return "character not allowed in a file name";
    case NameFault::kBroken:
      return "a byte that is no whole character (a lead byte without its second byte)";
    case NameFault::kTrailing:
      return "name ends in a space or a dot";
    case NameFault::kDevice:
      return "device name";
  }
  return nullptr;
}

NameFault CheckComponent(const char* c, size_t n, LeadByteTest isLead) { return CheckNameAnsi(c, n, isLead); }

}  // namespace

const char* CheckSingleName(const char* name, LeadByteTest isLead) {
  // A name holding separators is first read as the path it would make, so
  // that one leaving the folder is called that.
  if (const char* why = CheckRelativePath(name, PathRules::kPortableName, isLead)) return why;
  PathComponents parts(name, isLead);
  const char* part;
  size_t n;
  if (parts.Next(&part, &n) && !parts.Last()) return "the name of a file holds a folder separator ('\\' or '/')";
  return NameFaultReason(CheckComponent(name, std::strlen(name), isLead));
}

const char* CheckRelativePath(const char* rel, PathRules rules, LeadByteTest isLead) {
  if (!rel[0]) return nullptr;
  if (IsSeparator(rel[0])) return "absolute path";
  if (((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z')) && rel[1] == ':')
    return "drive path";
  PathComponents parts(rel, isLead);
  const char* comp;
  size_t n;
  while (parts.Next(&comp, &n)) {
    if (rules == PathRules::kPortableName) {
      // "." and an empty component between two separators are path syntax
      // (the same folder), not names.
      if (n == 0 || (n == 1 && comp[0] == '.')) continue;
      if (const char* why = NameFaultReason(CheckComponent(comp, n, isLead))) return why;
      continue;
    }
    // Inside the folder only: no parent, no drive or stream. No trail byte
    // of code page 936 is a colon (they start at 0x40).
    if (IsParentLike(comp, n)) return "'..' component leaves the folder";
    if (std::memchr(comp, ':', n)) return "colon (drive or alternate data stream)";
  }
  return nullptr;
}

}  // namespace setupkit

namespace setupkit {

const char* CheckRemovalEntry(const char* entry, LeadByteTest isLead) {
  if (!entry[0]) return nullptr;
  // Every component "." (or empty between separators): the folder itself.
  bool itself = true;
  PathComponents parts(entry, isLead);
  const char* comp;
  size_t n;
  while (itself && parts.Next(&comp, &n)) itself = n == 0 || (n == 1 && comp[0] == '.');
  if (itself) return "names the installation directory itself";
  if (const char* why = CheckRelativePath(entry, PathRules::kPortableName, isLead)) return why;
  // The record and the uninstaller are the installation's, not the package's to delete.
  return ReservedRootPath936(entry, std::strlen(entry));
}

}  // namespace setupkit
