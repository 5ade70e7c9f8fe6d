#include "uninstall/HandOver.h"

#include "uninstall/Common.h"
#include "sys/win32/HeldPath.h"
#include "uninstall/Delete.h"

namespace setupkit::uninstaller {

HandOverResult StartCopy(const wchar_t* self, HandOverMode mode, HANDLE log, CopyTalk* talk) {
  wchar_t temp[kPathChars], copy[kPathChars];
  const DWORD t = GetTempPathW(kPathChars - 40, temp);
  bool copied = false;
  for (int attempt = 0; t > 0 && t < kPathChars - 40 && attempt < 16 && !copied; ++attempt) {
    wsprintfW(copy, L"%s\x5378\x8F7D-%lu-%d.exe", temp, GetCurrentProcessId(), attempt);  // 卸载-PID-N.exe
    copied = CopyFileW(self, copy, TRUE);
  }
  if (!copied) return HandOverResult::kNotCopied;
  // The copy inherits exactly these: this process (to wait for), the log and
  // the report's write end; this process keeps none of them open after.
  HANDLE process = GetCurrentProcess();
  HANDLE me = nullptr, logForCopy = nullptr, reportRead = nullptr, reportWrite = nullptr;
  bool ready = DuplicateHandle(process, process, process, &me, SYNCHRONIZE, TRUE, 0);
  if (ready && log != INVALID_HANDLE_VALUE)
    ready = DuplicateHandle(process, log, process, &logForCopy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  if (ready && talk) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    ready = CreatePipe(&reportRead, &reportWrite, &inherited, sizeof(CopyReport)) &&
            SetHandleInformation(reportRead, HANDLE_FLAG_INHERIT, 0);
  }
  bool started = false;
  PROCESS_INFORMATION pi;
  if (ready) {
    static wchar_t command[3 * kPathChars];
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // The copy runs in the system folder: nothing is looked up in the
    // temporary folder as the current one.
    wchar_t system[MAX_PATH + 1];
    const UINT s = GetSystemDirectoryW(system, MAX_PATH + 1);
    const wchar_t* current = s > 0 && s <= MAX_PATH ? system : temp;
    started = FormatHandOverLine(U(copy), reinterpret_cast<UINT_PTR>(me), U(self), mode, U(command), 3 * kPathChars,
                                 reinterpret_cast<UINT_PTR>(logForCopy), reinterpret_cast<UINT_PTR>(reportWrite)) &&
              CreateProcessW(copy, command, nullptr, nullptr, TRUE, 0, nullptr, current, &si, &pi);
  }
  HANDLE given[] = {me, logForCopy, reportWrite};
  for (HANDLE h : given)
    if (h) CloseHandle(h);
  if (!started) {
    if (reportRead) CloseHandle(reportRead);
    DeleteFileW(copy);
    return HandOverResult::kNotStarted;
  }
  CloseHandle(pi.hThread);
  if (talk) {
    talk->process = pi.hProcess;
    talk->report = reportRead;
  } else {
    CloseHandle(pi.hProcess);
  }
  return HandOverResult::kStarted;
}

bool AwaitCopyReport(CopyTalk& talk, CopyReport* report) {
  // The copy starts and looks at three entries: two minutes are far more
  // than that takes even on an emulated machine, and a copy that hangs must
  // not hang this run.
  constexpr DWORD kLimit = 120000;
  const DWORD start = GetTickCount();
  bool got = false;
  for (;;) {
    DWORD available = 0;
    // Fails once the copy has ended (or closed the pipe) and nothing is left to read.
    if (!PeekNamedPipe(talk.report, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available >= sizeof *report) {
      DWORD read = 0;
      got = ReadFile(talk.report, report, sizeof *report, &read, nullptr) && read == sizeof *report &&
            report->magic == kCopyReportMagic;
      break;
    }
    if (GetTickCount() - start > kLimit) break;
    WaitForSingleObject(talk.process, 50);
  }
  CloseHandle(talk.report);
  CloseHandle(talk.process);
  talk = CopyTalk{};
  return got;
}

void SendCopyReport(uint64_t pipe, const CopyReport& report) {
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(pipe));
  if (!h || GetFileType(h) != FILE_TYPE_PIPE) return;
  DWORD written = 0;
  WriteFile(h, &report, sizeof report, &written, nullptr);
  CloseHandle(h);
}

void LeaveCurrentFolder() {
  wchar_t system[MAX_PATH + 1];
  const UINT s = GetSystemDirectoryW(system, MAX_PATH + 1);
  if (s > 0 && s <= MAX_PATH) SetCurrentDirectoryW(system);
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

void RestrictDllSearch() {
  // Windows 8 and later have it; Windows 7 only with its update KB2533623.
  using SetDefault = BOOL(WINAPI*)(DWORD);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    auto set = reinterpret_cast<SetDefault>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set) set(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  SetDllDirectoryW(L"");  // at least the current folder goes from the search
}

namespace {

// "卸载-PID-N.exe": the name StartCopy gives a copy.
bool IsCopyName(const wchar_t* name) {
  if (name[0] != 0x5378 || name[1] != 0x8F7D || name[2] != L'-') return false;
  const wchar_t* p = name + 3;
  for (int part = 0; part < 2; ++part) {
    const wchar_t* digits = p;
    while (*p >= L'0' && *p <= L'9') ++p;
    if (p == digits || p - digits > 10) return false;
    if (part == 0 && *p++ != L'-') return false;
  }
  return lstrcmpiW(p, L".exe") == 0;
}

// Calls of Windows Vista and later, looked up: the program is built for
// older headers.
using FinalPathName = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
using SetInformation = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
constexpr int kFileDispositionInfo = 4;

template <typename F>
F Kernel32(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}

// The final path of an open handle; false when the system cannot say.
bool FinalPath(HANDLE h, wchar_t* out) {
  static const FinalPathName get = Kernel32<FinalPathName>("GetFinalPathNameByHandleW");
  const DWORD n = get ? get(h, out, kPathChars, 0) : 0;
  return n > 0 && n < static_cast<DWORD>(kPathChars);
}

}  // namespace

void DeleteLeftoverCopies(const wchar_t* self) {
  wchar_t temp[kPathChars], pattern[kPathChars], path[kPathChars], folder[kPathChars], found[kPathChars];
  const DWORD t = GetTempPathW(kPathChars - 40, temp);
  if (t == 0 || t >= static_cast<DWORD>(kPathChars - 40)) return;
  HANDLE dir = CreateFileW(temp, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return;
  const bool known = FinalPath(dir, folder);
  CloseHandle(dir);
  if (!known) return;
  wsprintfW(pattern, L"%s\x5378\x8F7D-*.exe", temp);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (!IsCopyName(entry.cFileName) || lstrlenW(temp) + lstrlenW(entry.cFileName) >= kPathChars) continue;
    wsprintfW(path, L"%s%s", temp, entry.cFileName);
    if (Same(path, self)) continue;
    // The file itself, not what a link in its place names: opened without
    // following one, one name only, and found where it was looked for.
    HANDLE h = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = GetFileInformationByHandle(h, &info) &&
                 !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                 info.nNumberOfLinks == 1 && FinalPath(h, found);
    if (plain) {
      const int n = lstrlenW(folder);
      const wchar_t at = found[n];
      found[n] = 0;
      plain = at == L'\\' && lstrcmpiW(found, folder) == 0 && lstrcmpiW(found + n + 1, entry.cFileName) == 0;
    }
    static const SetInformation set = Kernel32<SetInformation>("SetFileInformationByHandle");
    if (plain && set) {
      BOOLEAN gone = TRUE;  // FILE_DISPOSITION_INFO: deleted when this handle closes
      set(h, kFileDispositionInfo, &gone, sizeof gone);
    }
    CloseHandle(h);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

bool DeleteOriginal(const wchar_t* exe) {
  for (int tries = 0; tries < 50; ++tries) {
    if (RemoveHeld(exe, false) || Gone()) return true;
    if (GetLastError() == kRedirectedError) return false;
    Sleep(100);
  }
  return false;
}

}  // namespace setupkit::uninstaller
