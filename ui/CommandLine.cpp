#include "ui/CommandLine.h"

#include <cstdio>
#include <cstring>

namespace setupkit {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The switch name at the start of token (up to '=' or its end), compared
// without regard to ASCII case.
bool IsSwitch(const char* token, size_t length, const char* name) {
  const size_t n = std::strlen(name);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Upper(token[i]) != name[i]) return false;
  return length == n || token[n] == '=';
}

// One choice of a preference page: a single decimal digit below `choices`.
bool ReadChoice(const char* value, size_t length, int choices, int& out) {
  if (length != 1 || value[0] < '0' || value[0] >= '0' + choices) return false;
  out = value[0] - '0';
  return true;
}

// Copies a path value; a quote cannot be part of a path.
bool ReadPath(const char* value, size_t length, char* out, size_t capacity) {
  if (length == 0 || length >= capacity || std::memchr(value, '"', length)) return false;
  std::memcpy(out, value, length);
  out[length] = 0;
  return true;
}

// A lead byte of a code page 936 double-byte character; its trail byte may
// be a backslash (0x5C), which then escapes nothing.
bool IsLead(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x81 && u <= 0xFE;
}

// The first `length` bytes of a and b are the same without regard to ASCII case.
bool EqualFolded(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!a[i] || Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// /D= as it stands at p, not put in quotes.
bool StartsDirectory(const char* p) { return IsSwitch(p, 2, "/D") && p[2] == '='; }

constexpr size_t kMaxArgument = 1024;

struct Argument {
  size_t length = 0;
  bool unbalanced = false;  // a quoted part not closed at the end of the line
  bool tooLong = false;
};

// Splits the next argument off p (at no blank) into out, as the system's
// CommandLineToArgvW does: blanks outside quotes end it and the quotes are
// dropped; backslashes are ordinary except right before a quote, where 2n
// of them give n and the quote opens or closes the quoted part, and 2n+1
// give n and a quote character; quotes in a row count on from the quoting
// state (1 inside, 0 outside), every third one a quote character.
void NextArgument(const char*& p, char* out, Argument& arg) {
  size_t n = 0, backslashes = 0;
  int quotes = 0;
  auto put = [&](char c) {
    if (n < kMaxArgument - 1)
      out[n++] = c;
    else
      arg.tooLong = true;
  };
  while (*p && (quotes == 1 || !IsBlank(*p))) {
    if (IsLead(*p) && p[1]) {
      put(*p++);
      put(*p++);
      backslashes = 0;
      continue;
    }
    if (*p != '"') {
      backslashes = *p == '\\' ? backslashes + 1 : 0;
      put(*p++);
      continue;
    }
    const size_t dropped = (backslashes + 1) / 2;
    n = n > dropped ? n - dropped : 0;
    if (backslashes % 2)
      put('"');
    else
      ++quotes;
    backslashes = 0;
    for (++p; *p == '"'; ++p) {
      if (++quotes == 3) {
        put('"');
        quotes = 0;
      }
    }
    if (quotes == 2) quotes = 0;
  }
  out[n] = 0;
  arg.length = n;
  arg.unbalanced = quotes == 1;
}

}  // namespace

const char* SkipProgramName(const char* line, const char* moduleName) {
  if (!line) return "";
  // Quoted: the name ends at the next quote; the system knows no escapes in it.
  if (*line == '"') {
    const char* end = std::strchr(line + 1, '"');
    return end ? end + 1 : line + std::strlen(line);
  }
  // Unquoted, a path with a space in it is still the program's own when it
  // is the module's file name (or its trailing components, or either
  // without ".exe"): a launcher may pass the path unquoted as the whole
  // line. The longest match wins.
  size_t best = 0;
  if (moduleName && *moduleName) {
    const char* candidate = moduleName;
    for (const char* m = moduleName;;) {
      size_t length = std::strlen(candidate);
      for (int withExtension = 0; withExtension < 2; ++withExtension) {
        if (withExtension) {
          if (length < 4 || !EqualFolded(candidate + length - 4, ".exe", 4)) break;
          length -= 4;
        }
        if (length > best && EqualFolded(line, candidate, length) && (!line[length] || IsBlank(line[length])))
          best = length;
      }
      // On to the component after the next separator, a character at a time
      // (a trail byte may be a backslash).
      while (*m && *m != '\\' && *m != '/') m += IsLead(*m) && m[1] ? 2 : 1;
      if (!*m) break;
      candidate = ++m;
    }
  }
  if (best) return line + best;
  while (*line && !IsBlank(*line)) ++line;
  return line;
}

