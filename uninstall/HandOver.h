// The hand-over to a copy in the temporary folder. A running program cannot
// delete its own file, so the first run copies itself into the temporary
// folder and starts the copy with an inherited handle to itself (the line
// is in uninstall/Arguments.h); the copy checks that the original is the
// very same program, waits for the first run to end, and can then delete
// the original's file and folder.
#pragma once

#include <windows.h>

#include <cstdint>

#include "uninstall/Arguments.h"

namespace setupkit::uninstaller {

enum class HandOverResult { kStarted, kNotCopied, kNotStarted };

// Copies the uninstaller at `self` into the temporary folder and starts the
// copy, which then waits for this process to end. A copy that could not be
// started is deleted again.
HandOverResult StartCopy(const wchar_t* self, HandOverMode mode);

// The copy: the original is byte for byte the program that runs (`mine`),
// trailer included, so that no other folder can be named on the line.
bool IsSameProgram(const uint8_t* mine, DWORD size, const wchar_t* original);

// The copy waits (a while) for the first run to end; 0: no handle.
void WaitForFirstRun(uint64_t handle);

// The original's file, which may stay locked for a moment after its
// process ended.
void DeleteOriginal(const wchar_t* exe);

// Restricts where DLLs are loaded from to the system folder, for every
// load from here on (a copy runs in the user's temporary folder, where
// anyone who can write there could plant a DLL). The statically imported
// DLLs are all known DLLs, which the system loads from its own folder.
void RestrictDllSearch();

// Deletes the copies earlier runs left in the temporary folder (a copy
// cannot delete its own file; scheduling that for the restart needs rights
// the user may not have). Only files named as copies are, each a plain
// file of one name that lies in the temporary folder itself; one still
// running stays, as its file is in use. `self` is never deleted.
void DeleteLeftoverCopies(const wchar_t* self);

}  // namespace setupkit::uninstaller
