#include "engine/win32/Win32Platform.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/Paths.h"
#include "engine/win32/ProfileCopy.h"
#include "engine/win32/Registration.h"
#include "rules/HeldPathRules.h"
#include "sys/win32/ErrorText.h"
#include "sys/win32/SystemFolders.h"
#include "sys/win32/Text936.h"

namespace setupkit {

namespace {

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

HANDLE OpenEntry(const wchar_t* path) {
  return CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

Entry Inspect(const wchar_t* path) {
  const DWORD attr = GetFileAttributesW(path);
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
  } else if ((attr & FILE_ATTRIBUTE_REPARSE_POINT) || !WhereItsPathSays(h, path)) {
    kind = Entry::kHiddenLink;  // the handle went through it
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    kind = Entry::kDirectory;
  } else {
    kind = info.nNumberOfLinks > 1 ? Entry::kHardLinked : Entry::kFile;
  }
  CloseHandle(h);
  return kind;
}

// Messages for refusals that have no system error code.
constexpr DWORD kHiddenLinkError = 0x20000001u;  // customer bit set: not a system code
constexpr DWORD kNotALinkError = 0x20000002u;
// A path of the system's (a shell folder) that code page 936 cannot write.
constexpr DWORD kNot936Error = 0x20000003u;

class Search final : public DirectorySearch {
 public:
  Search(HANDLE h, const WIN32_FIND_DATAW& first) : handle_(h), data_(first) {}
  ~Search() override { FindClose(handle_); }
  bool Next(DirEntry& entry) override {
    for (;;) {
      if (!pending_ && !FindNextFileW(handle_, &data_)) return false;
      pending_ = false;
      // Names are handed to the engine in its code page; a name that has no
      // code page 936 form cannot be named by it and is passed over (its
      // folder then stays, reported as not empty).
      if (!To936(data_.cFileName, entry.name, sizeof entry.name)) continue;
      entry.isDirectory = (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // Any reparse point is taken for a link: removed itself, never entered.
      entry.isLink = (data_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      return true;
    }
  }

 private:
  HANDLE handle_;
  WIN32_FIND_DATAW data_ = {};
  bool pending_ = true;
};

// Settings files far larger than this are no settings of a product's.
constexpr uint32_t kSettingsLimit = 16u << 20;

}  // namespace

// The output file: written with WriteFile in the pieces the decoder hands
// over (whole blocks), so no buffering of its own.
class Win32Platform::File final : public OutputFile {
 public:
  explicit File(DWORD& error) : error_(error) {}
  // Takes over a handle opened (and checked) for writing.
  void Adopt(HANDLE h, const char* path) {
    written_ = 0;
    failed_ = false;
    handle_ = h;
    CopyPath(path_, sizeof path_, path);
  }
  // A file written whole stays open after Close() until its times are set
  // through the same handle (nothing could put a link in its place
  // meanwhile) or any other call comes first.
  HANDLE TakeFinished(const char* path) {
    HANDLE h = finished_;
    finished_ = INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE && std::strcmp(path, path_) != 0) {
      CloseHandle(h);
      h = INVALID_HANDLE_VALUE;
    }
    return h;
  }
  void DropFinished() {
    HANDLE h = TakeFinished("");
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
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
    if (!failed_ && path_[0]) {
      finished_ = handle_;
      handle_ = INVALID_HANDLE_VALUE;
      return true;
    }
    if (!CloseHandle(handle_)) {
      failed_ = true;
      error_ = GetLastError();
    }
    handle_ = INVALID_HANDLE_VALUE;
    return !failed_;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE finished_ = INVALID_HANDLE_VALUE;
  char path_[kPathCapacity] = {};
  int64_t written_ = 0;
  bool failed_ = false;
  DWORD& error_;  // the platform's last error
};

bool ShellFolderPath(int csidl, wchar_t* out) {
  IMalloc* shellMalloc = nullptr;
  if (FAILED(SHGetMalloc(&shellMalloc)) || !shellMalloc) return false;
  bool ok = false;
  LPITEMIDLIST pidl = nullptr;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl)) && pidl) {
    // The shell writes up to MAX_PATH units.
    wchar_t path[MAX_PATH + 1] = {};
    if (SHGetPathFromIDListW(pidl, path) && path[0]) {
      lstrcpynW(out, path, kHeldChars);
      ok = true;
    }
    shellMalloc->Free(pidl);
  }
  shellMalloc->Release();
  return ok;
}

