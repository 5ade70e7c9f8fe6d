// The links on the desktop and in the Start menu, and the program group.
// The install record names them, and the uninstaller's trailer names them
// again (for installations whose record is damaged or missing): both go
// through the same checks here.
#pragma once

#include "rules/Trailer.h"

namespace setupkit::uninstaller {

// A link its trailer makes the installation's (a path in code page 936;
// empty for a skipped shortcut): a ".lnk" file right on the desktop,
// right in the trailer's program group or right in an earlier group
// (OwnLinks), never reached through a folder link.
void RemoveLink(const char* cp936);
// The program group, when it is empty and below the Programs folder.
void RemoveProgramGroup(const char* cp936);
// The links and the program group the trailer names.
void RemoveTrailerLinks(const TrailerFields& trailer);

// What the uninstaller's own trailer makes the installation's outside its
// folder. The install record lies beside the uninstaller and anybody who can
// write there may add lines to it; the trailer is part of the running
// program. A record's link or program group counts only when the trailer
// agrees.
struct OwnLinks {
  static constexpr int kChars = kTrailerField * 2;
  wchar_t group[kChars];  // canonical; empty when none
  bool groupIsPrograms;   // the links went straight into the Programs folder
  wchar_t links[kTrailerMaxLinks][kChars];  // canonical
  int count;
  // Earlier groups: folders strictly below the Programs folder that the
  // record says an installation made (G lines) and that hold a link the
  // trailer names (an upgrade took it over after renaming its group).
  wchar_t earlier[kTrailerMaxLinks][kChars];
  int earlierCount;
};
extern OwnLinks g_own;
// Sets g_own from the trailer, without earlier groups; then each G line of
// the record (canonical) is noted (uninstall/RemoveByRecord.h, ReadOwnership).
void ReadOwnLinks(const TrailerFields& trailer);
void NoteRecordedGroup(const wchar_t* folder);
// A link the trailer names, or one right in its program group (never right
// in the Programs folder itself, which holds other programs' links).
bool IsOwnLink(const wchar_t* link);
// The trailer's program group, an earlier group, or a folder on the way to
// either; strictly below the Programs folder.
bool IsOwnGroup(const wchar_t* folder);

}  // namespace setupkit::uninstaller
