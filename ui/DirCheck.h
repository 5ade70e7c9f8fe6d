// The directory page's checks of the chosen installation directory, before
// anything is installed: a protected folder (the rules the uninstaller
// applies) or one that cannot be created is refused with the reason; a
// folder that already holds an installation or other files is installed
// into only when the user says so.
#pragma once

#include <windows.h>

#include <cstddef>

// Why the installation may not go into dir (code page 936), as a sentence
// in `why`: an invalid path, a protected folder, a file in the way, or a
// folder that cannot be created (tried, and what was made is removed
// again). False when it may. The page and the unattended installation both
// apply it.
bool InstallDirRefused(const char* dir, char* why, size_t capacity);

// Whether the folder dir holds any entry.
bool FolderHoldsAnything(const char* dir);

// True when the installation may go into dir (code page 936). Otherwise the
// user has been told why, or has answered No; the page then stays.
bool ConfirmInstallDir(HWND owner, const char* dir);
