#include "sys/win32/ErrorText.h"

namespace setupkit {

namespace {

template <typename Char>
size_t Trim(Char* out, DWORD n, bool dropFinalDot) {
  while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n' || out[n - 1] == ' ' ||
                   (dropFinalDot && out[n - 1] == '.')))
    --n;
  out[n] = 0;
  return n;
}

}  // namespace

size_t SystemErrorText(DWORD code, char* out, size_t capacity, bool dropFinalDot) {
  if (capacity == 0) return 0;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, out,
                                 static_cast<DWORD>(capacity), nullptr);
  return Trim(out, n < capacity ? n : 0, dropFinalDot);
}

size_t SystemErrorText(DWORD code, wchar_t* out, size_t capacity, bool dropFinalDot) {
  if (capacity == 0) return 0;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, out,
                                 static_cast<DWORD>(capacity), nullptr);
  return Trim(out, n < capacity ? n : 0, dropFinalDot);
}

}  // namespace setupkit
