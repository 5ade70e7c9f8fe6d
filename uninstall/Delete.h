// Deleting: a file, a link itself (never its target), a folder tree with
// every folder pinned while it is emptied, and the one step that looks at a
// path the removal expects and removes it or says why not.
#pragma once

#include <windows.h>

namespace setupkit::uninstaller {

constexpr int kLongChars = 32768;  // an extended-length path while deleting
constexpr int kMaxDepth = 200;     // folder levels a tree walk descends

// True when the last error says that the entry (or its folder) is not there.
bool Gone();

// The installation directory while it is being removed: every folder from
// it down to an entry is held and checked before the entry is deleted.
extern const wchar_t* g_heldRoot;
// Why an entry that is not where its path says stays.
extern const wchar_t kRedirectedReason[];
// Deletes the entry at path through the handle it was checked with (see
// sys/win32/HeldPath.h): a real empty folder, or a file or a link itself.
// Every folder from the installation directory, the Programs folder or the
// desktop (whichever path lies below) down to it is held meanwhile; the
// installation directory itself and anything else from its own folder.
// False with the last error: ERROR_FILE_NOT_FOUND, kRedirectedError (left
// alone: it leads elsewhere), kStillThere, or the system's.
bool RemoveHeld(const wchar_t* path, bool folder);
// Whether RemoveHeld could begin: the same holds and checks, nothing
// deleted. 0, or the error it would meet (as RemoveHeld's).
DWORD CanRemoveHeld(const wchar_t* path, bool folder);
// Deletes a file, or a link to a file or folder without touching its target
// (its attributes as found). A read-only file is made writable first.
bool RemoveEntry(const wchar_t* path, DWORD attributes);

// True when path or a folder between it and base (excluded) is a link or
// junction: what lies below it is somewhere else.
bool LeadsElsewhere(const wchar_t* base, const wchar_t* path);

// The path of a tree walk, in extended-length form, and its length while a
// walk descends.
extern wchar_t g_long[kLongChars];
// The extended-length form of a canonical path into g_long; its length.
int ToLong(const wchar_t* path);

// Visits the entries of the folder g_long[0, length) but "." and "..":
// visit(childLength, attributes) with the child's path in g_long[0,
// childLength), or visit(-1, 0) for a name that does not fit. g_long is
// the folder's path again afterwards.
template <typename Visit>
void ForEachChild(int length, Visit visit) {
  lstrcpyW(g_long + length, L"\\*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(g_long, &found);
  g_long[length] = 0;
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
    const int n = lstrlenW(name);
    if (length + 1 + n >= kLongChars) {
      visit(-1, 0);
      continue;
    }
    g_long[length] = L'\\';
    lstrcpyW(g_long + length + 1, name);
    visit(length + 1 + n, found.dwFileAttributes);
    g_long[length] = 0;
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Deletes the folder g_long[0, length) with everything below it. A folder
// link or junction below it is removed as a link: its target is never
// entered. Names what stays in the report; true when the folder is gone.
bool DeleteTree(int length, int depth);

// One entry the removal expects at a canonical path, and how the log
// speaks of it.
struct Removal {
  const wchar_t* kind;       // the log's first field: file, link, folder, ...
  const wchar_t* path;
  bool folder;               // an empty folder; else a file or a link (removed itself)
  const wchar_t* otherwise;  // why something else found at the path stays
  bool refuseOtherwise;      // ... and whether that counts as a refusal, not a note
  bool namedTwice;           // named by the record and again by the trailer: said once
};

// Looks at the path: true, with its attributes, when the expected kind of
// entry is there. Otherwise the log says that it is not there, why the
// entry found stays, or why it could not be looked at (a failure).
bool FoundAsExpected(const Removal& removal, DWORD* attributes);
// Removes what FoundAsExpected found: ok, kept (a folder that is not
// empty), not there, or a failure with the system's reason.
void RemoveFound(const Removal& removal, DWORD attributes);
// Both.
void RemoveExpected(const Removal& removal);

}  // namespace setupkit::uninstaller
