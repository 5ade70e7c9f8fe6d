#include "ui/CommandLine.h"

namespace setupkit {

namespace {

using Char = char16_t;

bool IsBlank(Char c) { return c == u' ' || c == u'\t'; }

Char Upper(Char c) { return c >= u'a' && c <= u'z' ? static_cast<Char>(c - u'a' + u'A') : c; }

size_t Length(const Char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The switch name at the start of token (up to '=' or its end), compared
// without regard to ASCII case.
bool IsSwitch(const Char* token, size_t length, const char* name) {
  size_t n = 0;
  while (name[n]) ++n;
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Upper(token[i]) != static_cast<Char>(name[i])) return false;
  return length == n || token[n] == u'=';
}

// One choice of a preference page: a single decimal digit below `choices`.
bool ReadChoice(const Char* value, size_t length, int choices, int& out) {
  if (length != 1 || value[0] < u'0' || value[0] >= u'0' + choices) return false;
  out = value[0] - u'0';
  return true;
}

// Copies a path value; a quote cannot be part of a path.
bool ReadPath(const Char* value, size_t length, Char* out, size_t capacity) {
  if (length == 0 || length >= capacity) return false;
  for (size_t i = 0; i < length; ++i)
    if (value[i] == u'"') return false;
  for (size_t i = 0; i < length; ++i) out[i] = value[i];
  out[length] = 0;
  return true;
}

// The first `length` units of a and b are the same without regard to ASCII case.
bool EqualFolded(const Char* a, const Char* b, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!a[i] || Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// /D= as it stands at p, not put in quotes.
bool StartsDirectory(const Char* p) { return IsSwitch(p, 2, "/D") && p[2] == u'='; }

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
void NextArgument(const Char*& p, Char* out, Argument& arg) {
  size_t n = 0, backslashes = 0;
  int quotes = 0;
  auto put = [&](Char c) {
    if (n < kMaxArgument - 1)
      out[n++] = c;
    else
      arg.tooLong = true;
  };
  while (*p && (quotes == 1 || !IsBlank(*p))) {
    if (*p != u'"') {
      backslashes = *p == u'\\' ? backslashes + 1 : 0;
      put(*p++);
      continue;
    }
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
    if (quotes == 2) quotes = 0;
  }
  out[n] = 0;
  arg.length = n;
  arg.unbalanced = quotes == 1;
}

// "what：" and the argument (at most 200 units of it) into why.
bool Fail(Char* why, size_t capacity, const char16_t* what, const Char* text, size_t length) {
  if (capacity == 0) return false;
  size_t n = 0;
  for (const char16_t* w = what; *w && n + 1 < capacity; ++w) why[n++] = *w;
  if (n + 1 < capacity) why[n++] = u'：';
  for (size_t i = 0; i < length && i < 200 && n + 1 < capacity; ++i) why[n++] = text[i];
  why[n] = 0;
  return false;
}

}  // namespace

const Char* SkipProgramName(const Char* line, const Char* moduleName) {
  if (!line) return u"";
  // Quoted: the name ends at the next quote; the system knows no escapes in it.
  if (*line == u'"') {
    const Char* end = line + 1;
    while (*end && *end != u'"') ++end;
    return *end ? end + 1 : end;
  }
  // Unquoted, a path with a space in it is still the program's own when it
  // is the module's file name (or its trailing components, or either
  // without ".exe"): a launcher may pass the path unquoted as the whole
  // line. The longest match wins.
  size_t best = 0;
  if (moduleName && *moduleName) {
    const Char* candidate = moduleName;
    for (const Char* m = moduleName;;) {
      size_t length = Length(candidate);
      for (int withExtension = 0; withExtension < 2; ++withExtension) {
        if (withExtension) {
          if (length < 4 || !EqualFolded(candidate + length - 4, u".exe", 4)) break;
          length -= 4;
        }
        if (length > best && EqualFolded(line, candidate, length) && (!line[length] || IsBlank(line[length])))
          best = length;
      }
      // On to the component after the next separator.
      while (*m && *m != u'\\' && *m != u'/') ++m;
      if (!*m) break;
      candidate = ++m;
    }
  }
  if (best) return line + best;
  while (*line && !IsBlank(*line)) ++line;
  return line;
}

bool HasSilentSwitch(const Char* args) {
  const Char* p = args ? args : u"";
  Char token[kMaxArgument];
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p || StartsDirectory(p)) return false;
    Argument arg;
    NextArgument(p, token, arg);
    if (arg.length > 2 && IsSwitch(token, 2, "/D") && token[2] == u'=') return false;
    if (!arg.tooLong && arg.length == 2 && IsSwitch(token, 2, "/S")) return true;
  }
}

