/*
 * Converts text between UTF-8, code page 936 and UTF-16, and tells by line and character column
 * where it is malformed. DecodeOne is the single judge of well-formed UTF-8, shared by the check,
 * the UTF-16 conversion and ToCodePage936, while TextConverter does the code page work.
 * ToCodePage936 carries on past problems to collect them; IsUtf8 and Cp936TextToUtf8 stop at the
 * first fault and let Locate turn its byte offset into a position.
 */
#include "tools/pack/Codepage.h"

#include <cstdio>

#include "sys/posix/TextConverter.h"

namespace setupkit {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when malformed.
size_t DecodeOne(const std::string& s, size_t i, char32_t& c) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = b(i);
  size_t len;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    c = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end when the text stops inside
  // a character.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  // Smallest code point allowed for each length, indexed by len. The bytes C0 80 decode to 0,
  // below 0x80, so this overlong form is refused, as are surrogates and values above 0x10FFFF.
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

class Converter {
 public:
  bool ok() const { return cd_.ok(); }
  // Converts one character's UTF-8 bytes; false when 936 has no code for it.
  bool One(const char* in, size_t len, std::string& out) {
    std::string one;
    // Converts into a separate string so that a failure leaves out untouched.
    if (!cd_.Append(in, len, one)) return false;
    out += one;
    return true;
  }

 private:
  TextConverter cd_{"CP936", "UTF-8"};
};

void Note(Cp936Result& r, Cp936Problem p) {
  // The first problem is also copied to the result's own fields, which has to happen before p is
  // moved into the list below.
  if (r.problemCount++ == 0) {
    r.line = p.line;
    r.column = p.column;
    r.character = p.character;
    r.problem = p.problem;
  }
  if (r.problems.size() < Cp936Result::kMaxListed) r.problems.push_back(std::move(p));
}

// Line and column of offset `at`, counted as ToCodePage936 counts them
// (characters of `decoded` text, which is what `text` is up to `at`).
void Locate(const std::string& text, size_t at, TextFault* fault, bool utf8) {
  uint32_t line = 1, column = 1;
  for (size_t i = 0; i < at;) {
    char32_t c = 0;
    size_t len = 1;
    if (utf8) {
      len = DecodeOne(text, i, c);
      if (len == 0) len = 1;
    } else {
      // Code page 936: a lead byte 0x81 to 0xFE takes the byte after it.
      c = static_cast<uint8_t>(text[i]);
      // A lead byte just before `at` counts alone, so the walk never steps past the offset being
      // located.
      if (c >= 0x81 && c <= 0xFE && i + 1 < at) len = 2;
    }
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += len;
  }
  fault->offset = at;
  fault->line = line;
  fault->column = column;
  fault->byte = at < text.size() ? static_cast<uint8_t>(text[at]) : 0;
}

}  // namespace

bool IsUtf8(const std::string& text, TextFault* fault) {
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    const size_t len = DecodeOne(text, i, c);
    if (len == 0) {
      if (fault) Locate(text, i, fault, true);
      return false;
    }
    i += len;
  }
  return true;
}

bool Cp936TextToUtf8(const std::string& text, std::string& utf8, TextFault* fault) {
  TextConverter cd("UTF-8", "CP936");
  size_t stopped = 0;
  utf8.clear();
  if (cd.ok() && cd.Append(text.data(), text.size(), utf8, &stopped)) return true;
  // Without a converter no offset is known, so the fault is placed at the start of the text.
  if (fault) Locate(text, cd.ok() ? stopped : 0, fault, false);
  return false;
}

// The size of c picks one to four bytes: U+20AC falls in the third branch and gives E2 82 AC.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u16string ToUtf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    const size_t n = DecodeOne(utf8, i, c);
    // Drops what was converted so far, so a caller cannot tell malformed text from empty text by
    // the result.
    if (n == 0) return std::u16string();
    i += n;
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, giving D83D and
      // DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string DescribeCharacter(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  std::string s = buf;
  // Control characters, including 0x80 to 0x9F, are shown by number only, so they cannot disturb
  // the message.
  if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
    // Show the character itself, in UTF-8.
    std::string u;
    AppendUtf8(c, u);
    s += " '" + u + "'";
  }
  return s;
}

Cp936Result ToCodePage936(const std::string& utf8) {
  Cp936Result r;
  Converter conv;
  // This failure leaves problemCount at 0 and the list empty, so callers must test ok rather than
  // the count.
  if (!conv.ok()) {
    r.problem = "this system's iconv cannot convert to code page 936";
    return r;
  }
  uint32_t line = 1, column = 1;
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    const size_t len = DecodeOne(utf8, i, c);
    if (len == 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "byte 0x%02X is not valid UTF-8", static_cast<uint8_t>(utf8[i]));
      Note(r, {line, column, 0, buf});
      ++column;
      // Each bad byte takes a column of its own: a text ending in E2 82 reports two problems.
      ++i;  // on with the next byte: every problem is told, not only the first
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);  // ASCII is the same in 936
    } else if (!conv.One(utf8.data() + i, len, out)) {
      Note(r, {line, column, c, "character " + DescribeCharacter(c) + " has no code in code page 936"});
    }
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += len;
  }
  // With any problem the partial output is dropped, since characters that failed are simply absent
  // from it.
  if (r.problemCount > 0) return r;
  r.ok = true;
  r.bytes.swap(out);
  return r;
}

}  // namespace setupkit
