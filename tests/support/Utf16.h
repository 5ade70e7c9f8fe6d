// UTF-16 text as UTF-8, for the tests' messages and comparisons: gtest prints
// UTF-8 readably and char16_t strings as numbers. A surrogate without its
// partner is written as its own three bytes, so that no two inputs read alike.
#pragma once

#include <cstddef>
#include <string>

namespace setupkit {

inline std::string Utf8(const char16_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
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
  return out;
}

inline std::string Utf8(const std::u16string& s) { return Utf8(s.data(), s.size()); }

// A null string reads as empty.
inline std::string Utf8(const char16_t* s) { return s ? Utf8(std::u16string(s)) : std::string(); }

}  // namespace setupkit
