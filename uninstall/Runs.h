// The uninstaller's two runs and their exit codes.
//
// The first run (started by the user or a script) reads its trailer, asks
// for confirmation and hands over to a copy in the temporary folder, which
// removes the installation and reports the outcome in a message. Silently
// (/S) nothing is asked, the first run removes everything but its own file
// so that its exit code tells how it went, and the copy removes that file,
// the record and the emptied folders.
#pragma once

#include "uninstall/Arguments.h"

namespace setupkit::uninstaller {

// 0 removed (or the user said no), 1 not started, 2 partly removed, 3 no
// usable uninstall information or (silently) no record.
int RunFirst(const wchar_t* self);
// The copy: 0 removed, 1 not started, 2 partly removed.
int RunCopy(const wchar_t* self, const UninstallArgs& args);

}  // namespace setupkit::uninstaller