bool ParseSetupArgs(const Char* args, SetupArgs& out, Char* why, size_t whyCapacity) {
  out = SetupArgs{};
  if (whyCapacity) why[0] = 0;
  bool seenBoard = false, seenFont = false;
  auto fail = [&](const char16_t* what, const Char* text, size_t length) {
    return Fail(why, whyCapacity, what, text, length);
  };
  const char16_t* const kDirTooLong = u"安装路径太长（最多 255 个字节）或含有引号";

  const Char* p = args ? args : u"";
  Char token[kMaxArgument];
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) return true;
    const Char* start = p;
    // /D= unquoted takes the rest of the line as it stands: a directory may
    // hold spaces and needs no quotes (one pair around the value is dropped).
    if (StartsDirectory(p)) {
      const Char* value = p + 3;
      size_t length = Length(value);
      while (length && IsBlank(value[length - 1])) --length;
      if (length >= 2 && value[0] == u'"' && value[length - 1] == u'"') ++value, length -= 2;
      if (length == 0) return fail(u"/D= 后面没有安装路径", start, Length(start));
      if (!ReadPath(value, length, out.dir, kMaxDirArgument + 1)) return fail(kDirTooLong, start, Length(start));
      return true;
    }
    // Every other argument, and /D= put in quotes by a launcher, is split
    // as the system splits a command line into arguments.
    Argument arg;
    NextArgument(p, token, arg);
    const size_t rawLength = static_cast<size_t>(p - start);
    if (arg.unbalanced) return fail(u"引号不成对", start, rawLength);
    if (arg.tooLong) return fail(u"参数太长", start, rawLength);
    const size_t length = arg.length;
    const Char* eq = token;
    while (eq < token + length && *eq != u'=') ++eq;
    if (eq == token + length) eq = nullptr;
    const Char* value = eq ? eq + 1 : token + length;
    const size_t valueLength = static_cast<size_t>(token + length - value);

    if (IsSwitch(token, length, "/D") && eq) {
      while (IsBlank(*p)) ++p;
      if (*p) return fail(u"/D= 必须是最后一个参数", start, Length(start));
      if (valueLength == 0) return fail(u"/D= 后面没有安装路径", start, rawLength);
      if (!ReadPath(value, valueLength, out.dir, kMaxDirArgument + 1)) return fail(kDirTooLong, start, rawLength);
      return true;
    } else if (IsSwitch(token, length, "/S") && !eq) {
      if (out.silent) return fail(u"参数重复", start, rawLength);
      out.silent = true;
    } else if (IsSwitch(token, length, "/ORDERBOARD") && eq) {
      if (seenBoard) return fail(u"参数重复", start, rawLength);
      seenBoard = true;
      if (!ReadChoice(value, valueLength, kOrderBoardChoices, out.orderBoard))
        return fail(u"下单界面只能是 0 或 1", start, rawLength);
    } else if (IsSwitch(token, length, "/FONT") && eq) {
      if (seenFont) return fail(u"参数重复", start, rawLength);
      seenFont = true;
      if (!ReadChoice(value, valueLength, kFontChoices, out.font)) return fail(u"报价字体只能是 0、1 或 2", start, rawLength);
    } else if (IsSwitch(token, length, "/LOG") && eq) {
      if (out.logPath[0]) return fail(u"参数重复", start, rawLength);
      if (!ReadPath(value, valueLength, out.logPath, kMaxLogPath + 1))
        return fail(u"日志文件的路径为空、太长或含有引号", start, rawLength);
    } else {
      return fail(u"无法识别的参数", start, rawLength);
    }
  }
}

}  // namespace setupkit
