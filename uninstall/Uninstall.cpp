// The uninstaller "卸载.exe". An installation writes it into the installation
// directory followed by a trailer (uninstall/Trailer.h) naming the product,
// the links on the desktop and in the Start menu, and the program group.
//
// Run without arguments it reads its trailer, asks for confirmation, copies
// itself into the temporary folder and starts the copy with
//     /finish HANDLE "ORIGINAL PATH"
// where HANDLE is an inherited handle to the first process. A running program
// cannot delete its own file, so the copy waits for the first process to end,
// deletes the links, the program group when empty and the installation
// directory with the original file, and reports the outcome. The copy asks
// for its own deletion at the next restart, which Windows grants only to
// administrators; otherwise it stays in the temporary folder.
//
// Texts are Simplified Chinese in code page 936 (this file is compiled with
// that execution character set) and are shown through the wide API, so they
// read correctly whatever the system's ANSI code page. Paths are handled as
// UTF-16; the trailer's strings are in the ANSI code page the installer used.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <type_traits>

#include "engine/RecordFormat.h"
#include "uninstall/PathRules.h"
#include "uninstall/SystemFolders.h"
#include "uninstall/Trailer.h"

namespace {

using setupkit::KnownFolders;
using setupkit::PathVerdict;
using setupkit::RecordStatus;
using setupkit::RecordTag;
using setupkit::TrailerStatus;
using setupkit::TrailerFields;

// ---- Texts (code page 936) ----------------------------------------------

const char kTitle[] = "卸载";
const char kTitleConfirmPrefix[] = "卸载 ";
const char kTitleDone[] = "卸载完成";
const char kTitlePartial[] = "卸载未完成";
const char kNothingDeleted[] = "\n\n没有删除任何文件。";
const char kCannotRead[] = "无法读取卸载程序文件：\n";
const char kDamaged[] = "卸载信息缺失或已损坏，无法确定要删除的内容。";
const char kUnsafeDir[] =
    "卸载程序所在的文件夹是驱动器的根目录、系统文件夹或用户文件夹，不能删除：\n";
const char kConfirm1[] = "确实要从计算机中删除 ";
const char kConfirm2[] = " 吗？\n\n将删除安装目录及其中的全部文件：\n";
const char kConfirm3[] = "\n\n以及该程序在桌面和“开始”菜单中的快捷方式。";
const char kCannotStart[] = "无法在临时文件夹中运行卸载程序的副本，卸载没有开始。";
const char kBadCall[] = "卸载程序的启动参数无效。";
const char kDone[] = " 已成功地从计算机中删除。";
const char kPartial[] = " 已卸载，但以下项目未能删除：\n";
const char kRefused[] = "（不在允许删除的位置）";
const char kConfirmRecord2[] = " 吗？\n\n将删除安装程序在以下文件夹中创建的文件和文件夹：\n";
const char kConfirmRecord3[] =
    "\n\n以及该程序在桌面和“开始”菜单中的快捷方式。您自己放入该文件夹的文件将保留。";
const char kConfirmWhole1[] = "没有找到 ";
const char kConfirmWhole2[] =
    " 的安装记录（较早版本的安装程序不写安装记录），无法区分安装程序创建的文件和您自己的文件。\n\n"
    "是否删除整个文件夹及其中的全部文件（包括您自己放入的文件）？\n";
const char kKept[] = "\n\n以下文件或文件夹不是安装程序创建的，已保留：\n";
const char kRecordDamaged[] = "\n\n安装记录已部分损坏：未能读取的项目已保留。";
const char kMore1[] = "\n……另有 ";
const char kMore2[] = " 项";

// ---- Small helpers -------------------------------------------------------

constexpr int kPathChars = 1024;        // one path as handled here
constexpr int kLongChars = 32768;       // an extended-length path while deleting
constexpr DWORD kMaxFile = 64u << 20;   // far above any uninstaller with trailer
constexpr int kMaxDepth = 200;          // folder levels the tree deletion descends
constexpr int kListed = 8;              // paths named in the final message

const char16_t* U(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }
char16_t* U(wchar_t* s) { return reinterpret_cast<char16_t*>(s); }

char16_t FoldUpper(char16_t c) {
  return static_cast<char16_t>(
      reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(c)))));
}

// A message being put together, cut at its capacity.
class Text {
 public:
  Text& Add(const wchar_t* s) {
    while (*s && n_ + 1 < kCapacity) buf_[n_++] = *s++;
    buf_[n_] = 0;
    return *this;
  }
  Text& Add(const char* cp936) { return AddMultiByte(cp936, 936); }
  Text& AddAnsi(const char* s) { return AddMultiByte(s, CP_ACP); }
  Text& AddNumber(int v) {
    wchar_t digits[16];
    wsprintfW(digits, L"%d", v);
    return Add(digits);
  }
  const wchar_t* c_str() const { return buf_; }

 private:
  Text& AddMultiByte(const char* s, UINT codePage) {
    if (n_ + 1 < kCapacity) {
      const int got = MultiByteToWideChar(codePage, 0, s, -1, buf_ + n_, kCapacity - n_);
      if (got > 0) n_ += got - 1;
      buf_[n_] = 0;
    }
    return *this;
  }
  static constexpr int kCapacity = 4096;
  wchar_t buf_[kCapacity] = {};
  int n_ = 0;
};

// /S: no window at all; what a message would say goes to the log (/LOG=).
bool g_silent;
HANDLE g_log = INVALID_HANDLE_VALUE;

// One log line, UTF-8; fields joined with tabs by the caller.
void LogLine(const wchar_t* line) {
  if (g_log == INVALID_HANDLE_VALUE) return;
  static char utf8[3 * 4096 + 8];
  int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8 - 3, nullptr, nullptr);
  if (n <= 0) return;
  --n;  // without the terminator
  utf8[n++] = '\r';
  utf8[n++] = '\n';
  DWORD written;
  WriteFile(g_log, utf8, static_cast<DWORD>(n), &written, nullptr);
}

// The log's totals: steps that went as intended, and those that did not.
int g_okSteps;
int g_failedSteps;

// Set when a deletion reported success and the entry is still there (Wine
// deletes on close and drops the error of the deletion itself).
constexpr DWORD kStillThere = 0x20000001;  // the customer bit: no system code