bool GetSpecialFolderPath(char* buffer, int csidl, bool* unwritable) {
  if (unwritable) *unwritable = false;
  wchar_t wide[kHeldChars];
  if (!ShellFolderPath(csidl, wide)) return false;
  // In the code page the trailer and the record name it in; taken only when
  // it fits the engine's 256-byte buffer whole.
  char path[3 * MAX_PATH + 4];
  if (!To936(wide, path, sizeof path)) {
    if (unwritable) *unwritable = true;
    return false;
  }
  return CopyPath(buffer, kPathCapacity, path);
}

int32_t CreateShortcut(const wchar_t* linkPath, const wchar_t* targetPath, const wchar_t* workDir,
                       const wchar_t* iconPath, bool* saved) {
  if (saved) *saved = false;
  CoInitialize(nullptr);  // once per call, as the worker thread may be new
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))) ||
      !link)
    return 0;
  IPersistFile* file = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) || !file) {
    link->Release();
    return 0;
  }
  link->SetPath(targetPath);
  if (workDir) link->SetWorkingDirectory(workDir);
  link->SetIconLocation(iconPath, 0);
  // A link path longer than MAX_PATH is not saved under some cut-down name.
  if (lstrlenW(linkPath) < MAX_PATH) {
    const HRESULT hr = file->Save(linkPath, TRUE);
    if (saved) *saved = SUCCEEDED(hr);
  }
  file->Release();
  link->Release();
  return 1;
}

Win32Platform::Win32Platform() : file_(new (std::nothrow) File(error_)) {
  for (HeldPath*& root : roots_) root = new (std::nothrow) HeldPath;
}
Win32Platform::~Win32Platform() {
  if (file_) {
    file_->Close();
    file_->DropFinished();
  }
  delete file_;
  for (HeldPath* root : roots_) delete root;
}

HeldPath* Win32Platform::Reach(const char* path, bool create) {
  if (file_) file_->DropFinished();
  wchar_t wide[kHeldChars];
  if (!From936(path, wide, kHeldChars)) {
    error_ = ERROR_INVALID_NAME;
    return nullptr;
  }
  HeldPath* below = nullptr;
  for (int i = 0; i < kTopRoot; ++i) {
    if (rootHeld_[i] && IsBelowRoot(reinterpret_cast<const char16_t*>(wide),
                                    reinterpret_cast<const char16_t*>(roots_[i]->Root())))
      below = roots_[i];
  }
  if (!below) {
    error_ = kOutsideRootError;
    return nullptr;
  }
  if (below == roots_[kInstallRoot] && rootHeld_[kTopRoot]) {
    const wchar_t* rest = wide + lstrlenW(installDir_);
    while (*rest == L'\\' || *rest == L'/') ++rest;
    bool top = true;
    for (const wchar_t* c = rest; *c; ++c) top = top && *c != L'\\' && *c != L'/';
    if (top) below = roots_[kTopRoot];
  }
  return NoteHeld(below->HoldParents(wide, create)) ? below : nullptr;
}

bool Win32Platform::NoteHeld(HeldStatus status) {
  switch (status) {
    case HeldStatus::kOk: return true;
    case HeldStatus::kMissing: error_ = ERROR_PATH_NOT_FOUND; break;
    case HeldStatus::kRedirected:
      error_ = GetLastError() == kOutsideRootError ? kOutsideRootError : kRedirectedError;
      break;
    case HeldStatus::kFailed: error_ = GetLastError(); break;
  }
  return false;
}

