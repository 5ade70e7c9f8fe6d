#include "sys/win32/Text936.h"

#include "rules/Path936.h"

namespace setupkit {

namespace {

int Length(const char* s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

// The longest prefix of s[0, n) of at most limit bytes that ends on a
// character's end (a double-byte character is not cut in half).
int Prefix(const char* s, int n, int limit) {
  if (n <= limit) return n;
  int at = 0;
  while (at < limit) {
    const int step = IsLeadByte936(static_cast<uint8_t>(s[at])) && at + 1 < n ? 2 : 1;
    if (at + step > limit) break;
    at += step;
  }
  return at;
}

}  // namespace

int From936(const char* s, int n, wchar_t* out, int capacity) {
  if (capacity <= 0) return -1;
  out[0] = 0;
  const int len = n < 0 ? Length(s) : n;
  if (len == 0) return 0;
  // The call fails whole on a bad byte and on a text that does not fit.
  const int got = MultiByteToWideChar(kPackageCodePage, MB_ERR_INVALID_CHARS, s, len, out, capacity - 1);
  if (got <= 0) {
    out[0] = 0;
    return -1;
  }
  out[got] = 0;
  return got;
}

int Show936(const char* s, int n, wchar_t* out, int capacity) {
  if (capacity <= 0) return 0;
  const int len = Prefix(s, n < 0 ? Length(s) : n, capacity - 1);
  int got = len > 0 ? MultiByteToWideChar(kPackageCodePage, MB_ERR_INVALID_CHARS, s, len, out, capacity - 1) : 0;
  if (got <= 0 && len > 0) got = MultiByteToWideChar(kPackageCodePage, 0, s, len, out, capacity - 1);
  if (got < 0) got = 0;
  out[got] = 0;
  return got;
}

int To936(const wchar_t* s, int n, char* out, int capacity) {
  if (capacity <= 0) return -1;
  out[0] = 0;
  const int len = n < 0 ? lstrlenW(s) : n;
  if (len == 0) return 0;
  BOOL usedDefault = FALSE;
  const int got = WideCharToMultiByte(kPackageCodePage, WC_NO_BEST_FIT_CHARS, s, len, out, capacity - 1, nullptr,
                                      &usedDefault);
  bool ok = got > 0 && !usedDefault;
  // And back: what the bytes read as must be the text itself, whatever the
  // system's tables map best-fit (a character the code page lacks becomes
  // a look-alike there, never here).
  if (ok) {
    wchar_t small[512];
    wchar_t* back = len < 512 ? small : static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, (len + 1) * sizeof(wchar_t)));
    const int units = back ? MultiByteToWideChar(kPackageCodePage, MB_ERR_INVALID_CHARS, out, got, back, len + 1) : 0;
    ok = units == len;
    for (int i = 0; ok && i < len; ++i) ok = back[i] == s[i];
    if (back && back != small) HeapFree(GetProcessHeap(), 0, back);
  }
  if (!ok) {
    out[0] = 0;
    return -1;
  }
  out[got] = 0;
  return got;
}

WideText& WideText::Add(const wchar_t* s) {
  while (*s && n_ + 1 < kCapacity) buf_[n_++] = *s++;
  buf_[n_] = 0;
  return *this;
}

WideText& WideText::Add(const char* cp936) {
  n_ += Show936(cp936, -1, buf_ + n_, kCapacity - n_);
  return *this;
}

WideText& WideText::AddNumber(int v) {
  wchar_t digits[16];
  wsprintfW(digits, L"%d", v);
  return Add(digits);
}

}  // namespace setupkit
