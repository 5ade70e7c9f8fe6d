#include "uninstall/HandOver.h"

#include "uninstall/Common.h"
#include "sys/win32/HeldPath.h"
#include "uninstall/Delete.h"

namespace setupkit::uninstaller {

HandOverResult StartCopy(const wchar_t* self, HandOverMode mode) {
  wchar_t temp[kPathChars], copy[kPathChars];
  const DWORD t = GetTempPathW(kPathChars - 40, temp);
  bool copied = false;
  for (int attempt = 0; t > 0 && t < kPathChars - 40 && attempt < 16 && !copied; ++attempt) {
    wsprintfW(copy, L"%s\x5378\x8F7D-%lu-%d.exe", temp, GetCurrentProcessId(), attempt);  // 卸载-PID-N.exe
    copied = CopyFileW(self, copy, TRUE);
  }
  if (!copied) return HandOverResult::kNotCopied;
  HANDLE me = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &me, SYNCHRONIZE, TRUE, 0)) {
    static wchar_t command[3 * kPathChars];
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (FormatHandOverLine(U(copy), reinterpret_cast<UINT_PTR>(me), U(self), mode, U(command), 3 * kPathChars) &&
        CreateProcessW(copy, command, nullptr, nullptr, TRUE, 0, nullptr, temp, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      return HandOverResult::kStarted;
    }
  }
  DeleteFileW(copy);
  return HandOverResult::kNotStarted;
}

bool IsSameProgram(const uint8_t* mine, DWORD size, const wchar_t* original) {
  DWORD theirSize = 0;
  uint8_t* theirs = ReadWholeFile(original, theirSize);
  bool same = theirs && theirSize == size;
  for (DWORD i = 0; same && i < size; ++i) same = mine[i] == theirs[i];
  FreeWholeFile(theirs);
  return same;
}

void WaitForFirstRun(uint64_t handle) {
  HANDLE first = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handle));
  if (!first) return;
  WaitForSingleObject(first, 30000);
  CloseHandle(first);
}

void DeleteOriginal(const wchar_t* exe) {
  for (int tries = 0; tries < 50; ++tries) {
    if (RemoveHeld(exe, false) || Gone() || GetLastError() == kRedirectedError) break;
    Sleep(100);
  }
}

}  // namespace setupkit::uninstaller