HANDLE Win32Platform::OpenHeld(const char* path, HeldWrite mode) {
  HeldPath* held = Reach(path, /*create=*/false);
  if (!held) return INVALID_HANDLE_VALUE;
  HeldStatus status;
  HANDLE h = held->OpenForWriting(mode, &status);
  NoteHeld(status);
  return h;
}

void Win32Platform::HoldTop() {
  rootHeld_[kTopRoot] = rootHeld_[kInstallRoot] && roots_[kTopRoot] &&
                        roots_[kTopRoot]->HoldRoot(installDir_, /*asSpelled=*/false) == HeldStatus::kOk;
}

bool Win32Platform::HoldInstallDir(const char* dir) {
  if (!roots_[kInstallRoot]) {
    error_ = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  if (!From936(dir, installDir_, kHeldChars)) {
    error_ = ERROR_INVALID_NAME;
    return false;
  }
  // The levels that exist are checked now, before anything is made; the
  // rest is made by CreateDir, each level checked and held as it comes.
  const HeldStatus s = roots_[kInstallRoot]->HoldRoot(installDir_, /*asSpelled=*/true);
  rootHeld_[kInstallRoot] = s == HeldStatus::kOk;
  HoldTop();
  // Only a link on the way is refused here; a level that cannot be opened
  // (a file in the way, a missing drive) is for CreateDir to report.
  return s != HeldStatus::kRedirected || NoteHeld(s);
}

bool Win32Platform::Note(bool ok) {
  if (!ok) error_ = GetLastError();
  return ok;
}

// The package's code page, whatever the system's is.
LeadByteTest Win32Platform::LeadBytes() const { return IsLeadByte936; }

bool Win32Platform::CreateDir(const char* path) {
  wchar_t wide[kHeldChars];
  if (!From936(path, wide, kHeldChars)) {
    error_ = ERROR_INVALID_NAME;
    return false;
  }
  const char16_t* w = reinterpret_cast<const char16_t*>(wide);
  // The installation directory and the levels above it: made from the
  // drive down, each checked and held (the last one made becomes the root).
  const char16_t* dir = reinterpret_cast<const char16_t*>(installDir_);
  const bool dirHeld = rootHeld_[kInstallRoot] && SameSpelledPath(reinterpret_cast<const char16_t*>(roots_[kInstallRoot]->Root()), dir);
  if (installDir_[0] && !dirHeld && (SameSpelledPath(w, dir) || IsBelowRoot(dir, w))) {
    const HeldStatus s = roots_[kInstallRoot]->HoldRoot(wide, /*asSpelled=*/true, /*create=*/true);
    rootHeld_[kInstallRoot] = s == HeldStatus::kOk;
    if (s == HeldStatus::kOk && !SameSpelledPath(w, reinterpret_cast<const char16_t*>(installDir_)))
      rootHeld_[kInstallRoot] = false;  // a level above: nothing is written there
    HoldTop();
    return NoteHeld(s);
  }
  // The levels above a held root are not written: there, or not used.
  for (int i = 0; i < kRoots; ++i) {
    const char16_t* root = reinterpret_cast<const char16_t*>(roots_[i] ? roots_[i]->Root() : L"");
    if (rootHeld_[i] && (SameSpelledPath(w, root) || IsBelowRoot(root, w))) {
      if (GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES) return true;
      error_ = GetLastError();
      return false;
    }
  }
  HeldPath* held = Reach(path, /*create=*/true);
  if (!held) return false;
  bool isFolder, isLink;
  HeldStatus s = held->Look(&isFolder, &isLink);
  if (s == HeldStatus::kMissing) {
    if (!CreateDirectoryW(wide, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return Note(false);
    s = held->Look(&isFolder, &isLink);
  }
  if (s == HeldStatus::kOk && !isFolder) {
    error_ = ERROR_ALREADY_EXISTS;  // a file of that name
    return false;
  }
  return NoteHeld(s);
}

OutputFile* Win32Platform::CreateOutputFile(const char* path) {
  if (!file_) {
    error_ = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  file_->Close();
  HANDLE h = OpenHeld(path, HeldWrite::kReplace);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  file_->Adopt(h, path);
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
  HANDLE h = file_ ? file_->TakeFinished(path) : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) h = OpenHeld(path, HeldWrite::kExisting);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = Note(SetFileTime(h, use[0], use[1], use[2]) != FALSE);
  CloseHandle(h);
  return ok;
}

const char* Win32Platform::RegisterProduct(const SetupPackage& pkg, const char* installDir, char* entry,
                                           size_t capacity, bool* made) {
  const char* why = nullptr;
  return RegisterInstallation(pkg, installDir, productId, entry, capacity, made, &why) ? nullptr : why;
}

bool Win32Platform::WriteProfileValue(const char* path, const char* section, const char* key, const char* value) {
  wchar_t wideSection[kPathCapacity], wideKey[kPathCapacity], wideValue[kPathCapacity];
  if (!From936(section, wideSection, kPathCapacity) || !From936(key, wideKey, kPathCapacity) ||
      !From936(value, wideValue, kPathCapacity)) {
    error_ = ERROR_INVALID_NAME;
    return false;
  }
  // Checked and held open (made empty when missing) from before it is read
  // until it is written again through the same handle: nothing can take its
  // name meanwhile. The system's profile writer edits a copy of it
  // (engine/win32/ProfileCopy.h), so that its code page is not the system's.
  HANDLE h = OpenHeld(path, HeldWrite::kRewrite);
  if (h == INVALID_HANDLE_VALUE) return false;
  uint32_t size = 0, newSize = 0;
  uint8_t* old = ReadOpenFile(h, kSettingsLimit, &size, &error_);
  uint8_t* now = nullptr;
  ProfileCopy copy;
  bool ok = old && copy.Make(old, size, &error_) &&
            Note(WritePrivateProfileStringW(wideSection, wideKey, wideValue, copy.Path()) != FALSE) &&
            (now = copy.Result(&newSize, &error_)) != nullptr;
  // A value set to what the file holds leaves it as it was.
  if (ok && (newSize != size || std::memcmp(old, now, size) != 0)) {
    LARGE_INTEGER zero = {};
    DWORD put = 0;
    ok = Note(SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) != FALSE) &&
         Note(WriteFile(h, now, newSize, &put, nullptr) != FALSE) && Note(SetEndOfFile(h) != FALSE);
    if (ok && put != newSize) {
      error_ = ERROR_WRITE_FAULT;
      ok = false;
    }
  }
  delete[] old;
  delete[] now;
  if (!CloseHandle(h) && ok) ok = Note(false);
  return ok;
}

bool Win32Platform::ProfileSectionExists(const char* path, const char* section) {
  // The system's own list of the file's sections (also the empty ones),
  // read from the same copy its writer edits, compared as it compares them:
  // without case. Unknown is taken as there: such a section is then kept
  // at uninstall.
  wchar_t wideSection[kPathCapacity];
  HeldPath* held = From936(section, wideSection, kPathCapacity) ? Reach(path, /*create=*/false) : nullptr;
  if (!held) return true;
  HeldStatus status;
  HANDLE h = held->OpenForReading(&status);
  if (h == INVALID_HANDLE_VALUE) return status != HeldStatus::kMissing;
  uint32_t size = 0;
  uint8_t* bytes = ReadOpenFile(h, kSettingsLimit, &size, &error_);
  CloseHandle(h);
  ProfileCopy copy;
  // On the heap: a static buffer lands in the program file's data (64 KB of
  // zeros the setup program has no room for).
  constexpr DWORD kCapacity = 32768;
  wchar_t* names = bytes && copy.Make(bytes, size, &error_)
                       ? static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, kCapacity * sizeof(wchar_t)))
                       : nullptr;
  delete[] bytes;
  if (!names) return true;
  const DWORD n = GetPrivateProfileSectionNamesW(names, kCapacity, copy.Path());
  bool found = false;
  for (DWORD at = 0; at < n && names[at] && !found;) {
    found = lstrcmpiW(names + at, wideSection) == 0;
    at += static_cast<DWORD>(lstrlenW(names + at)) + 1;
  }
  HeapFree(GetProcessHeap(), 0, names);
  return found;
}

