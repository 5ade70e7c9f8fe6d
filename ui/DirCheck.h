// The directory page's checks of the chosen installation directory, before
// anything is installed: a protected folder (the rules the uninstaller
// applies) or one that cannot be created is refused with the reason; a
// folder that already holds an installation or other files is installed
// into only when the user says so.
#pragma once

#include <windows.h>

// True when the installation may go into dir (ANSI). Otherwise the user has
// been told why, or has answered No; the page then stays.
bool ConfirmInstallDir(HWND owner, const char* dir);
