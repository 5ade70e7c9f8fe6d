#include "rules/NameRules.h"

#include "rules/RecordFormat.h"

namespace setupkit {
namespace {

// Above every code point: a character no rule looks at.
constexpr uint32_t kOther = 0x110000;

uint32_t Upper(uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; }

bool IsReserved(uint32_t c) {
  return c == '<' || c == '>' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' || c == '*';
}

// The part before the first dot, without the spaces that end it: the system
// takes "con .txt" for CON. Only its first kStem characters are kept, which
// is more than the longest device name has.
constexpr size_t kStem = 8;

bool StemIs(const uint32_t* stem, size_t n, const char* word) {
  size_t i = 0;
  for (; word[i]; ++i)
    if (i >= n || stem[i] != static_cast<uint8_t>(word[i])) return false;
  return i == n;
}

bool IsDeviceStem(const uint32_t* stem, size_t n) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : kDevices)
    if (StemIs(stem, n, d)) return true;
  if (n != 4 || !(StemIs(stem, 3, "COM") || StemIs(stem, 3, "LPT"))) return false;
  const uint32_t digit = stem[3];
  return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;  // ¹ ² ³
}

uint32_t NextUtf8(const void* units, size_t count, size_t* at, const void*) {
  const uint8_t* s = static_cast<const uint8_t*>(units);
  const uint8_t b = s[*at];
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || *at + n > count) {
    ++*at;
    return kBrokenChar;
  }
  uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    const uint8_t t = s[*at + k];
    if ((t >> 6) != 2) {
      ++*at;
      return kBrokenChar;
    }
    c = (c << 6) | (t & 0x3F);
  }
  *at += n;
  return c;
}

using LeadTest = bool (*)(uint8_t);

bool Lead936(uint8_t b) { return b >= 0x81 && b <= 0xFE; }

uint32_t NextAnsi(const void* units, size_t count, size_t* at, const void* context) {
  const LeadTest isLead = *static_cast<const LeadTest*>(context);
  const uint8_t* s = static_cast<const uint8_t*>(units);
  const uint8_t b = s[*at];
  if (isLead(b)) {
    // A trail byte is 0x40 and up (0x7F and 0xFF aside) in every double-byte
    // code page; it is part of its character, never a '\' or '|'.
    const uint8_t t = *at + 1 < count ? s[*at + 1] : 0;
    if (t < 0x40 || t == 0x7F || t == 0xFF) {
      ++*at;
      return kBrokenChar;
    }
    *at += 2;
    return kOther;
  }
  ++*at;
  return b < 0x80 ? b : kOther;
}

uint32_t NextUtf16(const void* units, size_t, size_t* at, const void*) {
  const char16_t c = static_cast<const char16_t*>(units)[*at];
  ++*at;
  return c;
}

}  // namespace

NameFault CheckNameChars(const void* units, size_t count, NextNameChar next, const void* context,
                         uint32_t* offending) {
  if (count == 0) return NameFault::kEmpty;
  size_t chars = 0;
  bool dotsAndSpaces = true;
  bool inStem = true;
  uint32_t stem[kStem];
  size_t stemLength = 0;   // characters kept, trailing spaces included
  size_t stemChars = 0;    // characters of the stem, trailing spaces included
  size_t stemSpaces = 0;   // spaces that end the stem so far
  uint32_t last = 0;
  NameFault bad = NameFault::kNone;
  uint32_t badChar = 0;
  bool broken = false;  // named only when no character rule is: the bytes after it are still read
  for (size_t at = 0; at < count;) {
    const uint32_t c = next(units, count, &at, context);
    ++chars;
    if (c == kBrokenChar) broken = true;
    last = c;
    if (c != '.' && c != ' ') dotsAndSpaces = false;
    if (bad == NameFault::kNone) {
      if (c < 0x20 || c == 0x7F) bad = NameFault::kControl;
      else if (c == ':') bad = NameFault::kColon;
      else if (IsReserved(c)) bad = NameFault::kReserved;
      if (bad != NameFault::kNone) badChar = c;
    }
    if (inStem) {
      if (c == '.') {
        inStem = false;
      } else {
        stemSpaces = c == ' ' ? stemSpaces + 1 : 0;
        if (stemLength < kStem) stem[stemLength++] = Upper(c);
        ++stemChars;
      }
    }
  }
  if (chars == 1 && last == '.') return NameFault::kDot;
  if (dotsAndSpaces && (chars > 1 || last == '.')) {
    // Dots and spaces with at least one dot.
    for (size_t at = 0; at < count;)
      if (next(units, count, &at, context) == '.') return NameFault::kParentLike;
  }
  if (bad != NameFault::kNone) {
    if (offending) *offending = badChar;
    return bad;
  }
  if (broken) return NameFault::kBroken;
  if (last == ' ' || last == '.') return NameFault::kTrailing;
  const size_t stemWithoutSpaces = stemChars - stemSpaces;
  if (stemWithoutSpaces <= kStem && IsDeviceStem(stem, stemWithoutSpaces)) return NameFault::kDevice;
  return NameFault::kNone;
}

