#include "engine/win32/Win32Platform.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/Paths.h"
#include "engine/win32/Registration.h"
#include "sys/win32/ErrorText.h"

namespace setupkit {

namespace {

bool AnsiLeadByte(uint8_t b) { return IsDBCSLeadByte(b) != FALSE; }

// What stands at a path, decided without going through it: from the
// attributes (never from a find record's reserved fields, which some systems
// leave unwritten), from a handle opened on the entry itself, and from the
// path that handle really names.
enum class Entry : uint8_t {
  kMissing,
  kFile,        // a plain file with this one name
  kHardLinked,  // a file with further names elsewhere: replaced, never written into
  kDirectory,
  kLink,        // a symbolic link or junction the handle shows itself: removable as such
  kHiddenLink,  // a link the system follows even when asked not to: left alone
  kUnknown,     // could not be looked at
};

using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);

// The path a handle really names, without the "\\?\" prefix. False when the
// system cannot say (before Vista there are no symbolic links to find).
bool FinalPath(HANDLE h, char* out, DWORD capacity) {
  static const FinalPathFn fn = reinterpret_cast<FinalPathFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleA")));
  if (!fn) return false;
  char raw[kSystemPathCapacity + 16];
  const DWORD n = fn(h, raw, sizeof raw, 0);
  if (n == 0 || n >= sizeof raw) return false;
  const char* p = raw;
  if (!std::strncmp(p, "\\\\?\\UNC\\", 8)) {
    std::snprintf(out, capacity, "\\\\%s", p + 8);
  } else {
    if (!std::strncmp(p, "\\\\?\\", 4)) p += 4;
    std::snprintf(out, capacity, "%s", p);
  }
  return true;
}

HANDLE OpenEntry(const char* path) {
  return CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// True when the opened entry is not what its parent's real path and its own
// name say: somewhere at the last step the system followed a link.
bool Redirected(HANDLE h, const char* path) {
  char final[kSystemPathCapacity + 16];
  if (!FinalPath(h, final, sizeof final)) return false;
  const long cut = LastBackslash(path, AnsiLeadByte);
  if (cut <= 0) return false;
  char parent[kSystemPathCapacity];
  if (static_cast<size_t>(cut) >= sizeof parent) return false;
  std::memcpy(parent, path, static_cast<size_t>(cut));
  parent[cut] = 0;
  if (cut == 2 && parent[1] == ':') std::strcat(parent, "\\");  // "C:" alone is the current folder there
  HANDLE ph = CreateFileA(parent, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (ph == INVALID_HANDLE_VALUE) return false;
  char expected[2 * kSystemPathCapacity + 16];
  const bool known = FinalPath(ph, expected, kSystemPathCapacity + 16);
  CloseHandle(ph);
  if (!known) return false;
  size_t n = std::strlen(expected);
  // A root ("C:\\") ends in its separator; a last double-byte character may
  // end in the byte of one and is no separator.
  if (LastBackslash(expected, AnsiLeadByte) != static_cast<long>(n) - 1) expected[n++] = '\\';
  std::snprintf(expected + n, sizeof expected - n, "%s", path + cut + 1);
  return lstrcmpiA(final, expected) != 0;
}

Entry Inspect(const char* path) {
  const DWORD attr = GetFileAttributesA(path);
  if (attr == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Entry::kMissing : Entry::kUnknown;
  }
  HANDLE h = OpenEntry(path);
  if (h == INVALID_HANDLE_VALUE) return (attr & FILE_ATTRIBUTE_REPARSE_POINT) ? Entry::kHiddenLink : Entry::kUnknown;
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool got = GetFileInformationByHandle(h, &info) != FALSE;
  Entry kind;
  if (!got) {
    kind = (attr & FILE_ATTRIBUTE_REPARSE_POINT) ? Entry::kHiddenLink : Entry::kUnknown;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    kind = Entry::kLink;  // the handle is the link itself
  } else if ((attr & FILE_ATTRIBUTE_REPARSE_POINT) || Redirected(h, path)) {
    kind = Entry::kHiddenLink;  // the handle went through it
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    kind = Entry::kDirectory;
  } else {
    kind = info.nNumberOfLinks > 1 ? Entry::kHardLinked : Entry::kFile;
  }
  CloseHandle(h);
  return kind;
}

// Removes a link itself, or one name of a hard-linked file. A link is only
// ever removed when the system shows the link itself (kLink): a directory
// link with RemoveDirectory, a file link with DeleteFile, both of which act
// on the link and not on its target there.
bool RemoveEntryItself(const char* path, Entry kind) {
  if (kind == Entry::kLink) {
    const DWORD attr = GetFileAttributesA(path);
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) return RemoveDirectoryA(path) != FALSE;
    return DeleteFileA(path) != FALSE;
  }
  if (kind == Entry::kHardLinked) return DeleteFileA(path) != FALSE;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

// Messages for refusals that have no system error code.
constexpr DWORD kHiddenLinkError = 0x20000001u;  // customer bit set: not a system code
constexpr DWORD kNotALinkError = 0x20000002u;

class Search final : public DirectorySearch {
 public:
  Search(HANDLE h, const WIN32_FIND_DATAA& first) : handle_(h), data_(first) {}
  ~Search() override { FindClose(handle_); }
  bool Next(DirEntry& entry) override {
    if (!pending_ && !FindNextFileA(handle_, &data_)) return false;
    pending_ = false;
    std::snprintf(entry.name, sizeof entry.name, "%s", data_.cFileName);
    entry.isDirectory = (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Any reparse point is taken for a link: removed itself, never entered.
    entry.isLink = (data_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return true;
  }

 private:
  HANDLE handle_;
  WIN32_FIND_DATAA data_ = {};
  bool pending_ = true;
};

}  // namespace

// The output file: written with WriteFile in the pieces the decoder hands
// over (whole blocks), so no buffering of its own.
class Win32Platform::File final : public OutputFile {
 public:
  explicit File(DWORD& error) : error_(error) {}
  bool Open(const char* path) {
    written_ = 0;
    failed_ = false;
    // A link or a file with further names is replaced, never written into:
    // its name goes, and a new file is made where nothing may stand since.
    DWORD disposition = CREATE_ALWAYS;
    const Entry kind = Inspect(path);
    if (kind == Entry::kHiddenLink) {
      SetLastError(kHiddenLinkError);
      return false;
    }
    if (kind == Entry::kLink || kind == Entry::kHardLinked) {
      if (!RemoveEntryItself(path, kind)) return false;
      disposition = CREATE_NEW;
    }
    handle_ = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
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

const char* Win32Platform::RegisterProduct(const SetupPackage& pkg, const char* installDir, char* entry,
                                           size_t capacity, bool* made) {
  const char* why = nullptr;
  return RegisterInstallation(pkg, installDir, entry, capacity, made, &why) ? nullptr : why;
}

bool Win32Platform::WriteProfileValue(const char* path, const char* section, const char* key, const char* value) {
  return Note(WritePrivateProfileStringA(section, key, value, path) != FALSE);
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

bool Win32Platform::CopyFileTo(const char* from, const char* to) {
  // Read from no link, write through none: a link or hard link at the
  // destination is replaced by the copy.
  const Entry source = Inspect(from);
  if (source == Entry::kLink || source == Entry::kHiddenLink) {
    error_ = kHiddenLinkError;
    return false;
  }
  const Entry target = Inspect(to);
  if (target == Entry::kHiddenLink) {
    error_ = kHiddenLinkError;
    return false;
  }
  if ((target == Entry::kLink || target == Entry::kHardLinked) && !Note(RemoveEntryItself(to, target))) return false;
  return Note(CopyFileA(from, to, FALSE) != FALSE);
}

PathKind Win32Platform::Classify(const char* path) {
  switch (Inspect(path)) {
    case Entry::kMissing: return PathKind::kMissing;
    case Entry::kDirectory: return PathKind::kDirectory;
    case Entry::kLink:
    case Entry::kHiddenLink: return PathKind::kLink;
    case Entry::kFile:
    case Entry::kHardLinked: return PathKind::kFile;
    case Entry::kUnknown: break;
  }
  const DWORD attr = GetFileAttributesA(path);
  if (attr == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::kLink;
  return (attr & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory : PathKind::kFile;
}

DirectorySearch* Win32Platform::FindFiles(const char* dir) {
  char pattern[kSystemPathCapacity];
  if (!JoinPath(pattern, sizeof pattern, dir, "*.*")) return nullptr;
  WIN32_FIND_DATAA data = {};
  HANDLE h = FindFirstFileA(pattern, &data);
  if (!Note(h != INVALID_HANDLE_VALUE)) return nullptr;
  Search* search = new (std::nothrow) Search(h, data);
  if (!search) FindClose(h);
  return search;
}

// Deleting goes through nothing either: where the system would follow a link
// to delete, the entry is left and the refusal reported.
bool Win32Platform::RemoveFile(const char* path) {
  const Entry kind = Inspect(path);
  if (kind == Entry::kHiddenLink) {
    error_ = kHiddenLinkError;
    return false;
  }
  if (kind == Entry::kLink) return Note(RemoveEntryItself(path, kind));
  return Note(DeleteFileA(path) != FALSE);
}

bool Win32Platform::RemoveDir(const char* path) {
  const Entry kind = Inspect(path);
  if (kind == Entry::kHiddenLink || kind == Entry::kLink) {
    error_ = kind == Entry::kLink ? kNotALinkError : kHiddenLinkError;
    return false;
  }
  return Note(RemoveDirectoryA(path) != FALSE);
}

bool Win32Platform::RemoveLink(const char* path) {
  const Entry kind = Inspect(path);
  if (kind == Entry::kLink) return Note(RemoveEntryItself(path, kind));
  error_ = kind == Entry::kHiddenLink ? kHiddenLinkError : kNotALinkError;
  return false;
}

void* Win32Platform::AllocateWork(size_t size) {
  void* block = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  Note(block != nullptr);
  return block;
}

void Win32Platform::ReleaseWork(void* block, size_t) {
  if (block) ::VirtualFree(block, 0, MEM_RELEASE);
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
  if (code == kHiddenLinkError)
    return "a symbolic link the system would follow; left alone";
  if (code == kNotALinkError) return "not the link or folder it was taken for; left alone";
  char text[80] = {};
  if (SystemErrorText(code, text, sizeof text, /*dropFinalDot=*/true) > 0)
    std::snprintf(failure_, sizeof failure_, "%s (error %lu)", text, static_cast<unsigned long>(code));
  else
    std::snprintf(failure_, sizeof failure_, "error %lu", static_cast<unsigned long>(code));
  return failure_;
}

}  // namespace setupkit
