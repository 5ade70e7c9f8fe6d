#include "sys/win32/HeldPath.h"

#include "rules/HeldPathRules.h"

namespace setupkit {

namespace {

const char16_t* U(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }
char16_t* U(wchar_t* s) { return reinterpret_cast<char16_t*>(s); }

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Vista and later; looked up so that the programs still start on older
// systems (which have no symbolic links to files, and junctions show as
// reparse points there).
using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
using SetInfoFn = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
constexpr int kFileBasicInfo = 0;
constexpr int kFileRenameInfo = 3;
constexpr int kFileDispositionInfo = 4;
struct DispositionInfo {
  BOOLEAN deleteFile;
};
struct RenameInfo {
  BOOLEAN replaceIfExists;
  HANDLE rootDirectory;
  DWORD fileNameLength;  // bytes, without the terminator
  wchar_t fileName[kHeldChars];
};
struct BasicInfo {
  LARGE_INTEGER created, accessed, written, changed;  // zero: left as they are
  DWORD attributes;
};

FARPROC Kernel32(const char* name) { return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name); }

SetInfoFn SetInfo() {
  static const SetInfoFn fn = reinterpret_cast<SetInfoFn>(reinterpret_cast<void*>(Kernel32("SetFileInformationByHandle")));
  return fn;
}

bool IsGone(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

// The handle names `expected`; true also when the system cannot tell.
bool NamesExpected(HANDLE h, const wchar_t* expected) {
  wchar_t final[kHeldChars + 16];
  if (!HandleFinalPath(h, final, kHeldChars + 16)) return true;
  return SameSpelledPath(U(final), U(expected));
}

// Closes h and leaves the last error at `error`.
void CloseKeeping(HANDLE h, DWORD error) {
  CloseHandle(h);
  SetLastError(error);
}

// Deletes what h names (opened with DELETE access).
bool DeleteThrough(HANDLE h, const wchar_t* path, bool folder) {
  if (SetInfo()) {
    DispositionInfo d;
    d.deleteFile = TRUE;
    return SetInfo()(h, kFileDispositionInfo, &d, sizeof d) != FALSE;
  }
  // Before Vista: by name, the folders above held and the entry checked.
  return folder ? RemoveDirectoryW(path) != FALSE : DeleteFileW(path) != FALSE;
}

// Whether the folder at path has any entry.
bool HasEntries(const wchar_t* path) {
  wchar_t pattern[kHeldChars + 4];
  lstrcpynW(pattern, path, kHeldChars);
  lstrcatW(pattern, L"\\*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  do {
    const wchar_t* n = found.cFileName;
    any = !(n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)));
  } while (!any && FindNextFileW(search, &found));
  FindClose(search);
  return any;
}

// Where the walk from a drive or share starts: the length of "C:\" or of
// "\\server\share"; 0 when path is neither.
int TopLength(const wchar_t* path) {
  if (((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') && path[1] == L':' && IsSeparator(path[2])) return 3;
  if (!IsSeparator(path[0]) || !IsSeparator(path[1]) || path[2] == L'?' || path[2] == L'.') return 0;
  int i = 2, parts = 0;
  while (path[i] && parts < 2) {
    if (IsSeparator(path[i])) {
      ++parts;
      if (parts == 2) break;
    }
    ++i;
  }
  return i > 2 ? i : 0;
}

// What a way of writing asks of the entry: its access and what it shares.
void WriteAccess(HeldWrite mode, DWORD* access, DWORD* share) {
  *access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  *share = FILE_SHARE_READ;
  if (mode == HeldWrite::kReplace) *access |= GENERIC_WRITE | DELETE;
  if (mode == HeldWrite::kAppend) *access |= FILE_APPEND_DATA;
  if (mode == HeldWrite::kRewrite) *access |= GENERIC_READ | GENERIC_WRITE;
  if (mode == HeldWrite::kExisting) {
    *access |= FILE_WRITE_ATTRIBUTES;
    *share |= FILE_SHARE_WRITE;
  }
}

// The entry at path opened as it is (a link as the link), or, where nothing
// stands and the mode may make one, made (*made). On failure the status says
// kMissing (nothing there for kExisting) or kRedirected (something appeared
// in its place); otherwise it is left as it was.
HANDLE OpenOrMake(const wchar_t* path, HeldWrite mode, DWORD access, DWORD share, bool* made, HeldStatus* status) {
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  *made = false;
  if (h != INVALID_HANDLE_VALUE) return h;
  if (!IsGone(GetLastError())) return INVALID_HANDLE_VALUE;
  if (mode == HeldWrite::kExisting) {
    *status = HeldStatus::kMissing;
    return INVALID_HANDLE_VALUE;
  }
  // A new file only where nothing stands: a link that points nowhere
  // (which some systems would follow to make its target) makes this fail.
  h = CreateFileW(path, access, share, nullptr, CREATE_NEW, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) {
      SetLastError(kRedirectedError);
      *status = HeldStatus::kRedirected;
    }
    return INVALID_HANDLE_VALUE;
  }
  *made = true;
  return h;
}

// The first n units of a and b are the same.
bool CompareStringOrdinalPrefix(const wchar_t* a, const wchar_t* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i] || !a[i]) return false;
  return true;
}

}  // namespace