// The system's words for an error code, with the code.
const wchar_t* SystemReason(DWORD code) {
  static wchar_t text[320];
  if (code == kStillThere) return L"the system said it was deleted, but it is still there";
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 256,
                           nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.'))
    text[--n] = 0;
  wsprintfW(text + n, n ? L" (error %lu)" : L"error %lu", static_cast<unsigned long>(code));
  return text;
}

// One step of the removal in the log: KIND, RESULT (ok, FAILED, REFUSED or
// note), the path as the user knows it and, for all but ok, the reason.
void LogStep(const wchar_t* kind, const wchar_t* result, const wchar_t* path, const wchar_t* reason = nullptr) {
  if (result[0] == L'o') ++g_okSteps;
  if (result[0] == L'F' || result[0] == L'R') ++g_failedSteps;
  if (g_log == INVALID_HANDLE_VALUE) return;
  if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\') path += 4;
  Text line;
  line.Add(kind).Add(L"\t").Add(result).Add(L"\t").Add(path);
  if (reason) line.Add(L"\t").Add(reason);
  LogLine(line.c_str());
}

int Show(const Text& title, const Text& text, UINT flags) {
  if (g_silent) {
    // Only reached for reports and errors: the questions are not asked.
    wchar_t line[4096 + 64];
    wsprintfW(line, L"message\t%s\t", title.c_str());
    const int n = lstrlenW(line);
    lstrcpynW(line + n, text.c_str(), 4096);
    for (wchar_t* p = line; *p; ++p)
      if (*p == L'\n') *p = L' ';
    LogLine(line);
    return IDOK;
  }
  return MessageBoxW(nullptr, text.c_str(), title.c_str(), flags | MB_SETFOREGROUND);
}

void ShowError(const Text& text) {
  Text title;
  title.Add(kTitle);
  Show(title, text, MB_OK | MB_ICONERROR);
}

// Reads a whole file into memory; null when it cannot be read.
uint8_t* ReadWholeFile(const wchar_t* path, DWORD& size) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  DWORD high = 0;
  size = GetFileSize(h, &high);
  uint8_t* data = nullptr;
  if (size != INVALID_FILE_SIZE && high == 0 && size <= kMaxFile) {
    data = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size ? size : 1));
    DWORD done = 0, got = 0;
    while (data && done < size && ReadFile(h, data + done, size - done, &got, nullptr) && got) {
      done += got;
    }
    if (data && done != size) {
      HeapFree(GetProcessHeap(), 0, data);
      data = nullptr;
    }
  }
  CloseHandle(h);
  return data;
}

// Cuts a path to its folder part, without the separator.
void CutToParent(wchar_t* path) {
  wchar_t* cut = nullptr;
  for (wchar_t* p = path; *p; ++p) {
    if (*p == L'\\') cut = p;
  }
  if (cut) *cut = 0;
}

void ParentOf(const wchar_t* path, wchar_t* out) {
  lstrcpynW(out, path, kPathChars);
  CutToParent(out);
}

// The install record's path in the folder `dir`.
void RecordPathIn(const wchar_t* dir, wchar_t* out) {
  wsprintfW(out, L"%s\\%S", dir, setupkit::kInstallRecordName);
}

// ---- Canonical paths and the folders that must survive ---------------------

using setupkit::Canonical;
using setupkit::Resolved;

bool InstallDirAllowed(const wchar_t* dir) { return setupkit::FolderVerdict(dir) == PathVerdict::kOk; }
const KnownFolders& Known() { return setupkit::SystemFolders(); }


// ---- What could not be deleted -------------------------------------------

class Report {
 public:
  void Add(const wchar_t* path, bool refused) {
    if (count_ < kListed) {
      // Extended-length paths are shown as the user knows them.
      if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\') path += 4;
      lstrcpynW(paths_[count_], path, kPathChars);
      refused_[count_] = refused;
    }
    ++count_;
  }
  int count() const { return count_; }
  void List(Text& text) const {
    for (int i = 0; i < count_ && i < kListed; ++i) {
      text.Add(L"\n").Add(paths_[i]);
      if (refused_[i]) text.Add(kRefused);
    }
    if (count_ > kListed) text.Add(kMore1).AddNumber(count_ - kListed).Add(kMore2);
  }

 private:
  int count_;
  wchar_t paths_[kListed][kPathChars];
  bool refused_[kListed];
};

// Trivial, so it starts zeroed in static storage: there is no C runtime
// start-up to run constructors.
Report g_report;
Report g_kept;  // what stays because the installation did not make it
static_assert(std::is_trivially_default_constructible<Report>::value, "no constructor may be needed");

// Every path that could not be removed, so that the list of what was kept
// does not name it a second time as if the user had put it there.
const wchar_t* g_failedPaths[4096];
int g_failedPathCount;
void NoteFailedPath(const wchar_t* path) {
  if (g_failedPathCount >= 4096) return;
  const int n = lstrlenW(path) + 1;
  wchar_t* copy = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, n * sizeof(wchar_t)));
  if (!copy) return;
  lstrcpyW(copy, path);
  g_failedPaths[g_failedPathCount++] = copy;
}
bool FailedBefore(const wchar_t* path) {
  for (int i = 0; i < g_failedPathCount; ++i)
    if (setupkit::SamePath(U(g_failedPaths[i]), U(path), FoldUpper)) return true;
  return false;
}

// A step that failed or was refused: named in the closing message and the log.
void Failed(const wchar_t* kind, const wchar_t* path, const wchar_t* reason) {
  NoteFailedPath(path);
  g_report.Add(path, false);
  LogStep(kind, L"FAILED", path, reason);
}
void Refused(const wchar_t* kind, const wchar_t* path, const wchar_t* reason) {
  g_report.Add(path, true);
  LogStep(kind, L"REFUSED", path, reason);
}

// Links and the program group are named by the record and again by the
// trailer: the second time the log need not say that they are gone or kept.
wchar_t g_removed[16][kPathChars];
int g_removedCount;
void NoteRemoved(const wchar_t* path) {
  if (g_removedCount < 16) lstrcpynW(g_removed[g_removedCount++], path, kPathChars);
}
bool RemovedBefore(const wchar_t* path) {
  for (int i = 0; i < g_removedCount; ++i)
    if (setupkit::SamePath(U(g_removed[i]), U(path), FoldUpper)) return true;
  return false;
}

// ---- Deleting ------------------------------------------------------------

