// Every write and delete of an installation goes through here. A path is
// reached from a root (the installation directory, the program group's
// Programs folder, the desktop) down, one folder at a time, and each folder
// stays open while the entry below it is made, written or deleted: opened
// without FILE_SHARE_DELETE, nobody can rename it or put a link in its place
// meanwhile. A folder that is a link, junction or mount point is refused; the
// entry itself is opened without following a link and deleted through the
// handle that was checked, so the object looked at is the one deleted.
//
// Where the system follows a link even when asked not to (Wine takes a Unix
// symbolic link for the file it points to), the path the system reports for
// the open handle is what gives it away: it must be the held folder's own
// path and the entry's name. Anything else is left alone and reported as
// redirected. UTF-16 paths, no C runtime.
#pragma once

#include <windows.h>

#include <cstdint>

namespace setupkit {

enum class HeldStatus : uint8_t {
  kOk,
  kMissing,     // the entry, or a folder on the way, is not there
  kRedirected,  // a link on the way, or the entry is not where its path says: left alone
  kFailed,      // the system refused; GetLastError() says why
};

// Error codes for the two refusals that have no system code (the customer
// bit set), for messages that say why.
constexpr DWORD kRedirectedError = 0x20000011u;
constexpr DWORD kOutsideRootError = 0x20000012u;
// A deletion the system reported done, and the entry is still there.
constexpr DWORD kStillThereError = 0x20000013u;

// Folder levels held below a root, and the longest path handled.
constexpr int kHeldDepth = 64;
constexpr int kHeldChars = 1024;

// How the entry is opened for writing.
enum class HeldWrite : uint8_t {
  kReplace,  // created, or emptied when there: a link or a file with further names is replaced, never written into
  kAppend,   // created when missing, kept when there; writes go to its end
  kRewrite,  // created empty when missing, kept; read and written in place through the handle
  kExisting,  // only when there, kept; for its attributes and times
};

class HeldPath {
 public:
  HeldPath() = default;
  ~HeldPath() { Release(); }
  HeldPath(const HeldPath&) = delete;
  HeldPath& operator=(const HeldPath&) = delete;

  // Opens and holds the root folder. asSpelled: the root's own path must be
  // the one the system reports (no link anywhere above it, checked from the
  // drive down); else the root may be reached through links (a system
  // folder) and its reported path becomes the reference below it. create
  // (with asSpelled): missing levels are made, each checked and held.
  HeldStatus HoldRoot(const wchar_t* root, bool asSpelled, bool create = false);

  // Holds every folder between the root and path's last component; path
  // must lie below the root as spelled. create: missing folders are made
  // (and checked like the others). The entry itself is not opened.
  HeldStatus HoldParents(const wchar_t* path, bool create);

  // After HoldParents: opens the entry for writing as mode says; the handle
  // is the caller's. INVALID_HANDLE_VALUE with *status when not.
  HANDLE OpenForWriting(HeldWrite mode, HeldStatus* status);
  // After HoldParents: opens the entry for reading (a file, checked).
  HANDLE OpenForReading(HeldStatus* status);
  // After HoldParents: deletes the entry through the handle it was checked
  // with. folder: an empty real folder is expected; else a file, or a link
  // itself (never its target). A read-only file is made writable first.
  HeldStatus Delete(bool folder);
  // After HoldParents: whether Delete could begin, with the same opening and
  // checks (the entry where its path says, of the kind expected, the access
  // to delete it and nobody holding it against that); nothing is deleted.
  // Whether the deletion itself then succeeds (a running program's own file,
  // a folder that is not empty) is not known until it is tried.
  HeldStatus CanDelete(bool folder);
  // After HoldParents: the file `name` of the held folder (one written
  // beforehand, say through OpenForWriting) takes the entry's name, renamed
  // through its handle over what is there: nothing, a file where its path
  // says, or a link itself (never its target); a folder stays. `name` must
  // be a plain file with one name, where its path says.
  HeldStatus ReplaceWith(const wchar_t* name);
  // After HoldParents: what is there, checked: kOk (a file or folder where
  // its path says, *isFolder set), kMissing, kRedirected (also a link
  // itself that the system shows as one: *isLink set).
  HeldStatus Look(bool* isFolder, bool* isLink);

  // The root as spelled to HoldRoot.
  const wchar_t* Root() const { return root_; }
  // The held folder the entry is in, as the system reports it.
  const wchar_t* ParentFinal() const { return final_; }
  void Release();
  // Lets the folders below the root go (a folder held here cannot be deleted
  // through another holder).
  void ReleaseBelowRoot();

 private:
  HeldStatus Hold(const wchar_t* path, const wchar_t* expected, bool create);
  // The entry opened for deletion and checked (Delete, CanDelete).
  HANDLE OpenForDeleting(bool folder, HeldStatus* status, DWORD* attributes);
  bool ExpectedLeaf(wchar_t* out) const;

  HANDLE held_[kHeldDepth + 1] = {};
  int count_ = 0;
  int rootCount_ = 0;                   // held_[0, rootCount_) are the root's levels
  wchar_t root_[kHeldChars] = {};   // as spelled
  wchar_t final_[kHeldChars] = {};  // the deepest held folder, as reported
  wchar_t rootFinal_[kHeldChars] = {};
  wchar_t path_[kHeldChars] = {};   // the entry, as spelled
  const wchar_t* name_ = nullptr;   // its last component, in path_
  int heldLength_ = -1;             // path_[0, heldLength_) is the folder held for it
  bool heldMade_ = false;           // ... reached with create
};

// One-call forms. A path that does not lie below root is refused
// (kRedirected, last error kOutsideRootError).
HeldStatus HeldDelete(const wchar_t* root, const wchar_t* path, bool folder);
HeldStatus HeldCanDelete(const wchar_t* root, const wchar_t* path, bool folder);
HANDLE HeldOpenForWriting(const wchar_t* root, const wchar_t* path, HeldWrite mode, HeldStatus* status);

// The path the system reports for an open handle (a "\\?\" prefix kept);
// false when it cannot say (before Vista, where there are no symbolic links
// to files to find).
bool HandleFinalPath(HANDLE h, wchar_t* out, DWORD capacity);

// True when the entry h was opened on is path's last component in the folder
// path names (that folder opened as the system resolves it): false when the
// system followed a link at the last step. True when the system cannot say.
bool WhereItsPathSays(HANDLE h, const wchar_t* path);

// True when the deepest existing folder of dir (a whole, canonical path) is
// not where its path says: a link, junction or mount point lies on the way
// from the drive down. Checked before anything is made there.
bool LeadsThroughLink(const wchar_t* dir);

}  // namespace setupkit
