#include "uninstall/Arguments.h"

#include "rules/CommandLine.h"

namespace setupkit {

namespace {

bool IsBlank(char16_t c) { return IsArgumentBlank(c); }

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

size_t Length(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool Equal(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// s starts with `prefix` (upper-case ASCII) without regard to ASCII case.
bool StartsFolded(const char16_t* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (UpperAscii(*s) != static_cast<char16_t>(*prefix)) return false;
  return true;
}

bool EqualFolded(const char16_t* s, const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return StartsFolded(s, text) && s[n] == 0;
}

// The next argument, split into out (room to the end of the storage, which
// holds the whole line); null at the end of the line. A quoted part left
// open runs to the end of the line.
const char16_t* SplitNext(const char16_t*& p, char16_t*& out, const char16_t* end) {
  while (IsBlank(*p)) ++p;
  if (!*p) return nullptr;
  char16_t* const start = out;
  out += SplitNextArgument(p, out, static_cast<size_t>(end - out)).length + 1;
  return start;
}

// The leading hexadecimal digits; what follows them is ignored.
uint64_t ReadHex(const char16_t* p) {
  uint64_t value = 0;
  for (;; ++p) {
    const char16_t c = *p;
    const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                      : c >= u'a' && c <= u'f' ? c - u'a' + 10
                      : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                               : -1;
    if (digit < 0) return value;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
}

// "/NAME=HEX" with at least one digit: the value; false otherwise.
bool ReadHexSwitch(const char16_t* arg, const char16_t* name, uint64_t* value) {
  size_t n = 0;
  while (name[n]) ++n;
  for (size_t i = 0; i < n; ++i)
    if (arg[i] != name[i]) return false;
  const char16_t c = arg[n];
  if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
  *value = ReadHex(arg + n);
  return true;
}

// The copy's line: exactly what FormatHandOverLine writes after the name,
// the optional parts in their order.
bool ReadHandOver(const char16_t* const* arg, int count, UninstallArgs& out) {
  if (count < 3 || count > 6 || !Equal(arg[0], u"/finish")) return false;
  int i = 3;
  const bool silent = i < count && Equal(arg[i], u"/S");
  const bool whole = i < count && Equal(arg[i], u"/whole");
  if (silent || whole) ++i;
  uint64_t log = 0, report = 0;
  if (i < count && ReadHexSwitch(arg[i], u"/logto=", &log)) ++i;
  if (i < count && ReadHexSwitch(arg[i], u"/report=", &report)) ++i;
  if (i != count) return false;
  out.ok = true;
  out.finish = true;
  out.firstRun = ReadHex(arg[1]);
  out.original = arg[2];
  out.silent = silent;
  out.whole = whole;
  out.logHandle = log;
  out.reportHandle = report;
  return true;
}

// Appends to a line, remembering when it did not fit.
struct LineWriter {
  char16_t* out;
  size_t capacity;
  size_t n = 0;
  bool fits = true;

  LineWriter& Put(const char16_t* s) {
    for (; *s; ++s) PutChar(*s);
    return *this;
  }
  LineWriter& PutHex(uint64_t v) {
    int shift = 60;
    while (shift > 0 && (v >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) PutChar(u"0123456789abcdef"[(v >> shift) & 15]);
    return *this;
  }
  void PutChar(char16_t c) {
    if (n + 1 < capacity)
      out[n++] = c;
    else
      fits = false;
  }
  bool Finish() {
    if (capacity) out[n] = 0;
    return fits && capacity;
  }
};

}  // namespace

UninstallArgs ParseUninstallCommandLine(const char16_t* line, const char16_t* moduleName, char16_t* storage,
                                         size_t storageUnits) {
  UninstallArgs args;
  const char16_t* p = SkipProgramName(line ? line : u"", moduleName);
  if (!storage || Length(p) + 1 > storageUnits) return args;
  char16_t* out = storage;
  const char16_t* first[6] = {};
  int count = 0;
  while (const char16_t* arg = SplitNext(p, out, storage + storageUnits)) {
    if (count < 6) first[count] = arg;
    ++count;
  }
  if (ReadHandOver(first, count, args)) return args;

  args.ok = true;
  const char16_t* arg = storage;
  for (int i = 0; i < count; ++i, arg += Length(arg) + 1) {
    if (EqualFolded(arg, "/S") && !args.silent)
      args.silent = true;
    else if (StartsFolded(arg, "/LOG=") && arg[5] && !args.log)
      args.log = arg + 5;
    else
      args.ok = false;
  }
  return args;
}

bool FormatHandOverLine(const char16_t* copy, uint64_t firstRun, const char16_t* original, HandOverMode mode,
                        char16_t* out, size_t capacity, uint64_t logHandle, uint64_t reportHandle) {
  LineWriter line{out, capacity};
  line.Put(u"\"").Put(copy).Put(u"\" /finish ").PutHex(firstRun).Put(u" \"").Put(original).Put(u"\"");
  if (mode == HandOverMode::kWhole) line.Put(u" /whole");
  if (mode == HandOverMode::kSilent) line.Put(u" /S");
  if (logHandle) line.Put(u" /logto=").PutHex(logHandle);
  if (reportHandle) line.Put(u" /report=").PutHex(reportHandle);
  return line.Finish();
}

}  // namespace setupkit
