#include "sys/win32/ErrorText.h"

#include "sys/win32/Text936.h"

namespace setupkit {

namespace {

size_t Trim(wchar_t* out, DWORD n, bool dropFinalDot) {
  while (n > 0 && (out[n - 1] == L'\r' || out[n - 1] == L'\n' || out[n - 1] == L' ' ||
                   (dropFinalDot && out[n - 1] == L'.')))
    --n;
  out[n] = 0;
  return n;
}

size_t Words(DWORD code, DWORD language, wchar_t* out, size_t capacity, bool dropFinalDot) {
  if (capacity == 0) return 0;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language,
                                 out, static_cast<DWORD>(capacity), nullptr);
  return Trim(out, n < capacity ? n : 0, dropFinalDot);
}

}  // namespace

size_t SystemErrorText(DWORD code, char* out, size_t capacity, bool dropFinalDot) {
  if (capacity == 0) return 0;
  // In the system's words where code page 936 can write them (a Korean
  // system's it cannot), else in English, else none: never with '?' for
  // the characters that do not fit.
  const DWORD kLanguages[] = {0, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)};
  for (DWORD language : kLanguages) {
    wchar_t wide[512];
    const size_t n = Words(code, language, wide, 512, dropFinalDot);
    const int bytes = n > 0 ? To936(wide, static_cast<int>(n), out, static_cast<int>(capacity)) : -1;
    if (bytes > 0) return static_cast<size_t>(bytes);
  }
  out[0] = 0;
  return 0;
}

size_t SystemErrorText(DWORD code, wchar_t* out, size_t capacity, bool dropFinalDot) {
  return Words(code, 0, out, capacity, dropFinalDot);
}

}  // namespace setupkit
