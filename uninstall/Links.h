// The links on the desktop and in the Start menu, and the program group.
// The install record names them, and the uninstaller's trailer names them
// again (for installations whose record is damaged or missing): both go
// through the same checks here.
#pragma once

#include "rules/Trailer.h"

namespace setupkit::uninstaller {

// A link the installation made (a path in the ANSI code page; empty for a
// skipped shortcut): a ".lnk" file right on the desktop or right in `group`
// (canonical; may be null), never reached through a folder link.
void RemoveLink(const char* ansi, const wchar_t* group);
// A link named by the install record: the checks of RemoveLink, with the
// folder it lies in as its group.
void RemoveRecordedLink(const char* ansi);
// The program group, when it is empty and below the Programs folder.
void RemoveProgramGroup(const char* ansi);
// The links and the program group the trailer names.
void RemoveTrailerLinks(const TrailerFields& trailer);

}  // namespace setupkit::uninstaller