bool Gone() {
  const DWORD e = GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

// SetFileInformationByHandle (Windows Vista and later) with the class
// FileDispositionInfo (4); declared here, the headers hide it for older targets.
using SetInfoFn = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
constexpr int kFileDispositionInfo = 4;
struct DispositionInfo {
  BOOLEAN deleteFile;
};

// Removes a link (to a folder or a file) itself. Deleting a link by name may
// reach its target on some systems (Wine removes an empty target folder), so
// the link is opened as such, checked to be a link, and deleted through that
// handle. When the system cannot open the link itself, nothing is deleted.
bool RemoveLinkItself(const wchar_t* path) {
  static SetInfoFn setInfo = reinterpret_cast<SetInfoFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetFileInformationByHandle")));
  if (!setInfo) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  HANDLE h = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Gone();
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = false;
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    DispositionInfo disposition;
    disposition.deleteFile = TRUE;
    ok = setInfo(h, kFileDispositionInfo, &disposition, sizeof disposition) != FALSE;
  } else {
    SetLastError(ERROR_NOT_A_REPARSE_POINT);  // not the link it was taken for: left alone
  }
  const DWORD error = GetLastError();
  CloseHandle(h);
  SetLastError(error);
  return ok;
}

// True when a deletion that reported success really removed path; else the
// last error is kStillThere. An entry whose deletion is pending until
// another program closes it cannot be opened any more, so it counts as gone.
bool Deleted(const wchar_t* path) {
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return true;
  SetLastError(kStillThere);
  return false;
}

// Deletes a file, or a link to a file or folder without touching its target.
bool RemoveEntry(const wchar_t* path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveLinkItself(path) && Deleted(path);
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (folder ? RemoveDirectoryW(path) : DeleteFileW(path)) return Deleted(path);
  if (Gone()) return true;
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    if (folder ? RemoveDirectoryW(path) : DeleteFileW(path)) return Deleted(path);
  }
  return false;
}

wchar_t g_long[kLongChars];  // the path of the tree walk, extended-length form

enum class Pin { kHeld, kLink, kGone, kFailed };

