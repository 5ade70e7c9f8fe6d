#include "engine/Paths.h"

#include <cstring>

namespace setupkit {

bool IsLeadByte936(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
bool NoLeadBytes(uint8_t) { return false; }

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

long LastBackslash(const char* s, LeadByteTest isLead) {
  long last = -1;
  for (long i = 0; s[i];) {
    if (isLead(static_cast<uint8_t>(s[i])) && s[i + 1]) {
      i += 2;
      continue;
    }
    if (s[i] == '\\') last = i;
    ++i;
  }
  return last;
}

bool ShortcutWorkingDirectory(char* out, size_t capacity, const char* target, LeadByteTest isLead) {
  if (!CopyPath(out, capacity, target)) return false;
  const long cut = LastBackslash(out, isLead);
  if (cut >= 0) out[cut] = 0;
  return true;
}

bool IsParentLike(const char* c, size_t n) {
  if (n == 0 || (n == 1 && c[0] == '.')) return false;
  bool dot = false;
  for (size_t i = 0; i < n; ++i) {
    if (c[i] == '.') {
      dot = true;
    } else if (c[i] != ' ') {
      return false;
    }
  }
  return dot;
}

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameUpper(const char* s, size_t n, const char* word) {
  if (std::strlen(word) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Upper(s[i]) != word[i]) return false;
  return true;
}

}  // namespace

bool IsDeviceName(const char* c, size_t n) {
  // The system takes the part before the first dot, without trailing spaces.
  size_t stem = 0;
  while (stem < n && c[stem] != '.') ++stem;
  while (stem > 0 && c[stem - 1] == ' ') --stem;
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* name : kNames)
    if (SameUpper(c, stem, name)) return true;
  if (stem == 4 && (SameUpper(c, 3, "COM") || SameUpper(c, 3, "LPT")) && c[3] >= '0' && c[3] <= '9') return true;
  return false;
}

const char* CheckRelativePath(const char* rel, PathRules rules, LeadByteTest isLead) {
  if (!rel[0]) return nullptr;
  if (IsSeparator(rel[0])) return "absolute path";
  if (((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z')) && rel[1] == ':')
    return "drive path";
  const bool portable = rules == PathRules::kPortableName;
  size_t start = 0;
  size_t i = 0;
  for (;;) {
    const uint8_t b = static_cast<uint8_t>(rel[i]);
    if (b && isLead(b) && rel[i + 1]) {
      i += 2;  // a double-byte character: its trail byte is no separator
      continue;
    }
    if (b == 0 || IsSeparator(static_cast<char>(b))) {
      const char* comp = rel + start;
      const size_t n = i - start;
      if (IsParentLike(comp, n)) return "'..' component leaves the folder";
      if (portable && IsDeviceName(comp, n)) return "device name";
      if (b == 0) return nullptr;
      start = i + 1;
    } else if (b == ':') {
      return "colon (drive or alternate data stream)";
    } else if (portable && (b < 0x20 || std::strchr("<>\"|?*", b))) {
      return "character not allowed in a file name";
    }
    ++i;
  }
}

}  // namespace setupkit

namespace setupkit {

const char* CheckRemovalEntry(const char* entry, LeadByteTest isLead) {
  if (const char* why = CheckRelativePath(entry, PathRules::kPortableName, isLead)) return why;
  if (!entry[0]) return nullptr;
  // Every component "." (or empty between separators): the folder itself.
  for (const char* p = entry; *p; ++p)
    if (*p != '.' && !IsSeparator(*p)) return nullptr;
  return "names the installation directory itself";
}

}  // namespace setupkit
