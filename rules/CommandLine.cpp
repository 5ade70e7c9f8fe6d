/*
 * Finds where the program's name ends, then copies the arguments out one at a time.
 * SkipProgramName returns a pointer into the line itself, and SplitNextArgument moves such a
 * pointer on. The caller skips the blanks between arguments: at a blank the splitter returns an
 * empty argument and does not advance. No state is kept between calls.
 */
#include "rules/CommandLine.h"

namespace setupkit {

namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// The first `length` units of a and b are the same without regard to ASCII case.
bool EqualFolded(const char16_t* a, const char16_t* b, size_t length) {
  // The null test on a ends the comparison where the line is shorter than the candidate.
  for (size_t i = 0; i < length; ++i)
    if (!a[i] || Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

}  // namespace

const char16_t* SkipProgramName(const char16_t* line, const char16_t* moduleName) {
  if (!line) return u"";
  if (*line == u'"') {
    const char16_t* end = line + 1;
    while (*end && *end != u'"') ++end;
    return *end ? end + 1 : end;
  }
  size_t best = 0;
  if (moduleName && *moduleName) {
    for (const char16_t* candidate = moduleName;;) {
      size_t length = 0;
      while (candidate[length]) ++length;
      for (int withExtension = 0; withExtension < 2; ++withExtension) {
        if (withExtension) {
          if (length < 4 || !EqualFolded(candidate + length - 4, u".exe", 4)) break;
          length -= 4;
        }
        // A blank or the end must follow, so a module setup.exe does not match the start of
        // "setup.exe2".
        if (length > best && EqualFolded(line, candidate, length) && (!line[length] || IsArgumentBlank(line[length])))
          best = length;
      }
      // On to the component after the next separator.
      while (*candidate && *candidate != u'\\' && *candidate != u'/') ++candidate;
      if (!*candidate) break;
      ++candidate;
    }
  }
  if (best) return line + best;
  while (*line && !IsArgumentBlank(*line)) ++line;
  return line;
}

SplitArgument SplitNextArgument(const char16_t*& p, char16_t* out, size_t capacity) {
  SplitArgument arg;
  size_t n = 0, backslashes = 0;
  int quotes = 0;
  auto put = [&](char16_t c) {
    // One unit stays free for the terminator; an overlong argument is still read to its end.
    if (n + 1 < capacity)
      out[n++] = c;
    else
      arg.tooLong = true;
  };
  while (*p && (quotes == 1 || !IsArgumentBlank(*p))) {
    if (*p != u'"') {
      backslashes = *p == u'\\' ? backslashes + 1 : 0;
      put(*p++);
      continue;
    }
    // The backslashes are already in out: of 3 before a quote, 2 go and 1 stays.
    const size_t dropped = (backslashes + 1) / 2;
    n = n > dropped ? n - dropped : 0;
    if (backslashes % 2)
      put(u'"');
    else
      ++quotes;
    backslashes = 0;
    for (++p; *p == u'"'; ++p) {
      if (++quotes == 3) {
        put(u'"');
        quotes = 0;
      }
    }
    // An empty pair is closed; left at 2, the next quote would make 3 and open nothing.
    if (quotes == 2) quotes = 0;
  }
  if (capacity) out[n] = 0;
  arg.length = n;
  arg.unbalanced = quotes == 1;
  return arg;
}

}  // namespace setupkit