// Opens the folder at g_long so that nobody can rename, delete or replace it
// (by a junction, say) while it is being emptied: the walk then cannot be
// led out of the tree between looking at an entry and entering it. Only the
// root may be a link; below it a folder link is reported as kLink.
Pin PinFolder(bool root, HANDLE& handle) {
  handle = CreateFileW(g_long, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (root ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Gone() ? Pin::kGone : Pin::kFailed;
  BY_HANDLE_FILE_INFORMATION info;
  Pin pin = Pin::kHeld;
  if (!GetFileInformationByHandle(handle, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    pin = Pin::kFailed;
  } else if (!root && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    pin = Pin::kLink;
  }
  if (pin != Pin::kHeld) CloseHandle(handle);
  return pin;
}

// Deletes the folder g_long[0, length) with everything below it. A folder
// link or junction below it is removed as a link: its target is never
// entered. Reports what stays; true when the folder is gone.
bool DeleteTree(int length, int depth) {
  if (depth > kMaxDepth || length + 3 >= kLongChars) {
    g_report.Add(g_long, false);
    return false;
  }
  HANDLE held;
  switch (PinFolder(depth == 0, held)) {
    case Pin::kHeld:
      break;
    case Pin::kGone:
      return true;
    case Pin::kLink:
      if (RemoveEntry(g_long, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return true;
      g_report.Add(g_long, false);
      return false;
    case Pin::kFailed:
      g_report.Add(g_long, false);
      return false;
  }
  bool childrenGone = true;
  lstrcpyW(g_long + length, L"\\*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(g_long, &found);
  g_long[length] = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const wchar_t* name = found.cFileName;
      if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
      const int n = lstrlenW(name);
      if (length + 1 + n >= kLongChars) {
        childrenGone = false;
        g_report.Add(g_long, false);
        continue;
      }
      g_long[length] = L'\\';
      lstrcpyW(g_long + length + 1, name);
      const DWORD a = found.dwFileAttributes;
      if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (!DeleteTree(length + 1 + n, depth + 1)) childrenGone = false;  // reports itself
      } else if (!RemoveEntry(g_long, a)) {
        childrenGone = false;
        g_report.Add(g_long, false);
      }
      g_long[length] = 0;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  CloseHandle(held);
  const DWORD a = GetFileAttributesW(g_long);
  if (a == INVALID_FILE_ATTRIBUTES && Gone()) return true;
  if (RemoveEntry(g_long, a | FILE_ATTRIBUTE_DIRECTORY)) return true;
  // A folder that still holds something is explained by what it holds.
  if (childrenGone) g_report.Add(g_long, false);
  return false;
}

// The extended-length form of a canonical path into g_long; its length.
int ToLong(const wchar_t* path) {
  if (path[0] == L'\\' && path[1] == L'\\') {
    lstrcpyW(g_long, L"\\\\?\\UNC");
    lstrcpynW(g_long + 7, path + 1, kLongChars - 7);
  } else {
    lstrcpyW(g_long, L"\\\\?\\");
    lstrcpynW(g_long + 4, path, kLongChars - 4);
  }
  return lstrlenW(g_long);
}

// True when path or a folder between it and base (excluded) is a link or
// junction: what lies below it is somewhere else.
bool LeadsElsewhere(const wchar_t* base, const wchar_t* path) {
  wchar_t p[kPathChars];
  lstrcpynW(p, path, kPathChars);
  while (setupkit::IsInside(U(p), U(base), FoldUpper)) {
    const DWORD a = GetFileAttributesW(p);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    CutToParent(p);
  }
  return false;
}

void DeleteLink(const char* ansi, const wchar_t* group) {
  if (!*ansi) return;  // a skipped shortcut
  const KnownFolders& known = Known();
  wchar_t raw[kPathChars], link[kPathChars];
  if (!MultiByteToWideChar(CP_ACP, 0, ansi, -1, raw, kPathChars)) raw[0] = 0;
  if (!Canonical(raw, link) || setupkit::CheckLink(U(link), U(group), known) != PathVerdict::kOk) {
    Refused(L"link", raw, L"not a .lnk file on the desktop or in the program group");
    return;
  }
  wchar_t folder[kPathChars];
  ParentOf(link, folder);
  if (known.programs && LeadsElsewhere(reinterpret_cast<const wchar_t*>(known.programs), folder)) {
    Refused(L"link", link, L"its folder leads elsewhere through a link");
    return;
  }
  const DWORD a = GetFileAttributesW(link);
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (!Gone()) Failed(L"link", link, SystemReason(e));
    else if (!RemovedBefore(link)) LogStep(L"link", L"note", link, L"not there");
    return;
  }
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Refused(L"link", link, L"a folder, not a link the installation made");
    return;
  }
  if (!RemoveEntry(link, a)) {
    Failed(L"link", link, SystemReason(GetLastError()));
    return;
  }
  LogStep(L"link", L"ok", link);
  NoteRemoved(link);
}

void DeleteProgramGroup(const wchar_t* raw, const wchar_t* group, bool canonical) {
  if (!*raw) return;
  const KnownFolders& known = Known();
  // An empty group name puts the links straight into the Programs folder,
  // which itself stays.
  if (canonical && known.programs && setupkit::SamePath(U(group), known.programs, FoldUpper)) return;
  if (!canonical || setupkit::CheckProgramGroup(U(group), known) != PathVerdict::kOk ||
      LeadsElsewhere(reinterpret_cast<const wchar_t*>(known.programs), group)) {
    Refused(L"group", raw, L"not a folder below the Start menu's Programs folder");
    return;
  }
  // Only an empty group goes: whatever else it holds is not ours.
  if (RemoveDirectoryW(group) && Deleted(group)) {
    LogStep(L"group", L"ok", group);
    NoteRemoved(group);
    return;
  }
  const DWORD e = GetLastError();
  if (Gone()) {
    if (!RemovedBefore(group)) LogStep(L"group", L"note", group, L"not there");
  } else if (e == ERROR_DIR_NOT_EMPTY) {
    if (!RemovedBefore(group)) LogStep(L"group", L"note", group, L"kept: not empty");
    NoteRemoved(group);
  } else {
    Failed(L"group", group, SystemReason(e));
  }
}

// ---- Removing what the install record lists ------------------------------

// A record line as a terminated ANSI string; false when it does not fit.
bool RecordText(const char* p, size_t n, char* out) {
  if (n >= static_cast<size_t>(kPathChars)) return false;
  for (size_t i = 0; i < n; ++i) out[i] = p[i];
  out[n] = 0;
  return true;
}

struct RecordRun {
  const wchar_t* dir;        // the installation directory, canonical
  const char** folders;      // D and G lines, for after the files
  size_t* folderLengths;
  RecordTag* folderTags;
  int folderCount;
  int folderCapacity;
};

// A file the installation made: only inside the installation directory,
// never through a link, and only when it still is a file (or a link, which
// is removed itself).
// The silent first run removes everything but its own file, which is still
// running; its copy removes that, then the folders, from the same record.
const wchar_t* g_leaveForCopy;

void RemoveRecordedFile(const wchar_t* kind, const wchar_t* dir, const char* ansi) {
  wchar_t raw[kPathChars], path[kPathChars], parent[kPathChars];
  if (!MultiByteToWideChar(CP_ACP, 0, ansi, -1, raw, kPathChars)) return;
  if (!Canonical(raw, path) || !setupkit::IsInside(U(path), U(dir), FoldUpper)) {
    Refused(kind, raw, L"not inside the installation directory");
    return;
  }
  if (g_leaveForCopy && setupkit::SamePath(U(path), U(g_leaveForCopy), FoldUpper)) {
    LogStep(L"uninstaller", L"note", path, L"removed by its copy in the temporary folder once this program has ended");
    return;
  }
  ParentOf(path, parent);
  if (LeadsElsewhere(dir, parent)) {
    Refused(kind, path, L"its folder leads elsewhere through a link");
    return;
  }
  const DWORD a = GetFileAttributesW(path);
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (!Gone()) Failed(kind, path, SystemReason(e));
    else LogStep(kind, L"note", path, L"not there");
    return;
  }
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    LogStep(kind, L"note", path, L"kept: a folder now, not the file the installation made");
    return;
  }
  if (!RemoveEntry(path, a)) {
    Failed(kind, path, SystemReason(GetLastError()));
    return;
  }
  LogStep(kind, L"ok", path);
}

// A folder the installation made goes when it is empty; one that holds
// something is named with what it holds (ListKept).
void RemoveRecordedFolder(const wchar_t* dir, const char* ansi) {
  wchar_t raw[kPathChars], path[kPathChars];
  if (!MultiByteToWideChar(CP_ACP, 0, ansi, -1, raw, kPathChars)) return;
  if (!Canonical(raw, path)) {
    Refused(L"folder", raw, L"not a valid path");
    return;
  }
  const bool isDir = setupkit::SamePath(U(path), U(dir), FoldUpper);
  if (!isDir && !setupkit::IsInside(U(path), U(dir), FoldUpper)) {
    // A parent of the installation directory: it may hold other things.
    LogStep(L"folder", L"note", path, L"kept: it holds the installation directory");
    return;
  }
  if (LeadsElsewhere(dir, path)) {
    Refused(L"folder", path, L"it leads elsewhere through a link");
    return;
  }
  const DWORD a = GetFileAttributesW(path);
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (!Gone()) Failed(L"folder", path, SystemReason(e));
    else LogStep(L"folder", L"note", path, L"not there");
    return;
  }
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    LogStep(L"folder", L"note", path, L"kept: not the folder the installation made");
    return;
  }
  if (isDir && g_leaveForCopy) {
    // It holds the running uninstaller.
    LogStep(L"folder", L"note", path,
            L"removed by the uninstaller's copy once this program has ended, when nothing else is left in it");
    return;
  }
  if (RemoveDirectoryW(path) && Deleted(path)) {
    LogStep(L"folder", L"ok", path);
    return;
  }
  const DWORD e = GetLastError();
  if (e == ERROR_DIR_NOT_EMPTY)
    LogStep(L"folder", L"note", path, L"kept: not empty");
  else
    Failed(L"folder", path, SystemReason(e));
}

// The entries among the installed programs that the record names (R lines),
// removed after the files; none: the record predates them and the list is
// searched by location instead (RemoveRegistration).
struct RecordedEntries {
  static constexpr int kMax = 16;
  wchar_t keys[kMax][kPathChars];
  int count;
};
RecordedEntries g_registrations;

