// Text for the package: UTF-8 from the manifest and the page-text files,
// written in code page 936, as the setup program reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setupkit {

struct Cp936Problem {
  uint32_t line = 0;
  uint32_t column = 0;
  char32_t character = 0;  // 0 for bytes that are not UTF-8
  std::string problem;
};

struct Cp936Result {
  bool ok = false;
  std::string bytes;  // the text in code page 936 when ok
  // Where the first problem is: 1-based line and character column, the
  // character itself (when the input was valid UTF-8 there) and a sentence.
  uint32_t line = 0;
  uint32_t column = 0;
  char32_t character = 0;
  std::string problem;
  // Every problem, in text order, up to kMaxListed of them; problemCount
  // counts them all.
  static constexpr size_t kMaxListed = 100;
  std::vector<Cp936Problem> problems;
  size_t problemCount = 0;
};

// Converts UTF-8 text to code page 936. Fails on malformed UTF-8 and on
// characters that code page 936 cannot hold; the first is described in the
// result's own fields, all of them in `problems`.
Cp936Result ToCodePage936(const std::string& utf8);

// Where a text stops being UTF-8: the first byte that is no part of a
// well-formed sequence, with its 1-based line and character column.
struct TextFault {
  size_t offset = 0;
  uint32_t line = 0, column = 0;
  uint8_t byte = 0;
};
// False (and *fault set) when `text` is not all UTF-8.
bool IsUtf8(const std::string& text, TextFault* fault);

// Text in code page 936 (GBK, what Chinese Windows saves as "ANSI") as
// UTF-8. False, *fault naming the first byte that is no character of it,
// when it is not such text.
bool Cp936TextToUtf8(const std::string& text, std::string& utf8, TextFault* fault);

// UTF-8 text as UTF-16 (for the rules that take Windows' form of a path, and
// as Windows resources hold text); empty when it is not valid UTF-8 (TOML
// strings always are).
std::u16string ToUtf16(const std::string& utf8);

// Appends character c in UTF-8.
void AppendUtf8(char32_t c, std::string& out);

// "U+20AC '€'" style description of a character, for messages.
std::string DescribeCharacter(char32_t c);

}  // namespace setupkit
