/*
 * Opens a log for writing after two name checks, one on the path asked for and one on the opened
 * handle's final path, and empties the file last, so a refusal leaves old content intact.
 */
#include "sys/win32/LogFile.h"

#include "rules/NameRules.h"
#include "sys/win32/HeldPath.h"

namespace setupkit {
namespace {

bool OwnName(const wchar_t* path) {
  const wchar_t* name = path + lstrlenW(path);
  while (name > path && name[-1] != L'\\' && name[-1] != L'/') --name;
  return InstallationFileNameUtf16(reinterpret_cast<const char16_t*>(name), lstrlenW(name)) != nullptr;
}

}  // namespace

HANDLE OpenLogFile(const wchar_t* path, bool* own) {
  *own = false;
  wchar_t full[kHeldChars];
  wchar_t* part = nullptr;
  const DWORD n = GetFullPathNameW(path, kHeldChars, full, &part);
  if ((n > 0 && n < static_cast<DWORD>(kHeldChars) && OwnName(full)) || OwnName(path)) {
    *own = true;
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Opened without truncating: what it is has to be known first.
  HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  // Read straight after the open: OPEN_ALWAYS succeeds either way, and this code alone tells a
  // file just made, which a refusal deletes, from one that was there.
  const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
  wchar_t final[kHeldChars];
  if (HandleFinalPath(h, final, kHeldChars) && OwnName(final)) {
    CloseHandle(h);
    if (made) DeleteFileW(final);
    *own = true;
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // A fresh handle stands at offset 0, so this cuts the file to nothing.
  if (!SetEndOfFile(h)) {
    const DWORD e = GetLastError();
    CloseHandle(h);
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace setupkit