// The settings file is named as such in the log.
bool IsSettingsFile(const wchar_t* dir, const char* ansi) {
  wchar_t raw[kPathChars], path[kPathChars], settings[kPathChars];
  if (!MultiByteToWideChar(CP_ACP, 0, ansi, -1, raw, kPathChars) || !Canonical(raw, path)) return false;
  wsprintfW(settings, L"%s\\Rur.ini", dir);
  return setupkit::SamePath(U(path), U(settings), FoldUpper);
}

void VisitRecord(void* context, RecordTag tag, const char* p, size_t n) {
  RecordRun& run = *static_cast<RecordRun*>(context);
  char ansi[kPathChars];
  if (!RecordText(p, n, ansi)) return;
  switch (tag) {
    case RecordTag::kFile:
      RemoveRecordedFile(IsSettingsFile(run.dir, ansi) ? L"settings" : L"file", run.dir, ansi);
      break;
    case RecordTag::kRegistration:
      if (g_registrations.count < RecordedEntries::kMax &&
          MultiByteToWideChar(CP_ACP, 0, ansi, -1, g_registrations.keys[g_registrations.count], kPathChars))
        ++g_registrations.count;
      break;
    case RecordTag::kCopy:
      RemoveRecordedFile(L"copy", run.dir, ansi);
      break;
    case RecordTag::kLink: {
      // A link the installation made, in the desktop or in a folder below
      // the Programs folder (the checks of DeleteLink).
      wchar_t raw[kPathChars], link[kPathChars], parent[kPathChars];
      if (!MultiByteToWideChar(CP_ACP, 0, ansi, -1, raw, kPathChars) || !Canonical(raw, link)) {
        Refused(L"link", raw, L"not a valid path");
        break;
      }
      ParentOf(link, parent);
      DeleteLink(ansi, parent);
      break;
    }
    case RecordTag::kFolder:
    case RecordTag::kProgramGroup: {
      if (run.folderCount >= run.folderCapacity) break;  // kept: the list names it
      run.folders[run.folderCount] = p;
      run.folderLengths[run.folderCount] = n;
      run.folderTags[run.folderCount] = tag;
      ++run.folderCount;
      break;
    }
    default: {
      // What was there before stays.
      wchar_t raw[kPathChars];
      if (g_log != INVALID_HANDLE_VALUE && MultiByteToWideChar(CP_ACP, 0, ansi, -1, raw, kPathChars))
        LogStep(tag == RecordTag::kFolderExisted ? L"folder" : tag == RecordTag::kCopyExisted ? L"copy" : L"file",
                L"note", raw, L"kept: it was there before the installation");
      break;
    }
  }
}

// What the silent first run leaves for its copy: its own file and the record.
bool LeftForCopy(const wchar_t* path) {
  if (!g_leaveForCopy) return false;
  if (setupkit::SamePath(U(path), U(g_leaveForCopy), FoldUpper)) return true;
  wchar_t record[kPathChars];
  wchar_t dir[kPathChars];
  ParentOf(g_leaveForCopy, dir);
  RecordPathIn(dir, record);
  return setupkit::SamePath(U(path), U(record), FoldUpper);
}

// Names what is left in the folder g_long[0, length): files and links, and
// folders that hold nothing else. Links are named, never entered.
void ListKept(int length, int depth) {
  if (depth > kMaxDepth || length + 3 >= kLongChars) return;
  lstrcpyW(g_long + length, L"\\*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(g_long, &found);
  g_long[length] = 0;
  bool any = false;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const wchar_t* name = found.cFileName;
      if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
      const int n = lstrlenW(name);
      if (length + 1 + n >= kLongChars) continue;
      any = true;
      g_long[length] = L'\\';
      lstrcpyW(g_long + length + 1, name);
      const DWORD a = found.dwFileAttributes;
      if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ListKept(length + 1 + n, depth + 1);
      } else if (!LeftForCopy(g_long + 4) && !FailedBefore(g_long + 4)) {
        g_kept.Add(g_long, false);
        LogStep(L"kept", L"note", g_long, L"not made by the installation");
      }
      g_long[length] = 0;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (!any && depth > 0 && !FailedBefore(g_long + 4)) {
    g_kept.Add(g_long, false);
    LogStep(L"kept", L"note", g_long, L"not made by the installation");
  }
}

// Removes what the record lists (the settings file among the files), then
// the folders that became empty (deepest first), and the record. Everything else stays and is
// named in the closing message.
void RemoveRecorded(const wchar_t* dir, const uint8_t* record, DWORD size, RecordStatus* status) {
  RecordRun run = {};
  run.dir = dir;
  run.folderCapacity = 8192;
  HANDLE heap = GetProcessHeap();
  run.folders = static_cast<const char**>(HeapAlloc(heap, 0, run.folderCapacity * sizeof(char*)));
  run.folderLengths = static_cast<size_t*>(HeapAlloc(heap, 0, run.folderCapacity * sizeof(size_t)));
  run.folderTags = static_cast<RecordTag*>(HeapAlloc(heap, 0, run.folderCapacity * sizeof(RecordTag)));
  if (!run.folders || !run.folderLengths || !run.folderTags) run.folderCapacity = 0;
  *status = record ? setupkit::ParseInstallRecord(record, size, VisitRecord, &run) : RecordStatus::kEmpty;

  wchar_t path[kPathChars];
  RecordPathIn(dir, path);
  const DWORD rec = GetFileAttributesW(path);
  if (rec == INVALID_FILE_ATTRIBUTES || (rec & FILE_ATTRIBUTE_DIRECTORY)) {
    // Read above, so only a run without a record comes here.
  } else if (g_leaveForCopy) {
    LogStep(L"record", L"note", path, L"removed by the uninstaller's copy once this program has ended");
  } else if (RemoveEntry(path, rec)) {
    LogStep(L"record", L"ok", path);
  } else {
    Failed(L"record", path, SystemReason(GetLastError()));
  }

  // Deepest first: a folder's path is longer than its parent's.
  for (int i = 1; i < run.folderCount; ++i) {
    for (int j = i; j > 0 && run.folderLengths[j] > run.folderLengths[j - 1]; --j) {
      const char* p = run.folders[j];
      run.folders[j] = run.folders[j - 1];
      run.folders[j - 1] = p;
      const size_t n = run.folderLengths[j];
      run.folderLengths[j] = run.folderLengths[j - 1];
      run.folderLengths[j - 1] = n;
      const RecordTag t = run.folderTags[j];
      run.folderTags[j] = run.folderTags[j - 1];
      run.folderTags[j - 1] = t;
    }
  }
  for (int i = 0; i < run.folderCount; ++i) {
    char ansi[kPathChars];
    if (!RecordText(run.folders[i], run.folderLengths[i], ansi)) continue;
    if (run.folderTags[i] == RecordTag::kProgramGroup) {
      wchar_t raw[kPathChars], group[kPathChars];
      if (MultiByteToWideChar(CP_ACP, 0, ansi, -1, raw, kPathChars)) {
        DeleteProgramGroup(raw, group, Canonical(raw, group));
      }
    } else {
      // The installation directory among them only when the installation
      // made it: a folder that was there before stays, even empty.
      RemoveRecordedFolder(dir, ansi);
    }
  }
  if (GetFileAttributesW(dir) != INVALID_FILE_ATTRIBUTES) ListKept(ToLong(dir), 0);
  if (run.folders) HeapFree(heap, 0, run.folders);
  if (run.folderLengths) HeapFree(heap, 0, run.folderLengths);
  if (run.folderTags) HeapFree(heap, 0, run.folderTags);
}

