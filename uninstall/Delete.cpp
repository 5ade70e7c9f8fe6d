#include "uninstall/Delete.h"

#include "sys/win32/HeldPath.h"
#include "sys/win32/SystemFolders.h"
#include "uninstall/Common.h"
#include "uninstall/Log.h"

namespace setupkit::uninstaller {

namespace {

enum class Pin { kHeld, kLink, kElsewhere, kGone, kFailed };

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
  } else if (!root && !WhereItsPathSays(handle, g_long)) {
    // A link the system follows without showing it (Wine's symbolic
    // links): its target is never entered.
    pin = Pin::kElsewhere;
  }
  if (pin != Pin::kHeld) CloseHandle(handle);
  return pin;
}

bool IsGone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A file another program holds open, or a running program's own file.
bool InUse(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool IsRealFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

wchar_t g_long[kLongChars];

bool Gone() { return IsGone(GetLastError()); }

const wchar_t* g_heldRoot = nullptr;

const wchar_t kRedirectedReason[] = L"not where its path says (a link leads elsewhere): left alone";

namespace {

// The folder a removal of path is reached from: below the installation
// directory every folder from it down is held and checked; links and the
// program group are reached the same way from the Programs folder or the
// desktop; anything else (the installation directory itself) from its own
// folder, which for "C:\Name" is the drive's root "C:\".
void HeldRootFor(const wchar_t* path, wchar_t* root) {
  const KnownFolders& known = setupkit::SystemFolders();
  const wchar_t* roots[] = {g_heldRoot, W(known.programs), W(known.desktop)};
  root[0] = 0;
  for (const wchar_t* r : roots) {
    if (r && Inside(path, r)) {
      lstrcpynW(root, r, kPathChars);
      return;
    }
  }
  ParentOf(path, root);
}

// A HeldPath status as RemoveHeld reports it.
bool Reported(HeldStatus status) {
  switch (status) {
    case HeldStatus::kOk:
      return true;
    case HeldStatus::kMissing:
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    case HeldStatus::kRedirected:
      SetLastError(kRedirectedError);
      return false;
    case HeldStatus::kFailed:
      if (GetLastError() == kStillThereError) SetLastError(kStillThere);
      return false;
  }
  return false;
}

}  // namespace

bool RemoveHeld(const wchar_t* path, bool folder) {
  wchar_t root[kPathChars];
  HeldRootFor(path, root);
  return Reported(HeldDelete(root, path, folder));
}

DWORD CanRemoveHeld(const wchar_t* path, bool folder) {
  wchar_t root[kPathChars];
  HeldRootFor(path, root);
  return Reported(HeldCanDelete(root, path, folder)) ? ERROR_SUCCESS : GetLastError();
}

bool RemoveEntry(const wchar_t* path, DWORD attributes) {
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return RemoveHeld(path, folder) || Gone();
}

bool LeadsElsewhere(const wchar_t* base, const wchar_t* path) {
  wchar_t p[kPathChars];
  lstrcpynW(p, path, kPathChars);
  while (Inside(p, base)) {
    const DWORD a = GetFileAttributesW(p);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    CutToParent(p);
  }
  return false;
}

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
    case Pin::kElsewhere:
      Refused(L"folder", AsUserKnowsIt(g_long), kRedirectedReason);
      return false;
    case Pin::kFailed:
      g_report.Add(g_long, false);
      return false;
  }
  bool childrenGone = true;
  ForEachChild(length, [&](int childLength, DWORD a) {
    if (childLength < 0) {
      childrenGone = false;
      g_report.Add(g_long, false);
    } else if (IsRealFolder(a)) {
      if (!DeleteTree(childLength, depth + 1)) childrenGone = false;  // reports itself
    } else if (!RemoveEntry(g_long, a)) {
      childrenGone = false;
      g_report.Add(g_long, false);
    }
  });
  CloseHandle(held);
  const DWORD a = GetFileAttributesW(g_long);
  if (a == INVALID_FILE_ATTRIBUTES && Gone()) return true;
  if (RemoveEntry(g_long, a | FILE_ATTRIBUTE_DIRECTORY)) return true;
  // A folder that still holds something is explained by what it holds.
  if (childrenGone) g_report.Add(g_long, false);
  return false;
}

bool FoundAsExpected(const Removal& removal, DWORD* attributes) {
  const DWORD a = GetFileAttributesW(removal.path);
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (!IsGone(e))
      Failed(removal.kind, removal.path, SystemReason(e));
    else if (!(removal.namedTwice && RemovedBefore(removal.path)))
      LogStep(removal.kind, L"note", removal.path, L"not there");
    return false;
  }
  if (IsRealFolder(a) != removal.folder) {
    if (removal.refuseOtherwise)
      Refused(removal.kind, removal.path, removal.otherwise);
    else
      LogStep(removal.kind, L"note", removal.path, removal.otherwise);
    return false;
  }
  *attributes = a;
  return true;
}

void RemoveFound(const Removal& removal, DWORD attributes) {
  // A folder goes only when empty: whatever else it holds is not ours.
  const bool removed = removal.folder ? RemoveHeld(removal.path, true) : RemoveEntry(removal.path, attributes);
  if (removed) {
    LogStep(removal.kind, L"ok", removal.path);
    if (removal.namedTwice) NoteRemoved(removal.path);
    return;
  }
  const DWORD e = GetLastError();
  const bool saidBefore = removal.namedTwice && RemovedBefore(removal.path);
  if (removal.folder && IsGone(e)) {
    if (!saidBefore) LogStep(removal.kind, L"note", removal.path, L"not there");
  } else if (e == kRedirectedError) {
    Refused(removal.kind, removal.path, kRedirectedReason);
  } else if (removal.folder && e == ERROR_DIR_NOT_EMPTY) {
    if (!saidBefore) LogStep(removal.kind, L"note", removal.path, L"kept: not empty");
    if (removal.namedTwice) NoteRemoved(removal.path);
  } else if (!removal.folder && InUse(e) && MoveFileExW(removal.path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    // A file in use (a running program, an open document) goes when the
    // system restarts; that needs rights the user may not have, and
    // without them it is a failure like any other. It is not removed yet.
    Failed(removal.kind, removal.path, L"in use: scheduled at restart");
    g_atRestart.Add(removal.path, false);
  } else {
    Failed(removal.kind, removal.path, SystemReason(e));
  }
}

void RemoveExpected(const Removal& removal) {
  DWORD attributes;
  if (FoundAsExpected(removal, &attributes)) RemoveFound(removal, attributes);
}

}  // namespace setupkit::uninstaller