const char* Win32Platform::ProgramGroupRefusal(const char* folder) {
  // The uninstaller's own rule for the group, with this machine's folders.
  wchar_t raw[kSystemFolderChars], canonical[kSystemFolderChars];
  if (!From936(folder, raw, kSystemFolderChars) || !Canonical(raw, canonical))
    return nullptr;  // the steps that follow report what is wrong with such a path
  const PathVerdict verdict =
      CheckProgramGroup(reinterpret_cast<const char16_t*>(canonical), SystemFolders());
  if (verdict == PathVerdict::kOk) return nullptr;
  return "a folder of the system's own (such as Startup) or one holding one: the uninstaller would not remove it";
}

bool Win32Platform::GetSpecialFolderPath(char* buffer, int csidl) {
  bool unwritable = false;
  if (!setupkit::GetSpecialFolderPath(buffer, csidl, &unwritable)) {
    error_ = unwritable ? kNot936Error : ERROR_PATH_NOT_FOUND;
    return false;
  }
  // Links go below it: held from now on, reached as the shell says (it may
  // itself be a link to the user's real folder).
  const int which = csidl == CSIDL_PROGRAMS_CODE ? kProgramsRoot : csidl == CSIDL_DESKTOP_CODE ? kDesktopRoot : -1;
  wchar_t wide[kHeldChars];
  if (which >= 0 && roots_[which] && !rootHeld_[which] && From936(buffer, wide, kHeldChars))
    rootHeld_[which] = roots_[which]->HoldRoot(wide, /*asSpelled=*/false) == HeldStatus::kOk;
  return true;
}