// ---- The installed-programs list ----------------------------------------

const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The entry's InstallLocation names this installation directory.
bool NamesDir(HKEY entry, const wchar_t* dir) {
  wchar_t location[kPathChars] = {}, canonical[kPathChars];
  DWORD type = 0, bytes = sizeof location - sizeof(wchar_t);
  return RegQueryValueExW(entry, L"InstallLocation", nullptr, &type, reinterpret_cast<BYTE*>(location), &bytes) ==
             ERROR_SUCCESS &&
         (type == REG_SZ || type == REG_EXPAND_SZ) && Canonical(location, canonical) &&
         setupkit::SamePath(U(canonical), U(dir), FoldUpper);
}

// s starts with prefix, letters compared without case; the rest, or null.
const wchar_t* AfterPrefix(const wchar_t* s, const wchar_t* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (!*s || FoldUpper(static_cast<char16_t>(*s)) != FoldUpper(static_cast<char16_t>(*prefix))) return nullptr;
  return s;
}

// One entry the record names: only a key right below the Uninstall key of
// either root, and only while it still names this installation directory
// (a later installation of the product elsewhere may have taken it over).
void RemoveRecordedEntry(const wchar_t* dir, const wchar_t* recorded) {
  const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  const wchar_t* const rootNames[] = {L"HKEY_CURRENT_USER\\", L"HKEY_LOCAL_MACHINE\\"};
  int r = -1;
  const wchar_t* name = nullptr;
  for (int i = 0; i < 2 && !name; ++i) {
    const wchar_t* rest = AfterPrefix(recorded, rootNames[i]);
    rest = rest ? AfterPrefix(rest, kUninstallKey) : nullptr;
    if (rest && *rest == L'\\' && rest[1]) name = rest + 1, r = i;
  }
  for (const wchar_t* c = name; c && *c; ++c)
    if (*c == L'\\') name = nullptr;
  if (!name) {
    Refused(L"registration", recorded, L"not an entry among the installed programs");
    return;
  }
  HKEY list;
  LONG opened = RegOpenKeyExW(roots[r], kUninstallKey, 0, KEY_READ | KEY_WRITE | DELETE, &list);
  if (opened != ERROR_SUCCESS) {
    if (opened == ERROR_FILE_NOT_FOUND) LogStep(L"registration", L"note", recorded, L"not there");
    else Failed(L"registration", recorded, SystemReason(static_cast<DWORD>(opened)));
    return;
  }
  HKEY entry;
  const LONG found = RegOpenKeyExW(list, name, 0, KEY_READ, &entry);
  if (found != ERROR_SUCCESS) {
    LogStep(L"registration", L"note", recorded, L"not there");
  } else {
    const bool ours = NamesDir(entry, dir);
    RegCloseKey(entry);
    const LONG deleted = ours ? RegDeleteKeyW(list, name) : ERROR_SUCCESS;
    if (!ours)
      LogStep(L"registration", L"note", recorded, L"kept: it names another folder now");
    else if (deleted == ERROR_SUCCESS)
      LogStep(L"registration", L"ok", recorded);
    else
      Failed(L"registration", recorded, SystemReason(static_cast<DWORD>(deleted)));
  }
  RegCloseKey(list);
}

