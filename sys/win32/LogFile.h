// The log file of a run (/LOG=) of the setup program or the uninstaller. It
// is created or replaced before anything else happens, so it must not be one
// of an installation's own files: a log written over Install.rec or 卸载.exe
// would leave an installation that cannot be removed. No C runtime.
#pragma once

#include <windows.h>

namespace setupkit {

// Opens path for writing with its old content replaced. Refused, the file
// left as it was (and *own set), when its name is an installation's own
// (rules/NameRules.h: InstallationFileNameUtf16), by the name asked for (as
// the system reads it: trailing dots and spaces dropped) or by the name the
// system reports for the opened file (reached by a short name or as a
// stream). INVALID_HANDLE_VALUE when refused or not opened.
HANDLE OpenLogFile(const wchar_t* path, bool* own);

}  // namespace setupkit