bool HasSilentSwitch(const char* args) {
  const char* p = args ? args : "";
  char token[kMaxArgument];
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p || StartsDirectory(p)) return false;
    Argument arg;
    NextArgument(p, token, arg);
    if (arg.length > 2 && IsSwitch(token, 2, "/D") && token[2] == '=') return false;
    if (!arg.tooLong && arg.length == 2 && IsSwitch(token, 2, "/S")) return true;
  }
}

bool ParseSetupArgs(const char* args, SetupArgs& out, char* why, size_t whyCapacity) {
  out = SetupArgs{};
  if (whyCapacity) why[0] = 0;
  bool seenBoard = false, seenFont = false;
  auto fail = [&](const char* what, const char* text, size_t length) {
    const int shown = length > 200 ? 200 : static_cast<int>(length);
    std::snprintf(why, whyCapacity, "%s：%.*s", what, shown, text);
    return false;
  };

  const char* p = args ? args : "";
  char token[kMaxArgument];
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) return true;
    const char* start = p;
    // /D= unquoted takes the rest of the line as it stands: a directory may
    // hold spaces and needs no quotes (one pair around the value is dropped).
    if (StartsDirectory(p)) {
      const char* value = p + 3;
      size_t length = std::strlen(value);
      while (length && IsBlank(value[length - 1])) --length;
      if (length >= 2 && value[0] == '"' && value[length - 1] == '"') ++value, length -= 2;
      if (length == 0) return fail("/D= 后面没有安装路径", start, std::strlen(start));
      if (!ReadPath(value, length, out.dir, sizeof out.dir))
        return fail("安装路径太长（最多 255 个字节）或含有引号", start, std::strlen(start));
      return true;
    }
    // Every other argument, and /D= put in quotes by a launcher, is split
    // as the system splits a command line into arguments.
    Argument arg;
    NextArgument(p, token, arg);
    const size_t rawLength = static_cast<size_t>(p - start);
    if (arg.unbalanced) return fail("引号不成对", start, rawLength);
    if (arg.tooLong) return fail("参数太长", start, rawLength);
    const size_t length = arg.length;
    const char* eq = static_cast<const char*>(std::memchr(token, '=', length));
    const char* value = eq ? eq + 1 : token + length;
    const size_t valueLength = static_cast<size_t>(token + length - value);

    if (IsSwitch(token, length, "/D") && eq) {
      while (IsBlank(*p)) ++p;
      if (*p) return fail("/D= 必须是最后一个参数", start, std::strlen(start));
      if (valueLength == 0) return fail("/D= 后面没有安装路径", start, rawLength);
      if (!ReadPath(value, valueLength, out.dir, sizeof out.dir))
        return fail("安装路径太长（最多 255 个字节）或含有引号", start, rawLength);
      return true;
    } else if (IsSwitch(token, length, "/S") && !eq) {
      if (out.silent) return fail("参数重复", start, rawLength);
      out.silent = true;
    } else if (IsSwitch(token, length, "/ORDERBOARD") && eq) {
      if (seenBoard) return fail("参数重复", start, rawLength);
      seenBoard = true;
      if (!ReadChoice(value, valueLength, kOrderBoardChoices, out.orderBoard))
        return fail("下单界面只能是 0 或 1", start, rawLength);
    } else if (IsSwitch(token, length, "/FONT") && eq) {
      if (seenFont) return fail("参数重复", start, rawLength);
      seenFont = true;
      if (!ReadChoice(value, valueLength, kFontChoices, out.font))
        return fail("报价字体只能是 0、1 或 2", start, rawLength);
    } else if (IsSwitch(token, length, "/LOG") && eq) {
      if (out.logPath[0]) return fail("参数重复", start, rawLength);
      if (!ReadPath(value, valueLength, out.logPath, sizeof out.logPath))
        return fail("日志文件的路径为空、太长或含有引号", start, rawLength);
    } else {
      return fail("无法识别的参数", start, rawLength);
    }
  }
}

}  // namespace setupkit