// Removes the installation's entries of the installed-programs list: those
// the record names, or, for a record without any (written before records
// named them), those (for all users and for this user) whose installation
// location is this installation directory.
void RemoveRegistration(const wchar_t* dir) {
  if (g_registrations.count > 0) {
    for (int i = 0; i < g_registrations.count; ++i) {
      // An installation over an earlier one names the same entry again.
      bool seen = false;
      for (int j = 0; j < i && !seen; ++j) seen = lstrcmpiW(g_registrations.keys[j], g_registrations.keys[i]) == 0;
      if (!seen) RemoveRecordedEntry(dir, g_registrations.keys[i]);
    }
    return;
  }
  const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  const wchar_t* const rootNames[] = {L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE"};
  int entries = 0;
  for (int r = 0; r < 2; ++r) {
    const HKEY root = roots[r];
    HKEY list;
    if (RegOpenKeyExW(root, kUninstallKey, 0, KEY_READ, &list) != ERROR_SUCCESS) continue;
    static wchar_t names[16][256];
    int found = 0;
    wchar_t name[256];
    for (DWORD i = 0; found < 16; ++i) {
      DWORD length = 256;
      const LONG r = RegEnumKeyExW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS) continue;
      HKEY entry;
      if (RegOpenKeyExW(list, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
      if (NamesDir(entry, dir)) lstrcpynW(names[found++], name, 256);
      RegCloseKey(entry);
    }
    RegCloseKey(list);
    if (found == 0) continue;
    entries += found;
    HKEY writable;
    const LONG opened = RegOpenKeyExW(root, kUninstallKey, 0, KEY_READ | KEY_WRITE | DELETE, &writable);
    for (int i = 0; i < found; ++i) {
      Text key;
      key.Add(rootNames[r]).Add(L"\\").Add(kUninstallKey).Add(L"\\").Add(names[i]);
      const LONG deleted = opened == ERROR_SUCCESS ? RegDeleteKeyW(writable, names[i]) : opened;
      if (deleted == ERROR_SUCCESS)
        LogStep(L"registration", L"ok", key.c_str());
      else
        Failed(L"registration", key.c_str(), SystemReason(static_cast<DWORD>(deleted)));
    }
    if (opened == ERROR_SUCCESS) RegCloseKey(writable);
  }
  if (entries == 0) LogStep(L"registration", L"note", dir, L"no entry among the installed programs names this folder");
}

// ---- The two runs --------------------------------------------------------

int MessageDamaged() {
  Text text;
  text.Add(kDamaged).Add(kNothingDeleted);
  ShowError(text);
  return 1;
}

// Reads and checks the trailer of the file at path.
bool LoadTrailer(const wchar_t* path, TrailerFields& trailer, uint8_t** data, DWORD* size) {
  *data = ReadWholeFile(path, *size);
  if (!*data) {
    LogStep(L"uninstaller", L"FAILED", path, SystemReason(GetLastError()));
    Text text;
    text.Add(kCannotRead).Add(path).Add(kNothingDeleted);
    ShowError(text);
    return false;
  }
  if (setupkit::ReadUninstallTrailer(*data, *size, trailer) != TrailerStatus::kOk) {
    LogStep(L"uninstaller", L"REFUSED", path, L"its uninstall information is missing or damaged: nothing removed");
    MessageDamaged();
    return false;
  }
  return true;
}

bool CheckedInstallDir(const wchar_t* exe, wchar_t* dir) {
  wchar_t parent[kPathChars];
  ParentOf(exe, parent);
  if (Canonical(parent, dir) && InstallDirAllowed(dir)) return true;
  LogStep(L"folder", L"REFUSED", parent, L"a drive root, a system folder or a user folder: nothing removed");
  Text text;
  text.Add(kUnsafeDir).Add(parent).Add(kNothingDeleted);
  ShowError(text);
  return false;
}

// The install record beside the uninstaller; null when there is none.
uint8_t* ReadRecord(const wchar_t* dir, DWORD* size) {
  wchar_t path[kPathChars];
  RecordPathIn(dir, path);
  return ReadWholeFile(path, *size);
}

// First run: confirm, then hand over to a copy in the temporary folder.
int RunFirst(const wchar_t* self) {
  static TrailerFields trailer;
  uint8_t* data;
  DWORD size;
  wchar_t dir[kPathChars];
  if (!LoadTrailer(self, trailer, &data, &size) || !CheckedInstallDir(self, dir)) return g_silent ? 3 : 1;

  // Without a record (an installation by an older setup program) only the
  // whole folder can go, and only when the user says so knowing that.
  DWORD recordSize = 0;
  uint8_t* record = ReadRecord(dir, &recordSize);
  const bool whole = record == nullptr;
  if (record) HeapFree(GetProcessHeap(), 0, record);
  if (g_silent) {
    // Nothing is asked. Without a record nothing is removed: the user's own
    // files could not be told from the installation's.
    if (whole) {
      wchar_t path[kPathChars];
      RecordPathIn(dir, path);
      LogStep(L"record", L"REFUSED", path, L"no install record: nothing removed");
      return 3;
    }
    // Everything but this very file goes now, so that the exit code tells
    // how it went; the copy started below removes the file and the folders.
    wchar_t exe[kPathChars];
    if (Canonical(self, exe)) g_leaveForCopy = exe;
    // The record first: it names the links and the group too, so that the
    // trailer's own list below only finds what a damaged record missed.
    DWORD recordSize2 = 0;
    uint8_t* record2 = ReadRecord(dir, &recordSize2);
    RecordStatus status = RecordStatus::kOk;
    RemoveRecorded(dir, record2, recordSize2, &status);
    if (record2) HeapFree(GetProcessHeap(), 0, record2);
    if (status != RecordStatus::kOk) {
      wchar_t path[kPathChars];
      RecordPathIn(dir, path);
      Failed(L"record", path, L"partly damaged: what could not be read stays");
    }
    wchar_t group[kPathChars], groupRaw[kPathChars];
    if (!MultiByteToWideChar(CP_ACP, 0, trailer.programGroup, -1, groupRaw, kPathChars)) groupRaw[0] = 0;
    const bool groupCanonical = Canonical(groupRaw, group);
    for (int32_t i = 0; i < trailer.linkCount; ++i) DeleteLink(trailer.links[i], groupCanonical ? group : nullptr);
    DeleteProgramGroup(groupRaw, group, groupCanonical);
    RemoveRegistration(dir);
    g_leaveForCopy = nullptr;
  } else {
  Text title, text;
  title.Add(kTitleConfirmPrefix).AddAnsi(trailer.productName);
  if (whole) {
    text.Add(kConfirmWhole1).AddAnsi(trailer.productName).Add(L" ").AddAnsi(trailer.version);
    text.Add(kConfirmWhole2).Add(dir);
    if (Show(title, text, MB_YESNO | MB_ICONWARNING) != IDYES) return 0;
  } else {
    text.Add(kConfirm1).AddAnsi(trailer.productName).Add(L" ").AddAnsi(trailer.version);
    text.Add(kConfirmRecord2).Add(dir).Add(kConfirmRecord3);
    if (Show(title, text, MB_YESNO | MB_ICONQUESTION) != IDYES) return 0;
  }
  }

  wchar_t temp[kPathChars], copy[kPathChars];
  const DWORD t = GetTempPathW(kPathChars - 40, temp);
  bool copied = false;
  for (int attempt = 0; t > 0 && t < kPathChars - 40 && attempt < 16 && !copied; ++attempt) {
    wsprintfW(copy, L"%s\x5378\x8F7D-%lu-%d.exe", temp, GetCurrentProcessId(), attempt);
    copied = CopyFileW(self, copy, TRUE);
  }
  HANDLE me = nullptr;
  if (copied && DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &me,
                                SYNCHRONIZE, TRUE, 0)) {
    static wchar_t command[3 * kPathChars];
    wsprintfW(command, L"\"%s\" /finish %lx \"", copy,
              static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(me)));
    lstrcatW(command, self);
    lstrcatW(command, g_silent ? L"\" /S" : whole ? L"\" /whole" : L"\"");
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (CreateProcessW(copy, command, nullptr, nullptr, TRUE, 0, nullptr, temp, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      // The copy waits for this process to end.
      if (g_silent) return g_report.count() == 0 ? 0 : 2;
      LogStep(L"uninstall", L"note", dir, L"the removal goes on in a copy in the temporary folder, which reports its outcome in a message");
      return 0;
    }
  }
  if (copied) DeleteFileW(copy);
  Text error;
  error.Add(kCannotStart);
  ShowError(error);
  Failed(L"uninstaller", self,
         copied ? L"its copy in the temporary folder could not be started"
                : L"it could not be copied into the temporary folder");
  return g_silent ? 2 : 1;
}

// The copy: the original must be the very same program with the very same
// trailer, so that no other folder can be named on its command line.
int RunFinish(const wchar_t* self, const wchar_t* handleText, const wchar_t* original, bool whole) {
  static TrailerFields trailer;
  uint8_t *mine, *theirs;
  DWORD mySize, theirSize;
  if (!LoadTrailer(self, trailer, &mine, &mySize)) return 1;
  theirs = ReadWholeFile(original, theirSize);
  bool same = theirs && theirSize == mySize;
  for (DWORD i = 0; same && i < mySize; ++i) same = mine[i] == theirs[i];
  wchar_t exe[kPathChars], dir[kPathChars];
  if (!same || !Canonical(original, exe)) {
    Text text;
    text.Add(kBadCall).Add(kNothingDeleted);
    ShowError(text);
    return 1;
  }
  if (!CheckedInstallDir(exe, dir)) return 1;

  // Wait for the first run to end so that its file can go.
  UINT_PTR value = 0;
  for (const wchar_t* p = handleText; *p; ++p) {
    const wchar_t c = *p;
    const int digit = c >= L'0' && c <= L'9' ? c - L'0'
                      : c >= L'a' && c <= L'f' ? c - L'a' + 10
                      : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                               : -1;
    if (digit < 0) break;
    value = value * 16 + static_cast<UINT_PTR>(digit);
  }
  HANDLE first = reinterpret_cast<HANDLE>(value);
  if (first) {
    WaitForSingleObject(first, 30000);
    CloseHandle(first);
  }

  wchar_t group[kPathChars], groupRaw[kPathChars];
  if (!MultiByteToWideChar(CP_ACP, 0, trailer.programGroup, -1, groupRaw, kPathChars)) {
    groupRaw[0] = 0;
  }
  const bool groupCanonical = Canonical(groupRaw, group);
  for (int32_t i = 0; i < trailer.linkCount; ++i) {
    DeleteLink(trailer.links[i], groupCanonical ? group : nullptr);
  }
  DeleteProgramGroup(groupRaw, group, groupCanonical);

  // The first run's file may stay locked for a moment after it ended.
  for (int tries = 0; tries < 50; ++tries) {
    if (DeleteFileW(exe) || Gone()) break;
    Sleep(100);
  }
  // The record decides; the whole folder goes only when the user agreed to
  // that because there was no record, and there still is none.
  DWORD recordSize = 0;
  uint8_t* record = ReadRecord(dir, &recordSize);
  RecordStatus status = RecordStatus::kOk;
  if (whole && !record) {
    DeleteTree(ToLong(dir), 0);
  } else {
    RemoveRecorded(dir, record, recordSize, &status);
  }
  if (record) HeapFree(GetProcessHeap(), 0, record);
  RemoveRegistration(dir);

  Text title, text;
  text.AddAnsi(trailer.productName).Add(L" ").AddAnsi(trailer.version);
  if (g_report.count() == 0) {
    title.Add(kTitleDone);
    text.Add(kDone);
  } else {
    title.Add(kTitlePartial);
    text.Add(kPartial);
    g_report.List(text);
  }
  if (g_kept.count() > 0) {
    text.Add(kKept);
    g_kept.List(text);
  }
  if (status != RecordStatus::kOk) text.Add(kRecordDamaged);
  Show(title, text, MB_OK | (g_report.count() == 0 ? MB_ICONINFORMATION : MB_ICONWARNING));
  MoveFileExW(self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return g_report.count() == 0 ? 0 : 2;
}

}  // namespace

// The entry point itself: the program needs none of the C runtime's start-up
// (no arguments in C form, no global constructors), so it is left out.
extern "C" __attribute__((force_align_arg_pointer)) void WinMainCRTStartup() {
  static wchar_t self[kPathChars];
  const DWORD n = GetModuleFileNameW(nullptr, self, kPathChars);
  int result = 1;
  if (n == 0 || n >= static_cast<DWORD>(kPathChars)) {
    Text text;
    text.Add(kCannotRead).Add(kNothingDeleted);
    ShowError(text);
  } else {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && (argc == 4 || (argc == 5 && (lstrcmpW(argv[4], L"/whole") == 0 || lstrcmpW(argv[4], L"/S") == 0))) &&
        lstrcmpW(argv[1], L"/finish") == 0) {
      g_silent = argc == 5 && lstrcmpW(argv[4], L"/S") == 0;
      result = RunFinish(self, argv[2], argv[3], argc == 5 && !g_silent);
    } else {
      // /S: remove without a question; /LOG=FILE: what happened, UTF-8.
      bool bad = !argv;
      const wchar_t* log = nullptr;
      for (int i = 1; argv && i < argc; ++i) {
        wchar_t head[6];
        lstrcpynW(head, argv[i], 6);
        if (lstrcmpiW(argv[i], L"/S") == 0 && !g_silent)
          g_silent = true;
        else if (lstrcmpiW(head, L"/LOG=") == 0 && argv[i][5] && !log)
          log = argv[i] + 5;
        else
          bad = true;
      }
      if (log) {
        g_log = CreateFileW(log, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written;
        if (g_log != INVALID_HANDLE_VALUE) WriteFile(g_log, "\xEF\xBB\xBF", 3, &written, nullptr);
        else bad = true;
      }
      if (bad) {
        if (!g_silent) {
          Text text;
          text.Add(kBadCall).Add(kNothingDeleted);
          ShowError(text);
        }
        LogLine(L"arguments\tREFUSED\tunknown or repeated argument, or the log could not be created");
        result = 4;
      } else {
        result = RunFirst(self);
      }
      if (g_log != INVALID_HANDLE_VALUE) {
        wchar_t line[96];
        wsprintfW(line, L"total\t%d ok, %d failed\texit code %d", g_okSteps, g_failedSteps, result);
        LogLine(line);
        CloseHandle(g_log);
      }
    }
  }
  ExitProcess(static_cast<UINT>(result));
}
