#include "engine/win32/Win32Platform.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/Paths.h"
#include "engine/win32/Registration.h"

HWND InstallProgressBar = nullptr;

namespace setupkit {

namespace {

bool AnsiLeadByte(uint8_t b) { return IsDBCSLeadByte(b) != FALSE; }

// Directory links and junctions carry a name-surrogate reparse tag; other
// reparse points (placeholders, deduplicated files) are ordinary entries.
bool IsLinkData(const WIN32_FIND_DATAA& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (data.dwReserved0 & 0x20000000u);
}

class Search final : public DirectorySearch {
 public:
  Search(HANDLE h, const WIN32_FIND_DATAA& first) : handle_(h), data_(first) {}
  ~Search() override { FindClose(handle_); }
  bool Next(DirEntry& entry) override {
    if (!pending_ && !FindNextFileA(handle_, &data_)) return false;
    pending_ = false;
    std::snprintf(entry.name, sizeof entry.name, "%s", data_.cFileName);
    entry.isDirectory = (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.isLink = IsLinkData(data_);
    return true;
  }

 private:
  HANDLE handle_;
  WIN32_FIND_DATAA data_;
  bool pending_ = true;
};

}  // namespace

// The output file: written with WriteFile in the pieces the decoder hands
// over (whole blocks), so no buffering of its own.
class Win32Platform::File final : public OutputFile {
 public:
  explicit File(DWORD& error) : error_(error) {}
  bool Open(const char* path) {
    handle_ = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    written_ = 0;
    failed_ = false;
    return handle_ != INVALID_HANDLE_VALUE;
  }
  bool Write(const void* src, uint32_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(src);
    while (n > 0) {
      DWORD put = 0;
      if (!WriteFile(handle_, p, n, &put, nullptr) || put == 0) {
        failed_ = true;
        error_ = GetLastError();
        return false;
      }
      written_ += put;
      p += put;
      n -= put;
    }
    return true;
  }
  int64_t Written() const override { return written_; }
  bool Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return !failed_;
    if (!CloseHandle(handle_)) {
      failed_ = true;
      error_ = GetLastError();
    }
    handle_ = INVALID_HANDLE_VALUE;
    return !failed_;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  int64_t written_ = 0;
  bool failed_ = false;
  DWORD& error_;  // the platform's last error
};

bool GetSpecialFolderPath(char* buffer, int csidl) {
  IMalloc* shellMalloc = nullptr;
  if (FAILED(SHGetMalloc(&shellMalloc)) || !shellMalloc) return false;
  bool ok = false;
  LPITEMIDLIST pidl = nullptr;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl)) && pidl) {
    // The shell writes up to MAX_PATH bytes; the folder is taken only when
    // it fits the engine's 256-byte buffer whole.
    char path[MAX_PATH + 1] = {};
    if (SHGetPathFromIDListA(pidl, path) && path[0]) ok = CopyPath(buffer, kPathCapacity, path);
    shellMalloc->Free(pidl);
  }
  shellMalloc->Release();
  return ok;
}

int32_t CreateShortcut(const char* linkPath, const char* targetPath, const char* iconPath, bool* saved) {
  if (saved) *saved = false;
  CoInitialize(nullptr);  // once per call, as the worker thread may be new
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))) ||
      !link)
    return 0;
  IPersistFile* file = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) || !file) {
    link->Release();
    return 0;
  }
  link->SetPath(targetPath);
  char workDir[kPathCapacity] = {};
  if (ShortcutWorkingDirectory(workDir, sizeof workDir, targetPath, AnsiLeadByte)) link->SetWorkingDirectory(workDir);
  link->SetIconLocation(iconPath, 0);
  // A link path that does not convert (longer than MAX_PATH) is not saved
  // under some cut-down name.
  WCHAR wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, wide, MAX_PATH) > 0) {
    const HRESULT hr = file->Save(wide, TRUE);
    if (saved) *saved = SUCCEEDED(hr);
  }
  file->Release();
  link->Release();
  return 1;
}

Win32Platform::Win32Platform() : file_(new (std::nothrow) File(error_)) {}
Win32Platform::~Win32Platform() {
  if (file_) file_->Close();
  delete file_;
}

bool Win32Platform::Note(bool ok) {
  if (!ok) error_ = GetLastError();
  return ok;
}

LeadByteTest Win32Platform::LeadBytes() const { return AnsiLeadByte; }

bool Win32Platform::CreateDir(const char* path) {
  if (CreateDirectoryA(path, nullptr)) return true;
  error_ = GetLastError();
  return error_ == ERROR_ALREADY_EXISTS;
}