bool HandleFinalPath(HANDLE h, wchar_t* out, DWORD capacity) {
  static const FinalPathFn fn =
      reinterpret_cast<FinalPathFn>(reinterpret_cast<void*>(Kernel32("GetFinalPathNameByHandleW")));
  if (!fn) return false;
  const DWORD n = fn(h, out, capacity, 0);
  return n > 0 && n < capacity;
}

void HeldPath::Release() {
  for (int i = 0; i < count_; ++i) CloseHandle(held_[i]);
  count_ = rootCount_ = 0;
  heldLength_ = -1;
  name_ = nullptr;
}

void HeldPath::ReleaseBelowRoot() {
  while (count_ > rootCount_) CloseHandle(held_[--count_]);
  lstrcpyW(final_, rootFinal_);
  name_ = nullptr;
  heldLength_ = -1;
}

HeldStatus HeldPath::Hold(const wchar_t* path, const wchar_t* expected, bool create) {
  if (count_ > kHeldDepth) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return HeldStatus::kFailed;
  }
  const DWORD kAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;  // never FILE_SHARE_DELETE: it stays where it is
  const DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(path, kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (!IsGone(GetLastError())) return HeldStatus::kFailed;
    if (!create) return HeldStatus::kMissing;
    if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return HeldStatus::kFailed;
    h = CreateFileW(path, kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return IsGone(GetLastError()) ? HeldStatus::kRedirected : HeldStatus::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    CloseKeeping(h, GetLastError());
    return HeldStatus::kFailed;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    CloseKeeping(h, kRedirectedError);
    return HeldStatus::kRedirected;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseKeeping(h, ERROR_DIRECTORY);
    return HeldStatus::kFailed;
  }
  wchar_t final[kHeldChars + 16];
  if (HandleFinalPath(h, final, kHeldChars + 16)) {
    if (expected && !SameSpelledPath(U(final), U(expected))) {
      CloseKeeping(h, kRedirectedError);
      return HeldStatus::kRedirected;
    }
    lstrcpynW(final_, final, kHeldChars);
  } else {
    lstrcpynW(final_, expected ? expected : path, kHeldChars);
  }
  held_[count_++] = h;
  return HeldStatus::kOk;
}

HeldStatus HeldPath::HoldRoot(const wchar_t* root, bool asSpelled, bool create) {
  Release();
  if (lstrlenW(root) >= kHeldChars - 1) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return HeldStatus::kFailed;
  }
  lstrcpyW(root_, root);
  if (!asSpelled) {
    // A system folder may itself be reached through links; what lies below
    // it is compared with the path the system reports for it.
    HANDLE h = CreateFileW(root_, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return IsGone(GetLastError()) ? HeldStatus::kMissing : HeldStatus::kFailed;
    if (!HandleFinalPath(h, final_, kHeldChars)) lstrcpynW(final_, root_, kHeldChars);
    held_[count_++] = h;
    rootCount_ = count_;
    lstrcpyW(rootFinal_, final_);
    return HeldStatus::kOk;
  }
  // From the drive or share down, every level where its path says. The
  // drive or share itself may be mapped elsewhere (subst, a network drive):
  // the path the system reports for it is the reference below it.
  wchar_t path[kHeldChars];
  lstrcpyW(path, root_);
  const int top = TopLength(path);
  if (top == 0) {
    SetLastError(ERROR_BAD_PATHNAME);
    return HeldStatus::kFailed;
  }
  int end = top;
  wchar_t keep = path[end];
  path[end] = 0;
  HeldStatus s = Hold(path, nullptr, false);
  path[end] = keep;
  while (s == HeldStatus::kOk) {
    int start = end;
    while (path[start] && IsSeparator(path[start])) ++start;
    if (!path[start]) break;
    end = start;
    while (path[end] && !IsSeparator(path[end])) ++end;
    keep = path[end];
    path[end] = 0;
    wchar_t expected[kHeldChars];
    if (!JoinFinalPath(U(expected), kHeldChars, U(final_), U(path + start))) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return HeldStatus::kFailed;
    }
    s = Hold(path, expected, create);
    path[end] = keep;
  }
  rootCount_ = count_;
  lstrcpyW(rootFinal_, final_);
  return s;
}

