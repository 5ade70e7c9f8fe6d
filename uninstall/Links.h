// The links on the desktop and in the Start menu, and the program group.
// The install record names them, and the uninstaller's trailer names them
// again (for installations whose record is damaged or missing): both go
// through the same checks here.
#pragma once

#include "rules/Trailer.h"

namespace setupkit::uninstaller {

// A link its trailer makes the installation's (a path in the ANSI code
// page; empty for a skipped shortcut): a ".lnk" file right on the desktop or
// right in a folder of the Start menu's Programs, never reached through a
// folder link.
void RemoveLink(const char* ansi);
// The program group, when it is empty and below the Programs folder.
void RemoveProgramGroup(const char* ansi);
// The links and the program group the trailer names.
void RemoveTrailerLinks(const TrailerFields& trailer);

// What the uninstaller's own trailer makes the installation's outside its
// folder. The install record lies beside the uninstaller and anybody may add
// lines to it; the trailer is part of the running program. A record's link
// or program group counts only when the trailer agrees.
struct OwnLinks {
  wchar_t group[kTrailerField * 2];  // canonical; empty when none
  bool groupIsPrograms;              // the links went straight into the Programs folder
  wchar_t links[kTrailerMaxLinks][kTrailerField * 2];  // canonical
  int count;
};
void ReadOwnLinks(const TrailerFields& trailer, OwnLinks& own);
// A link the trailer names, or one right in its program group (never right
// in the Programs folder itself, which holds other programs' links).
bool IsOwnLink(const OwnLinks& own, const wchar_t* link);
// The trailer's program group, the folder of a link it names (an earlier
// version's group, after an upgrade), or a folder on the way to either;
// strictly below the Programs folder.
bool IsOwnGroup(const OwnLinks& own, const wchar_t* folder);

}  // namespace setupkit::uninstaller