OutputFile* Win32Platform::CreateOutputFile(const char* path) {
  if (!file_) {
    error_ = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  file_->Close();
  if (!Note(file_->Open(path))) return nullptr;
  return file_;
}

bool Win32Platform::SetFileTimes(const char* path, const StoredTime& created, const StoredTime& accessed,
                                 const StoredTime& written) {
  // A stored time the system does not accept leaves that time as it is.
  FILETIME times[3];
  const FILETIME* use[3] = {};
  const StoredTime* stored[3] = {&created, &accessed, &written};
  for (int k = 0; k < 3; ++k) {
    SYSTEMTIME st;
    st.wYear = stored[k]->year;
    st.wMonth = stored[k]->month;
    st.wDayOfWeek = stored[k]->dayOfWeek;
    st.wDay = stored[k]->day;
    st.wHour = stored[k]->hour;
    st.wMinute = stored[k]->minute;
    st.wSecond = stored[k]->second;
    st.wMilliseconds = stored[k]->milliseconds;
    if (SystemTimeToFileTime(&st, &times[k])) use[k] = &times[k];
  }
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (!Note(h != INVALID_HANDLE_VALUE)) return false;
  const bool ok = Note(SetFileTime(h, use[0], use[1], use[2]) != FALSE);
  CloseHandle(h);
  return ok;
}

void Win32Platform::SetProgress(int32_t percent) {
  if (InstallProgressBar) SendMessageA(InstallProgressBar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

bool Win32Platform::GetSpecialFolderPath(char* buffer, int csidl) {
  if (setupkit::GetSpecialFolderPath(buffer, csidl)) return true;
  error_ = ERROR_PATH_NOT_FOUND;
  return false;
}

int32_t Win32Platform::CreateShortcut(const char* linkPath, const char* targetPath, const char* iconPath,
                                      bool* saved) {
  const int32_t made = setupkit::CreateShortcut(linkPath, targetPath, iconPath, saved);
  if (!made || (saved && !*saved)) error_ = made ? ERROR_WRITE_FAULT : ERROR_NOT_SUPPORTED;
  return made;
}

bool Win32Platform::CopyFileTo(const char* from, const char* to) { return Note(CopyFileA(from, to, FALSE) != FALSE); }

PathKind Win32Platform::Classify(const char* path) {
  const DWORD attr = GetFileAttributesA(path);
  if (attr == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(path, &data);
    if (h != INVALID_HANDLE_VALUE) {
      FindClose(h);
      if (IsLinkData(data)) return PathKind::kLink;
    }
  }
  return (attr & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory : PathKind::kFile;
}

DirectorySearch* Win32Platform::FindFiles(const char* dir) {
  char pattern[kSystemPathCapacity];
  if (!JoinPath(pattern, sizeof pattern, dir, "*.*")) return nullptr;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern, &data);
  if (!Note(h != INVALID_HANDLE_VALUE)) return nullptr;
  Search* search = new (std::nothrow) Search(h, data);
  if (!search) FindClose(h);
  return search;
}

bool Win32Platform::RemoveFile(const char* path) { return Note(DeleteFileA(path) != FALSE); }
bool Win32Platform::RemoveDir(const char* path) { return Note(RemoveDirectoryA(path) != FALSE); }

bool Win32Platform::RemoveLink(const char* path) {
  const DWORD attr = GetFileAttributesA(path);
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
    return Note(RemoveDirectoryA(path) != FALSE);
  return Note(DeleteFileA(path) != FALSE);
}

bool Win32Platform::AppendToFile(const char* path, const void* data, uint32_t size) {
  // The file is opened as it stands, never through a link at its name.
  HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Note(false);
  DWORD put = 0;
  const bool ok = WriteFile(h, data, size, &put, nullptr) && put == size;
  if (!ok) error_ = GetLastError();
  const bool closed = CloseHandle(h) != FALSE;
  return ok && Note(closed);
}

const char* Win32Platform::LastFailure() const {
  const DWORD code = error_;
  char text[80] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) text[--n] = 0;
  if (n > 0)
    std::snprintf(failure_, sizeof failure_, "%s (error %lu)", text, static_cast<unsigned long>(code));
  else
    std::snprintf(failure_, sizeof failure_, "error %lu", static_cast<unsigned long>(code));
  return failure_;
}

}  // namespace setupkit

int32_t RunInstall(setupkit::InputStream& package, setupkit::InstallReport* report) {
  setupkit::Win32Platform platform;
  setupkit::InstallReport own;
  if (!report) report = &own;
  setupkit::RunInstall(package, platform, report);
  // Listed among the installed programs once there is an uninstaller.
  if (!report->stopped && setupkit::InstallTarget) setupkit::RegisterInstallation(*setupkit::InstallTarget, report);
  return 1;
}