int32_t Win32Platform::CreateShortcut(const char* linkPath, const char* targetPath, const char* iconPath,
                                      bool* saved) {
  if (saved) *saved = false;
  // The link's folder is held from the shell folder down; a link file that
  // is there already must be one where its path says.
  HeldPath* held = Reach(linkPath, /*create=*/false);
  bool isFolder = false, isLink = false;
  const HeldStatus s = held ? held->Look(&isFolder, &isLink) : HeldStatus::kFailed;
  if (!held || (s != HeldStatus::kOk && s != HeldStatus::kMissing) || isFolder) {
    if (held) NoteHeld(s == HeldStatus::kOk ? HeldStatus::kRedirected : s);
    return 0;
  }
  wchar_t link[kHeldChars], target[kHeldChars], icon[kHeldChars], dir[kHeldChars];
  char workDir[kPathCapacity];
  const bool hasDir = ShortcutWorkingDirectory(workDir, sizeof workDir, targetPath, IsLeadByte936);
  if (!From936(linkPath, link, kHeldChars) || !From936(targetPath, target, kHeldChars) ||
      !From936(iconPath, icon, kHeldChars) || (hasDir && !From936(workDir, dir, kHeldChars))) {
    error_ = ERROR_INVALID_NAME;
    return 0;
  }
  const int32_t made = setupkit::CreateShortcut(link, target, hasDir ? dir : nullptr, icon, saved);
  if (!made || (saved && !*saved)) error_ = made ? ERROR_WRITE_FAULT : ERROR_NOT_SUPPORTED;
  return made;
}

