// The folders of this machine and user that nothing may install into or
// delete, looked up from the system, and the one spelling of a path the
// checks compare. Shared by the uninstaller and the setup program's
// directory page, so both apply the same rules (rules/ProtectedFolders.h).
// Windows only; no C runtime (the uninstaller has none).
#pragma once

#include <windows.h>

#include "rules/ProtectedFolders.h"

namespace setupkit {

// Longest path handled, in UTF-16 units.
constexpr int kSystemFolderChars = 1024;

// One spelling per path (NormalizePath, with the long names of what exists);
// false when the path has no single meaning. out holds kSystemFolderChars.
bool Canonical(const wchar_t* raw, wchar_t* out);
// Where an existing path really leads once every link on the way is
// followed; false when unknown.
bool Resolved(const wchar_t* path, wchar_t* out);

// The protected folders, looked up once, when first needed (one thread).
const KnownFolders& SystemFolders();

// InstallDirVerdict for a canonical folder, by its own name and by where it
// really leads.
PathVerdict FolderVerdict(const wchar_t* dir);

}  // namespace setupkit