HeldStatus HeldPath::HoldParents(const wchar_t* path, bool create) {
  if (!IsBelowRoot(U(path), U(root_)) || lstrlenW(path) >= kHeldChars) {
    name_ = nullptr;
    SetLastError(kOutsideRootError);
    return HeldStatus::kRedirected;
  }
  // The next entry in the folder already held (files are written folder by
  // folder): the held handles still pin every level, nothing to open again.
  int cut = lstrlenW(path);
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  if (name_ && path[cut] && cut - 1 == heldLength_ && !(heldLength_ > 0 && IsSeparator(path[heldLength_ - 1])) &&
      !(create && !heldMade_) && CompareStringOrdinalPrefix(path, path_, heldLength_)) {
    lstrcpyW(path_ + heldLength_, path + heldLength_);
    name_ = path_ + cut;
    return HeldStatus::kOk;
  }
  // The folders of a previous entry are let go; the root's levels stay.
  while (count_ > rootCount_) CloseHandle(held_[--count_]);
  lstrcpyW(final_, rootFinal_);
  name_ = nullptr;
  heldLength_ = -1;
  lstrcpyW(path_, path);
  int at = lstrlenW(root_);
  while (at > 0 && IsSeparator(root_[at - 1])) --at;
  ++at;  // past the separator after the root
  for (;;) {
    int end = at;
    while (path_[end] && !IsSeparator(path_[end])) ++end;
    const wchar_t* part = path_ + at;
    const int n = end - at;
    if (n == 0 && path_[end]) {  // repeated separators read as one
      at = end + 1;
      continue;
    }
    if (n == 0 || (part[0] == L'.' && (n == 1 || (n == 2 && part[1] == L'.')))) {
      SetLastError(ERROR_INVALID_NAME);  // an empty, "." or ".." level names another folder
      return HeldStatus::kFailed;
    }
    if (!path_[end]) {
      name_ = part;
      heldLength_ = at - 1;
      heldMade_ = create;
      return HeldStatus::kOk;
    }
    path_[end] = 0;
    wchar_t expected[kHeldChars];
    const bool fits = JoinFinalPath(U(expected), kHeldChars, U(final_), U(part));
    const HeldStatus s = fits ? Hold(path_, expected, create) : HeldStatus::kFailed;
    if (!fits) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    path_[end] = L'\\';
    if (s != HeldStatus::kOk) return s;
    at = end + 1;
  }
}

bool HeldPath::ExpectedLeaf(wchar_t* out) const {
  return name_ && JoinFinalPath(U(out), kHeldChars, U(final_), U(name_));
}

HANDLE HeldPath::OpenForWriting(HeldWrite mode, HeldStatus* status) {
  *status = HeldStatus::kFailed;
  wchar_t expected[kHeldChars];
  if (!ExpectedLeaf(expected)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  DWORD access, share;
  WriteAccess(mode, &access, &share);
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool made = false;
    HANDLE h = OpenOrMake(path_, mode, access, share, &made, status);
    if (h == INVALID_HANDLE_VALUE) return h;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
      CloseKeeping(h, GetLastError());
      return INVALID_HANDLE_VALUE;
    }
    const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A file this call made (CREATE_NEW follows no link) in a held folder
    // is where its path says.
    if (!link && !made && !NamesExpected(h, expected)) {
      CloseKeeping(h, kRedirectedError);
      *status = HeldStatus::kRedirected;
      return INVALID_HANDLE_VALUE;
    }
    if (!link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      CloseKeeping(h, ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    const bool shared = !made && info.nNumberOfLinks > 1;
    if (link || shared) {
      // A link (seen as such) or a file with further names elsewhere: its
      // content is not ours to change. Replaced: the name goes, through this
      // handle, and a new file is made; otherwise left alone.
      if (mode != HeldWrite::kReplace || attempt > 0 || !DeleteThrough(h, path_, false)) {
        CloseKeeping(h, mode == HeldWrite::kReplace ? GetLastError() : kRedirectedError);
        if (mode != HeldWrite::kReplace) *status = HeldStatus::kRedirected;
        return INVALID_HANDLE_VALUE;
      }
      CloseHandle(h);
      continue;
    }
    if (mode == HeldWrite::kReplace && !made) {
      LARGE_INTEGER zero = {};
      if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
        CloseKeeping(h, GetLastError());
        return INVALID_HANDLE_VALUE;
      }
    }
    *status = HeldStatus::kOk;
    return h;
  }
  SetLastError(kRedirectedError);
  *status = HeldStatus::kRedirected;
  return INVALID_HANDLE_VALUE;
}

