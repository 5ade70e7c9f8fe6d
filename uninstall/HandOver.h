// The hand-over to a copy in the temporary folder. A running program cannot
// delete its own file, so the first run copies itself into the temporary
// folder and starts the copy with an inherited handle to itself (the line
// is in uninstall/Arguments.h); the copy checks that the original is the
// very same program, waits for the first run to end, and can then delete
// the original's file and folder.
//
// Silently, the first run removes everything but its own file, the record
// and the folder, and those three only its copy can remove once the first
// run has ended. So that the first run's exit code and log still tell the
// truth, it waits for its copy to look at them (CopyReport) before it ends:
// the copy holds and checks each exactly as its removal will, and says
// which will go and why any other will not. Whatever then still fails,
// once the first run has ended, the copy adds to the first run's log.
#pragma once

#include <windows.h>

#include <cstdint>

#include "uninstall/Arguments.h"

namespace setupkit::uninstaller {

enum class HandOverResult { kStarted, kNotCopied, kNotStarted };

// What the silent copy finds, for each of the entries left to it: 0 when it
// will go, else the error its removal would meet, or one of the two below.
struct CopyReport {
  uint32_t magic;
  uint32_t uninstaller;
  uint32_t record;
  uint32_t folder;
};
constexpr uint32_t kCopyReportMagic = 0x31524B53;  // "SKR1"
// The folder stays, and that is no failure: it holds something the
// installation did not make (named as kept) or that could not be removed
// (named as failed).
constexpr DWORD kFolderKept = ERROR_DIR_NOT_EMPTY;
// The folder was there before the installation: it is not the copy's to remove.
constexpr DWORD kFolderNotMine = 0x20000031;

// The first run's ends of a silent hand-over: the copy's process and the
// read end of its report.
struct CopyTalk {
  HANDLE process = nullptr;
  HANDLE report = nullptr;
};

// Copies the uninstaller at `self` into the temporary folder and starts the
// copy, which then waits for this process to end. log (INVALID_HANDLE_VALUE:
// none) is passed on for the copy to go on writing; with talk, the copy is
// given a pipe to report on (AwaitCopyReport). A copy that could not be
// started is deleted again.
HandOverResult StartCopy(const wchar_t* self, HandOverMode mode, HANDLE log, CopyTalk* talk);

// The first run: the copy's report, waited for until it comes, the copy
// ends without one, or two minutes have passed; false without one. Closes
// the handles of talk.
bool AwaitCopyReport(CopyTalk& talk, CopyReport* report);
// The copy: sends the report on the pipe it was given (0: none), then
// closes it.
void SendCopyReport(uint64_t pipe, const CopyReport& report);

// Moves this process's current folder to the system folder: a current folder
// inside the installation directory would keep it from being removed.
void LeaveCurrentFolder();

// The copy: the original is byte for byte the program that runs (`mine`),
// trailer included, so that no other folder can be named on the line.
bool IsSameProgram(const uint8_t* mine, DWORD size, const wchar_t* original);

// The copy waits (a while) for the first run to end; 0: no handle.
void WaitForFirstRun(uint64_t handle);

// The original's file, which may stay locked for a moment after its
// process ended. False, with the last error, when it is still there.
bool DeleteOriginal(const wchar_t* exe);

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
