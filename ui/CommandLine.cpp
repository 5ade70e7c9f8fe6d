#include "ui/CommandLine.h"

#include "rules/CommandLine.h"

namespace setupkit {

namespace {

using Char = char16_t;

bool IsBlank(Char c) { return IsArgumentBlank(c); }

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

// /D= as it stands at p, not put in quotes.
bool StartsDirectory(const Char* p) { return IsSwitch(p, 2, "/D") && p[2] == u'='; }

constexpr size_t kMaxArgument = 1024;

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

// Whether `found` says so of any argument before an unquoted /D= (which
// takes the rest of the line), split as ParseSetupArgs splits them; bad
// ones included, for a line that is refused.
bool AnyArgument(const Char* args, bool (*found)(const Char* token, const SplitArgument& arg, void* context),
                 void* context) {
  const Char* p = args ? args : u"";
  Char token[kMaxArgument];
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p || StartsDirectory(p)) return false;
    const SplitArgument arg = SplitNextArgument(p, token, kMaxArgument);
    if (found(token, arg, context)) return true;
  }
}

}  // namespace

bool HasSilentSwitch(const Char* args) {
  return AnyArgument(
      args, [](const Char* token, const SplitArgument& arg, void*) {
        return !arg.tooLong && arg.length == 2 && IsSwitch(token, 2, "/S");
      },
      nullptr);
}

bool FindLogSwitch(const Char* args, Char* logPath) {
  logPath[0] = 0;
  return AnyArgument(
      args, [](const Char* token, const SplitArgument& arg, void* out) {
        return !arg.unbalanced && !arg.tooLong && IsSwitch(token, arg.length, "/LOG") && arg.length > 4 &&
               ReadPath(token + 5, arg.length - 5, static_cast<Char*>(out), kMaxLogPath + 1);
      },
      logPath);
}

bool ParseSetupArgs(const Char* args, SetupArgs& out, Char* why, size_t whyCapacity) {
  out = SetupArgs{};
  if (whyCapacity) why[0] = 0;
  bool seenBoard = false, seenFont = false;
  // A refused line is still logged where it asks to be, wherever its /LOG=
  // stands, before the fault or after it.
  auto fail = [&](const char16_t* what, const Char* text, size_t length) {
    FindLogSwitch(args, out.logPath);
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
    const SplitArgument arg = SplitNextArgument(p, token, kMaxArgument);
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