HANDLE HeldPath::OpenForReading(HeldStatus* status) {
  *status = HeldStatus::kFailed;
  wchar_t expected[kHeldChars];
  if (!ExpectedLeaf(expected)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = CreateFileW(path_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (IsGone(GetLastError())) *status = HeldStatus::kMissing;
    return INVALID_HANDLE_VALUE;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !NamesExpected(h, expected)) {
    CloseKeeping(h, kRedirectedError);
    *status = HeldStatus::kRedirected;
    return INVALID_HANDLE_VALUE;
  }
  *status = HeldStatus::kOk;
  return h;
}

HeldStatus HeldPath::Look(bool* isFolder, bool* isLink) {
  *isFolder = *isLink = false;
  wchar_t expected[kHeldChars];
  if (!ExpectedLeaf(expected)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return HeldStatus::kFailed;
  }
  HANDLE h = CreateFileW(path_, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return IsGone(GetLastError()) ? HeldStatus::kMissing : HeldStatus::kFailed;
  BY_HANDLE_FILE_INFORMATION info;
  HeldStatus s = HeldStatus::kOk;
  if (!GetFileInformationByHandle(h, &info)) {
    s = HeldStatus::kFailed;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    *isLink = true;
    s = HeldStatus::kRedirected;
  } else if (!NamesExpected(h, expected)) {
    s = HeldStatus::kRedirected;
  } else {
    *isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  CloseKeeping(h, s == HeldStatus::kRedirected ? kRedirectedError : GetLastError());
  return s;
}

HeldStatus HeldPath::ReplaceWith(const wchar_t* name) {
  wchar_t expected[kHeldChars], from[kHeldChars], fromFinal[kHeldChars];
  const int folderChars = name_ ? static_cast<int>(name_ - path_) : 0;
  if (!ExpectedLeaf(expected) || folderChars + lstrlenW(name) >= kHeldChars ||
      !JoinFinalPath(U(fromFinal), kHeldChars, U(final_), U(name))) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return HeldStatus::kFailed;
  }
  lstrcpynW(from, path_, folderChars + 1);
  lstrcpyW(from + folderChars, name);
  bool isFolder, isLink;
  const HeldStatus there = Look(&isFolder, &isLink);
  if (there == HeldStatus::kFailed || (there == HeldStatus::kRedirected && !isLink)) return there;
  if (there == HeldStatus::kOk && isFolder) {
    SetLastError(ERROR_ACCESS_DENIED);
    return HeldStatus::kFailed;
  }
  HANDLE h = CreateFileW(from, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return IsGone(GetLastError()) ? HeldStatus::kMissing : HeldStatus::kFailed;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    CloseKeeping(h, GetLastError());
    return HeldStatus::kFailed;
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      info.nNumberOfLinks != 1 || !NamesExpected(h, fromFinal)) {
    CloseKeeping(h, kRedirectedError);
    return HeldStatus::kRedirected;
  }
  bool ok;
  if (SetInfo()) {
    static RenameInfo rename;  // 2 KB: not on the uninstaller's small stack
    rename.replaceIfExists = TRUE;
    rename.rootDirectory = nullptr;
    rename.fileNameLength = static_cast<DWORD>(lstrlenW(path_)) * sizeof(wchar_t);
    lstrcpynW(rename.fileName, path_, kHeldChars);
    ok = SetInfo()(h, kFileRenameInfo, &rename, sizeof rename) != FALSE;
    CloseKeeping(h, ok ? ERROR_SUCCESS : GetLastError());
  } else {
    // Before Vista: by name, the folders above held and both entries checked.
    CloseHandle(h);
    ok = MoveFileExW(from, path_, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  }
  return ok ? HeldStatus::kOk : HeldStatus::kFailed;
}

HANDLE HeldPath::OpenForDeleting(bool folder, HeldStatus* status, DWORD* attributes) {
  *status = HeldStatus::kFailed;
  wchar_t expected[kHeldChars];
  if (!ExpectedLeaf(expected)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(path_, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                         flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileW(path_, DELETE | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (IsGone(GetLastError())) *status = HeldStatus::kMissing;
    return INVALID_HANDLE_VALUE;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    CloseKeeping(h, GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool isFolder = !link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  if (link ? folder : !NamesExpected(h, expected)) {
    // What was opened is somewhere else than the path says (or a link where a
    // real folder was expected): nothing there is deleted.
    CloseKeeping(h, kRedirectedError);
    *status = HeldStatus::kRedirected;
    return INVALID_HANDLE_VALUE;
  }
  if (isFolder != folder && !link) {
    CloseKeeping(h, folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  *attributes = info.dwFileAttributes;
  *status = HeldStatus::kOk;
  return h;
}

HeldStatus HeldPath::Delete(bool folder) {
  HeldStatus status;
  DWORD attributes = 0;
  HANDLE h = OpenForDeleting(folder, &status, &attributes);
  if (h == INVALID_HANDLE_VALUE) return status;
  const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  bool ok = DeleteThrough(h, path_, folder);
  if (!ok && !folder && (attributes & FILE_ATTRIBUTE_READONLY) && SetInfo()) {
    BasicInfo basic = {};
    basic.attributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    if (SetInfo()(h, kFileBasicInfo, &basic, sizeof basic)) ok = DeleteThrough(h, path_, folder);
  }
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) {
    SetLastError(error);
    return IsGone(error) ? HeldStatus::kMissing : HeldStatus::kFailed;
  }
  // Some systems delete on close and drop the error of the deletion itself:
  // an entry that is still there was not deleted. One whose deletion waits
  // for another program to close it cannot be opened any more: gone.
  if (GetFileAttributesW(path_) == INVALID_FILE_ATTRIBUTES) return HeldStatus::kOk;
  SetLastError(isFolder && HasEntries(path_) ? ERROR_DIR_NOT_EMPTY : kStillThereError);
  return HeldStatus::kFailed;
}

HeldStatus HeldPath::CanDelete(bool folder) {
  HeldStatus status;
  DWORD attributes = 0;
  HANDLE h = OpenForDeleting(folder, &status, &attributes);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return status;
}

HeldStatus HeldDelete(const wchar_t* root, const wchar_t* path, bool folder) {
  HeldPath held;
  HeldStatus s = held.HoldRoot(root, false);
  if (s == HeldStatus::kOk) s = held.HoldParents(path, false);
  if (s == HeldStatus::kOk) s = held.Delete(folder);
  return s;
}

HeldStatus HeldCanDelete(const wchar_t* root, const wchar_t* path, bool folder) {
  HeldPath held;
  HeldStatus s = held.HoldRoot(root, false);
  if (s == HeldStatus::kOk) s = held.HoldParents(path, false);
  if (s == HeldStatus::kOk) s = held.CanDelete(folder);
  return s;
}

HANDLE HeldOpenForWriting(const wchar_t* root, const wchar_t* path, HeldWrite mode, HeldStatus* status) {
  HeldPath held;
  *status = held.HoldRoot(root, false);
  if (*status == HeldStatus::kOk) *status = held.HoldParents(path, true);
  return *status == HeldStatus::kOk ? held.OpenForWriting(mode, status) : INVALID_HANDLE_VALUE;
}

bool WhereItsPathSays(HANDLE h, const wchar_t* path) {
  wchar_t parent[kHeldChars];
  lstrcpynW(parent, path, kHeldChars);
  int cut = lstrlenW(parent);
  while (cut > 0 && !IsSeparator(parent[cut - 1])) --cut;
  if (cut <= 1) return true;
  const wchar_t* name = path + cut;
  parent[cut - 1] = 0;
  if (cut - 1 == 2 && parent[1] == L':') lstrcatW(parent, L"\\");  // "C:" alone is the current folder there
  HANDLE ph = CreateFileW(parent, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (ph == INVALID_HANDLE_VALUE) return true;
  wchar_t folder[kHeldChars + 16], expected[kHeldChars + 16];
  const bool known = HandleFinalPath(ph, folder, kHeldChars + 16);
  CloseHandle(ph);
  if (!known || !JoinFinalPath(U(expected), kHeldChars + 16, U(folder), U(name))) return true;
  return NamesExpected(h, expected);
}

bool LeadsThroughLink(const wchar_t* dir) {
  HeldPath held;
  return held.HoldRoot(dir, true, false) == HeldStatus::kRedirected;
}

}  // namespace setupkit
