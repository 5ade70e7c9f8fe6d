// The installation log of /LOG=FILE: UTF-8 with a byte-order mark (so
// Notepad reads it), one line per step, tab-separated:
//
//   KIND <tab> RESULT <tab> PATH [<tab> REASON]
//
// RESULT is "ok", "FAILED", "REFUSED" or "note". Each line goes to the file
// as it is written, so a run that ends abruptly leaves what happened so
// far. The last line gives the totals and the exit code.
#pragma once

#include <windows.h>

#include "engine/Engine.h"
#include "sys/win32/Text936.h"

class SetupLog {
 public:
  // Creates (or replaces) the file. Refused (*own set) for a file of an
  // installation's own name (sys/win32/LogFile.h).
  bool Open(const wchar_t* path, bool* own = nullptr);
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

  // One line from code page 936 fields; reason may be null. Counts ok and
  // failed lines for the totals.
  void Line(const char* kind, const char* result, const char* path, const char* reason = nullptr);
  // The same with a path (and a reason) in UTF-16, the system's: the setup
  // file's own path, the command line, a shell folder.
  void Line(const char* kind, const char* result, const wchar_t* path, const wchar_t* reason = nullptr);
  void Line(const char* kind, const char* result, const wchar_t* path, const char* reason);
  // The last line: totals and the exit code; closes the file.
  void Finish(int exitCode);

  // Lets the log follow the steps of an installation.
  void Observe(setupkit::InstallRequest& request);

  int okCount = 0;
  int failedCount = 0;

 private:
  void Count(const char* result);
  void Write(const setupkit::WideText& line, bool last);

  HANDLE file_ = INVALID_HANDLE_VALUE;
};

// The log of this run; open only when /LOG= was given.
extern SetupLog TheLog;
