/*
 * Puts into words why Windows rejects a name, and builds a key for comparing names regardless of
 * case. The verdict comes from CheckNameUtf8; WindowsNameProblem turns its fault code into a
 * message, empty for a usable name. FoldCase works apart from that: it decodes a character, maps
 * it through Upper and encodes it again, passing malformed bytes through.
 */
#include "tools/pack/NameRules.h"

#include "rules/NameRules.h"
#include "tools/pack/Codepage.h"

#include <locale.h>
#include <wctype.h>


namespace setupkit {

namespace {

// Decodes one UTF-8 character at s[i]; false for a malformed sequence.
bool Decode(const std::string& s, size_t& i, char32_t& c) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // A stray continuation byte gives n = 0, and a sequence cut off by the end of the string also
  // fails here, before anything past the end is read. On failure i keeps its value.
  if (n == 0 || i + n > s.size()) return false;
  c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t >> 6) != 2) return false;
    // 0xD0 0xB4 starts as 0x10 and becomes 0x10 << 6 | 0x34 = 0x434, which Upper maps to 0x414.
    c = (c << 6) | (t & 0x3F);
  }
  i += n;
  return true;
}

// The C library's Unicode case tables, independent of the user's locale.
locale_t UnicodeLocale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t Upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  if (locale_t loc = UnicodeLocale()) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
  // Without the tables: the ranges of cased letters that matter most.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F))
    return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  return c;
}

}  // namespace

std::string WindowsNameProblem(const std::string& name) {
  uint32_t bad = 0;
  switch (CheckNameUtf8(name.data(), name.size(), &bad)) {
    case NameFault::kNone:
      return {};
    case NameFault::kEmpty:
      return "is empty";
    case NameFault::kDot:
      return "'" + name + "' is not a name";
    case NameFault::kParentLike:
      if (name == "..") return "'" + name + "' is not a name";
      return "ends in a space or a dot, which Windows drops";
    case NameFault::kControl:
      return "holds a control character";
    case NameFault::kBroken:
      return "is not valid UTF-8";
    case NameFault::kColon:
    case NameFault::kReserved:
      return std::string("holds '") + static_cast<char>(bad) + "', which Windows does not allow in names";
    case NameFault::kTrailing:
      return "ends in a space or a dot, which Windows drops";
    case NameFault::kDevice:
      break;
  }
  // Without a dot the whole name is the stem; "aux .txt" is cut to "aux " and then to "aux".
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  return "'" + stem + "' is a Windows device name";
}

std::string FoldCase(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    const size_t at = i;
    if (!Decode(utf8, i, c)) {
      // Copying one byte and restarting at the next keeps a broken byte from swallowing the
      // characters after it.
      out += utf8[at];
      i = at + 1;
      continue;
    }
    AppendUtf8(Upper(c), out);
  }
  return out;
}

}  // namespace setupkit
