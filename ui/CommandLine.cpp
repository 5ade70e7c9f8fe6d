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

// Copies a path value, without one pair of surrounding quotes.
bool ReadPath(const char* value, size_t length, char* out, size_t capacity) {
  if (length >= 2 && value[0] == '"' && value[length - 1] == '"') {
    ++value;
    length -= 2;
  }
  if (length == 0 || length >= capacity) return false;
  std::memcpy(out, value, length);
  out[length] = 0;
  return true;
}

}  // namespace

const char* SkipProgramName(const char* line) {
  if (!line) return "";
  if (*line == '"') {
    const char* end = std::strchr(line + 1, '"');
    return end ? end + 1 : line + std::strlen(line);
  }
  while (*line && !IsBlank(*line)) ++line;
  return line;
}

bool HasSilentSwitch(const char* args) {
  const char* p = args ? args : "";
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) return false;
    const char* token = p;
    while (*p && !IsBlank(*p)) ++p;
    size_t length = static_cast<size_t>(p - token);
    if (length >= 2 && token[0] == '"' && token[length - 1] == '"') ++token, length -= 2;
    if (length > 2 && IsSwitch(token, 2, "/D") && token[2] == '=') return false;
    if (length == 2 && IsSwitch(token, length, "/S")) return true;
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
  char token[1024];
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) return true;
    const char* start = p;
    // /D= takes the rest of the line as it stands: a directory may hold
    // spaces. A launcher may have put the whole argument in quotes.
    const bool quotedWhole = *p == '"';
    const char* d = quotedWhole ? p + 1 : p;
    if (IsSwitch(d, 2, "/D") && d[2] == '=') {
      const char* value = d + 3;
      size_t length = std::strlen(value);
      while (length && IsBlank(value[length - 1])) --length;
      if (quotedWhole) {
        if (length == 0 || value[length - 1] != '"') return fail("引号不成对", start, std::strlen(start));
        --length;
      }
      if (length == 0) return fail("/D= 后面没有安装路径", start, std::strlen(start));
      if (!ReadPath(value, length, out.dir, sizeof out.dir))
        return fail("安装路径太长（最多 255 个字节）或为空", start, std::strlen(start));
      return true;
    }
    // Any other argument ends at a blank outside quotes; the quotes
    // themselves are dropped, as the system's own argument splitting does.
    size_t length = 0;
    bool quoted = false, tooLong = false;
    for (; *p && (quoted || !IsBlank(*p)); ++p) {
      if (*p == '"')
        quoted = !quoted;
      else if (length < sizeof token - 1)
        token[length++] = *p;
      else
        tooLong = true;
    }
    token[length] = 0;
    const size_t rawLength = static_cast<size_t>(p - start);
    if (quoted) return fail("引号不成对", start, rawLength);
    if (tooLong) return fail("参数太长", start, rawLength);
    const char* eq = static_cast<const char*>(std::memchr(token, '=', length));
    const char* value = eq ? eq + 1 : token + length;
    const size_t valueLength = static_cast<size_t>(token + length - value);

    if (IsSwitch(token, length, "/S") && !eq) {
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
        return fail("日志文件的路径为空或太长", start, rawLength);
    } else {
      return fail("无法识别的参数", start, rawLength);
    }
  }
}

}  // namespace setupkit