NameFault CheckNameUtf8(const char* name, size_t n, uint32_t* offending) {
  return CheckNameChars(name, n, NextUtf8, nullptr, offending);
}

NameFault CheckName936(const char* name, size_t n, uint32_t* offending) {
  const LeadTest lead = Lead936;
  return CheckNameChars(name, n, NextAnsi, &lead, offending);
}

NameFault CheckNameAnsi(const char* name, size_t n, bool (*isLead)(uint8_t), uint32_t* offending) {
  const LeadTest lead = isLead;
  return CheckNameChars(name, n, NextAnsi, &lead, offending);
}

NameFault CheckNameUtf16(const char16_t* name, size_t n, uint32_t* offending) {
  return CheckNameChars(name, n, NextUtf16, nullptr, offending);
}

bool IsParentLike(const char* component, size_t n) {
  return n > 0 && CheckName936(component, n) == NameFault::kParentLike;
}

bool IsLinkFileName(const char* name, size_t n) {
  if (n < 5 || name[n - 4] != '.') return false;
  for (size_t i = 0; i < 3; ++i)
    if ((name[n - 3 + i] | 0x20) != "lnk"[i]) return false;
  return true;
}

bool IsDeviceName(const char* component, size_t n) {
  return n > 0 && CheckName936(component, n) == NameFault::kDevice;
}

namespace {

// Equal when every ASCII letter matches without case and every other byte
// exactly. Exact for both encodings: the reserved names' non-ASCII bytes are
// all 0x80 and above, and a code page 936 trail byte below 0x80 can only
// meet an ASCII byte of the reserved name where its lead byte already
// differed.
bool SameName(const char* name, size_t n, const char* reserved) {
  size_t i = 0;
  for (; reserved[i]; ++i) {
    if (i >= n) return false;
    const uint8_t a = static_cast<uint8_t>(name[i]), b = static_cast<uint8_t>(reserved[i]);
    if (a < 0x80 ? Upper(a) != Upper(b) : a != b) return false;
  }
  return i == n;
}

const char* Reserved(const char* name, size_t n, const char* uninstaller) {
  if (SameName(name, n, kInstallRecordName)) return "the install record's name, kept for the installation itself";
  if (SameName(name, n, uninstaller)) return "the uninstaller's name, kept for the installation itself";
  return nullptr;
}

// The components of a relative path that are names (not "." and not empty
// between separators): how many, and where the last of them is.
size_t NamedParts(const char* path, size_t n, LeadTest isLead, const char** last, size_t* lastN) {
  size_t named = 0, start = 0;
  for (size_t i = 0; i <= n;) {
    if (i < n && isLead(static_cast<uint8_t>(path[i])) && i + 1 < n) {
      i += 2;  // a double-byte character: its trail byte is no separator
      continue;
    }
    if (i == n || path[i] == '\\' || path[i] == '/') {
      const size_t len = i - start;
      if (len > 0 && !(len == 1 && path[start] == '.')) {
        ++named;
        *last = path + start;
        *lastN = len;
      }
      start = i + 1;
    }
    ++i;
  }
  return named;
}

bool NoLead(uint8_t) { return false; }

const char* ReservedPath(const char* path, size_t n, LeadTest isLead, const char* uninstaller) {
  const char* name = nullptr;
  size_t length = 0;
  return NamedParts(path, n, isLead, &name, &length) == 1 ? Reserved(name, length, uninstaller) : nullptr;
}

constexpr char kUninstaller936[] = "\xD0\xB6\xD4\xD8.exe";
constexpr char kUninstallerUtf8[] = "\xE5\x8D\xB8\xE8\xBD\xBD.exe";

}  // namespace

const char* ReservedRootName936(const char* name, size_t n) { return Reserved(name, n, kUninstaller936); }

const char* ReservedRootNameUtf8(const char* name, size_t n) { return Reserved(name, n, kUninstallerUtf8); }

const char* ReservedRootPath936(const char* path, size_t n) { return ReservedPath(path, n, Lead936, kUninstaller936); }

const char* ReservedRootPathUtf8(const char* path, size_t n) { return ReservedPath(path, n, NoLead, kUninstallerUtf8); }

const char* InstallationFileNameUtf16(const char16_t* name, size_t n) {
  struct Own {
    const char16_t* name;
    const char* reason;
  };
  static const Own kOwn[] = {
      {u"Install.rec", "the install record's name, kept for the installation itself"},
      {u"\u5378\u8F7D.exe", "the uninstaller's name, kept for the installation itself"},
      {u"Rur.ini", "the settings file's name, kept for the installation itself"},
  };
  for (const Own& own : kOwn) {
    size_t i = 0;
    for (; own.name[i] && i < n; ++i)
      if (Upper(name[i]) != Upper(own.name[i])) break;
    if (i == n && !own.name[i]) return own.reason;
  }
  return nullptr;
}

bool IsFolderItself936(const char* path, size_t n) {
  const char* name;
  size_t length;
  return NamedParts(path, n, Lead936, &name, &length) == 0;
}

bool IsFolderItselfUtf8(const char* path, size_t n) {
  const char* name;
  size_t length;
  return NamedParts(path, n, NoLead, &name, &length) == 0;
}

}  // namespace setupkit
