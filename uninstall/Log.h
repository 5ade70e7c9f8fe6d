// The account of a removal. With /LOG=FILE every step is one UTF-8 line,
// KIND<TAB>RESULT<TAB>PATH[<TAB>REASON], where RESULT is ok, FAILED, REFUSED
// or note, and the last line gives the totals and the exit code. What could
// not be removed, and what stays because the installation did not make it,
// is also kept for the closing message.
#pragma once

#include <windows.h>

#include <cstdint>

#include "uninstall/Common.h"
#include "uninstall/Messages.h"

namespace setupkit::uninstaller {

// /S: no window at all; what a message would say goes to the log.
extern bool g_silent;

// Opens (creates) the log; false when it cannot be created.
bool OpenLog(const wchar_t* path);
// The copy in the temporary folder goes on writing the log of the run that
// started it (its inherited handle, after that run's own lines and totals).
// failuresOnly: only FAILED and REFUSED steps and messages are written, and
// the totals line only after any of them. False when the handle is no file.
bool ContinueLog(uint64_t handle, bool failuresOnly);
// The open log, INVALID_HANDLE_VALUE without one.
HANDLE LogHandle();
// The totals line with the exit code, and the log closed.
void CloseLog(int exitCode);

// One log line, fields joined with tabs by the caller; nothing without a log.
void LogLine(const wchar_t* line);
// One step of the removal (see above); ok and FAILED/REFUSED are counted.
void LogStep(const wchar_t* kind, const wchar_t* result, const wchar_t* path, const wchar_t* reason = nullptr);
bool HasLog();

// The system's words for an error code, with the code.
const wchar_t* SystemReason(DWORD code);

constexpr int kListed = 8;  // paths named in the closing message

// Paths for the closing message: the first kListed, then how many more.
class Report {
 public:
  void Add(const wchar_t* path, bool refused);
  int count() const { return count_; }
  void List(Text& text) const;

 private:
  int count_;
  wchar_t paths_[kListed][kPathChars];
  bool refused_[kListed];
};

extern Report g_report;  // what could not be removed
extern Report g_kept;    // what stays because the installation did not make it
extern Report g_atRestart;  // files in use, left to be removed when the system restarts

// A step that failed or was refused: named in the closing message and the log.
void Failed(const wchar_t* kind, const wchar_t* path, const wchar_t* reason);
void Refused(const wchar_t* kind, const wchar_t* path, const wchar_t* reason);
// Whether Failed named path, so that the list of what was kept does not
// name it a second time as if the user had put it there.
bool FailedBefore(const wchar_t* path);

// Links and the program group are named by the record and again by the
// trailer: the second time the log need not say that they are gone or kept.
void NoteRemoved(const wchar_t* path);
bool RemovedBefore(const wchar_t* path);

}  // namespace setupkit::uninstaller
