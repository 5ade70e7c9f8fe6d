#include "ui/DirCheck.h"

#include <cstdio>
#include <cstring>

#include "ui/SetupLog.h"
#include "ui/SetupText.h"
#include "sys/win32/ErrorText.h"
#include "sys/win32/HeldPath.h"
#include "sys/win32/SystemFolders.h"
#include "sys/win32/Text936.h"
#include "rules/Trailer.h"

namespace {

constexpr int kChars = setupkit::kSystemFolderChars;

int Ask(HWND owner, const char* text, UINT flags) {
  return ::MessageBoxW(owner, setupkit::WideText().Add(text).c_str(), L"安装路径", flags);
}

void Refuse(HWND owner, const char* dir, const char* why) {
  char text[1400];
  std::snprintf(text, sizeof text, "不能安装到以下文件夹：\n%s\n\n%s\n\n请选择其他文件夹。", dir, why);
  Ask(owner, text, MB_OK | MB_ICONWARNING);
}

// The system's reason for a failed call, in its own words.
void SystemReason(DWORD code, char* out, size_t capacity) {
  if (setupkit::SystemErrorText(code, out, capacity, /*dropFinalDot=*/false) == 0)
    std::snprintf(out, capacity, "错误代码 %lu", static_cast<unsigned long>(code));
}

// Creates the missing levels of dir to learn whether it can be made, then
// removes what it made: nothing stays behind. 0 when it could, else the
// system's error code.
DWORD TryCreate(const wchar_t* dir) {
  wchar_t path[kChars];
  ::lstrcpynW(path, dir, kChars);
  // The levels that do not exist, from the top down.
  int cuts[128];
  int missing = 0;
  for (int i = static_cast<int>(::lstrlenW(path)); i > 0 && missing < 128;) {
    if (::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) break;
    cuts[missing++] = i;
    while (i > 0 && path[i - 1] != L'\\') --i;
    if (i > 0) --i;  // the separator
    if (i <= 2) break;  // "X:" is no folder to create
    path[i] = 0;
  }
  ::lstrcpynW(path, dir, kChars);
  DWORD error = 0;
  int made = 0;
  for (int k = missing - 1; k >= 0; --k) {
    const wchar_t keep = path[cuts[k]];
    path[cuts[k]] = 0;
    if (!::CreateDirectoryW(path, nullptr)) {
      error = ::GetLastError();
      path[cuts[k]] = keep;
      break;
    }
    path[cuts[k]] = keep;
    ++made;
  }
  for (int k = missing - made; k < missing; ++k) {
    const wchar_t keep = path[cuts[k]];
    path[cuts[k]] = 0;
    ::RemoveDirectoryW(path);
    path[cuts[k]] = keep;
  }
  if (error == 0 && missing == 128) error = ERROR_FILENAME_EXCED_RANGE;
  return error;
}

// The product and version an uninstaller in dir removes; false without one.
bool InstalledProduct(const wchar_t* dir, setupkit::TrailerFields* trailer) {
  wchar_t path[kChars];
  ::wsprintfW(path, L"%s\\\x5378\x8F7D.exe", dir);  // "卸载.exe"
  HANDLE h = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD size = ::GetFileSize(h, nullptr);
  bool ok = false;
  if (size != INVALID_FILE_SIZE && size < (64u << 20)) {
    uint8_t* data = static_cast<uint8_t*>(::HeapAlloc(::GetProcessHeap(), 0, size ? size : 1));
    DWORD got = 0;
    if (data && ::ReadFile(h, data, size, &got, nullptr) && got == size)
      ok = setupkit::ReadUninstallTrailer(data, size, *trailer) == setupkit::TrailerStatus::kOk;
    if (data) ::HeapFree(::GetProcessHeap(), 0, data);
  }
  ::CloseHandle(h);
  return ok;
}

bool HoldsAnything(const wchar_t* dir) {
  wchar_t pattern[kChars + 4];
  ::wsprintfW(pattern, L"%s\\*", dir);
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  do {
    const wchar_t* n = found.cFileName;
    any = !(n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)));
  } while (!any && ::FindNextFileW(search, &found));
  ::FindClose(search);
  return any;
}

}  // namespace

bool InstallDirRefused(const char* dir, char* why, size_t capacity) {
  auto refused = [&](const char* text) {
    std::snprintf(why, capacity, "%s", text);
    return true;
  };
  wchar_t raw[kChars], canonical[kChars];
  if (!setupkit::From936(dir, raw, kChars) || !setupkit::Canonical(raw, canonical))
    return refused(setupkit::DirProblemText(setupkit::DirProblem::kInvalid));
  // The folder rules the packer applies too (rules/InstallDir.h), on this
  // machine's folders and where the folder really leads.
  const setupkit::DirProblem problem = setupkit::FolderProblem(setupkit::FolderVerdict(canonical));
  if (problem != setupkit::DirProblem::kNone) return refused(setupkit::DirProblemText(problem));
  // Before anything is made there: a link, junction or mount point on the
  // way would put the installation (and the trial folder below) elsewhere.
  if (setupkit::LeadsThroughLink(canonical))
    return refused("路径经过一个链接（符号链接、连接点或装入点），实际指向别处。");
  const DWORD attributes = ::GetFileAttributesW(canonical);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = TryCreate(canonical);
    if (error == 0) return false;
    char reason[300];
    SystemReason(error, reason, sizeof reason);
    std::snprintf(why, capacity, "无法创建这个文件夹：%s", reason);
    return true;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return refused("已有同名的文件，不能创建这个文件夹。");
  return false;
}

bool FolderHoldsAnything(const char* dir) {
  wchar_t raw[kChars], canonical[kChars];
  return setupkit::From936(dir, raw, kChars) && setupkit::Canonical(raw, canonical) && HoldsAnything(canonical);
}

bool ConfirmInstallDir(HWND owner, const char* dir) {
  char why[400];
  if (InstallDirRefused(dir, why, sizeof why)) {
    // Not a failed step: the page stays for another choice.
    char reason[440];
    std::snprintf(reason, sizeof reason, "refused on the directory page: %s", why);
    TheLog.Line("directory", "note", dir, reason);
    Refuse(owner, dir, why);
    return false;
  }
  wchar_t raw[kChars], canonical[kChars];
  if (!setupkit::From936(dir, raw, kChars) || !setupkit::Canonical(raw, canonical)) return false;
  char text[1400];
  static setupkit::TrailerFields installed;
  if (InstalledProduct(canonical, &installed)) {
    std::snprintf(text, sizeof text,
                  "这个文件夹中已安装了 %s %s：\n%s\n\n是否安装到这个文件夹，替换已安装的版本？"
                  "卸载时将删除两次安装所创建的全部内容。",
                  installed.productName, installed.version, dir);
    return Ask(owner, text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
  }
  if (HoldsAnything(canonical)) {
    std::snprintf(text, sizeof text,
                  "这个文件夹已经存在，并且其中已有文件：\n%s\n\n是否仍安装到这个文件夹？"
                  "卸载时只删除安装程序创建的文件，其中原有的文件将保留。",
                  dir);
    return Ask(owner, text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
  }
  return true;
}