bool Win32Platform::CopyFileTo(const char* from, const char* to) {
  // Read from no link, write through none: both ends are reached from the
  // installation directory and checked; a link or hard link at the
  // destination is replaced by the copy.
  HeldPath* held = Reach(from, /*create=*/false);
  if (!held) return false;
  HeldStatus status;
  HANDLE in = held->OpenForReading(&status);
  if (!NoteHeld(status)) return false;
  FILETIME written = {};
  const bool timed = GetFileTime(in, nullptr, nullptr, &written) != FALSE;
  // The source stays open (and its folders held by its handle's share
  // mode) while the destination's folders are reached.
  HANDLE out = OpenHeld(to, HeldWrite::kReplace);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return false;
  }
  constexpr DWORD kChunk = 64 * 1024;
  char* buffer = new (std::nothrow) char[kChunk];
  bool ok = buffer != nullptr;
  if (!ok) error_ = ERROR_NOT_ENOUGH_MEMORY;
  while (ok) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in, buffer, kChunk, &got, nullptr)) {
      ok = Note(false);
      break;
    }
    if (got == 0) break;
    if (!WriteFile(out, buffer, got, &put, nullptr) || put != got) {
      ok = Note(false);
      break;
    }
  }
  delete[] buffer;
  if (ok && timed) SetFileTime(out, nullptr, nullptr, &written);
  CloseHandle(in);
  if (!CloseHandle(out) && ok) ok = Note(false);
  return ok;
}

