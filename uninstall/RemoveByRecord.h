// Removing what the install record lists: the files and copies the
// installation made (the settings file "Rur.ini" among them), its links,
// the record itself, then the folders it made that are empty (deepest first).
// Everything else in the installation directory stays and is named.
#pragma once

#include <windows.h>

#include <cstdint>

#include "rules/RecordFormat.h"
#include "rules/Trailer.h"

namespace setupkit::uninstaller {

// The silent first run removes everything but its own file (this path,
// canonical), which is still running, the record and the installation
// directory: its copy removes those three, and its report on them is what
// the first run logs of them (uninstall/HandOver.h). Null otherwise.
extern const wchar_t* g_leaveForCopy;

// What the trailer makes the installation's outside its folder
// (uninstall/Links.h, g_own), with the earlier groups the record (null:
// none) names.
void ReadOwnership(const TrailerFields& trailer, const uint8_t* record, DWORD size);

// Whether the record (null: none) has the installation made the folder
// `dir` (canonical): a folder that was there before stays.
bool RecordMadeFolder(const uint8_t* record, DWORD size, const wchar_t* dir);

// The install record beside the uninstaller in `dir`; null when there is
// none (FreeWholeFile).
uint8_t* ReadRecord(const wchar_t* dir, DWORD* size);

// Removes what the record (null: none) lists from the canonical
// installation directory `dir`; status says whether every line was read.
// Its links and program group only as far as the uninstaller's own trailer
// makes them the installation's (uninstall/Links.h, OwnLinks).
void RemoveRecorded(const wchar_t* dir, const uint8_t* record, DWORD size, const TrailerFields& trailer,
                    RecordStatus* status);

}  // namespace setupkit::uninstaller