PathKind Win32Platform::Classify(const char* path) {
  // A path that is no code page 936 text names nothing the engine made.
  wchar_t wide[kHeldChars];
  if (!From936(path, wide, kHeldChars)) return PathKind::kMissing;
  switch (Inspect(wide)) {
    case Entry::kMissing: return PathKind::kMissing;
    case Entry::kDirectory: return PathKind::kDirectory;
    case Entry::kLink:
    case Entry::kHiddenLink: return PathKind::kLink;
    case Entry::kFile:
    case Entry::kHardLinked: return PathKind::kFile;
    case Entry::kUnknown: break;
  }
  const DWORD attr = GetFileAttributesW(wide);
  if (attr == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::kLink;
  return (attr & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory : PathKind::kFile;
}

DirectorySearch* Win32Platform::FindFiles(const char* dir) {
  char pattern[kSystemPathCapacity];
  wchar_t wide[kHeldChars];
  if (!JoinPath(pattern, sizeof pattern, dir, "*.*")) return nullptr;
  if (!From936(pattern, wide, kHeldChars)) {
    error_ = ERROR_INVALID_NAME;
    return nullptr;
  }
  WIN32_FIND_DATAW data = {};
  HANDLE h = FindFirstFileW(wide, &data);
  if (!Note(h != INVALID_HANDLE_VALUE)) return nullptr;
  Search* search = new (std::nothrow) Search(h, data);
  if (!search) FindClose(h);
  return search;
}

// Deleting goes through nothing either: the entry is opened without
// following a link, checked, and deleted through that handle; where the
// system would follow a link, the entry is left and the refusal reported.
bool Win32Platform::RemoveFile(const char* path) {
  HeldPath* held = Reach(path, /*create=*/false);
  if (!held) return false;
  bool isFolder, isLink;
  HeldStatus s = held->Look(&isFolder, &isLink);
  if (s == HeldStatus::kOk && isFolder) {
    error_ = ERROR_ACCESS_DENIED;
    return false;
  }
  if (s == HeldStatus::kOk || isLink) s = held->Delete(/*folder=*/false);
  return NoteHeld(s);
}

bool Win32Platform::RemoveDir(const char* path) {
  // The folder may be held as the parent of entries reached before.
  for (HeldPath* root : roots_)
    if (root) root->ReleaseBelowRoot();
  HeldPath* held = Reach(path, /*create=*/false);
  if (!held) return false;
  const HeldStatus s = held->Delete(/*folder=*/true);
  if (s == HeldStatus::kFailed && GetLastError() == kStillThereError) SetLastError(ERROR_DIR_NOT_EMPTY);
  return NoteHeld(s);
}

bool Win32Platform::RemoveLink(const char* path) {
  HeldPath* held = Reach(path, /*create=*/false);
  if (!held) return false;
  bool isFolder, isLink;
  const HeldStatus s = held->Look(&isFolder, &isLink);
  if (!isLink) {
    error_ = s == HeldStatus::kRedirected ? kHiddenLinkError : kNotALinkError;
    return false;
  }
  return NoteHeld(held->Delete(/*folder=*/false));
}

void* Win32Platform::AllocateWork(size_t size) {
  void* block = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  Note(block != nullptr);
  return block;
}

void Win32Platform::ReleaseWork(void* block, size_t) {
  if (block) ::VirtualFree(block, 0, MEM_RELEASE);
}

DWORD WINAPI Win32Platform::ThreadWorker::Main(void* self) {
  ThreadWorker& w = *static_cast<ThreadWorker*>(self);
  w.fn(w.context, &w);
  return 0;
}

InstallPlatform::Worker* Win32Platform::StartWorker(WorkerMain fn, void* context,
                                                    const int32_t initial[kWorkerSignals]) {
  ThreadWorker* free = nullptr;
  for (ThreadWorker& w : workers_)
    if (!w.thread) free = &w;
  if (!free) return nullptr;
  ThreadWorker& w = *free;
  w.fn = fn;
  w.context = context;
  bool made = true;
  for (int i = 0; i < kWorkerSignals; ++i) {
    w.signals[i] = ::CreateSemaphoreW(nullptr, initial[i], 0x7FFFFFFF, nullptr);
    made = made && w.signals[i];
  }
  if (made) w.thread = ::CreateThread(nullptr, 64 * 1024, &ThreadWorker::Main, &w, 0, nullptr);
  if (w.thread) return &w;
  for (HANDLE& h : w.signals) {
    if (h) ::CloseHandle(h);
    h = nullptr;
  }
  return nullptr;
}

void Win32Platform::StopWorker(Worker* worker) {
  for (ThreadWorker& w : workers_) {
    if (worker != &w || !w.thread) continue;
    ::WaitForSingleObject(w.thread, INFINITE);
    ::CloseHandle(w.thread);
    w.thread = nullptr;
    for (HANDLE& h : w.signals) {
      ::CloseHandle(h);
      h = nullptr;
    }
  }
}

bool Win32Platform::AppendToFile(const char* path, const void* data, uint32_t size) {
  // The file is opened as it stands, never through a link at its name.
  HANDLE h = OpenHeld(path, HeldWrite::kAppend);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = WriteFile(h, data, size, &put, nullptr) && put == size;
  if (!ok) error_ = GetLastError();
  const bool closed = CloseHandle(h) != FALSE;
  return ok && Note(closed);
}

uint8_t* Win32Platform::ReadWhole(const char* path, uint32_t limit, uint32_t* size) {
  HeldPath* held = Reach(path, /*create=*/false);
  if (!held) return nullptr;
  HeldStatus status;
  HANDLE h = held->OpenForReading(&status);
  if (!NoteHeld(status)) return nullptr;
  uint8_t* data = ReadOpenFile(h, limit, size, &error_);
  CloseHandle(h);
  return data;
}

FailureKind Win32Platform::LastFailureKind() const {
  const DWORD code = error_;
  return code == kHiddenLinkError || code == kRedirectedError || code == kOutsideRootError ||
                 code == kNotALinkError || code == kNot936Error || code == kSettingsNot936Error
             ? FailureKind::kRefused
             : FailureKind::kSystem;
}

const char* Win32Platform::LastFailure() const {
  const DWORD code = error_;
  if (code == kHiddenLinkError)
    return "a symbolic link the system would follow; left alone";
  if (code == kNotALinkError) return "not the link or folder it was taken for; left alone";
  if (code == kRedirectedError) return "not where its path says (a link leads elsewhere); left alone";
  if (code == kOutsideRootError) return "outside the installation directory and the shell folders";
  if (code == kStillThereError) return "the system said it was deleted, but it is still there";
  if (code == kNot936Error)
    return "its path has characters that code page 936 cannot write";
  if (code == kSettingsNot936Error) return "not code page 936 text: left as it was";
  char text[80] = {};
  if (SystemErrorText(code, text, sizeof text, /*dropFinalDot=*/true) > 0)
    std::snprintf(failure_, sizeof failure_, "%s (error %lu)", text, static_cast<unsigned long>(code));
  else
    std::snprintf(failure_, sizeof failure_, "error %lu", static_cast<unsigned long>(code));
  return failure_;
}

}  // namespace setupkit
