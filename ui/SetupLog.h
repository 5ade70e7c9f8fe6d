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

class SetupLog {
 public:
  // Creates (or replaces) the file; path in code page 936. Refused (*own
  // set) for a file of an installation's own name (sys/win32/LogFile.h).
  bool Open(const char* path, bool* own = nullptr);
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

  // One line from code page 936 fields; reason may be null. Counts ok and
  // failed lines for the totals.
  void Line(const char* kind, const char* result, const char* path, const char* reason = nullptr);
  // The last line: totals and the exit code; closes the file.
  void Finish(int exitCode);

  // Lets the log follow the steps of an installation.
  void Observe(setupkit::InstallRequest& request);

  int okCount = 0;
  int failedCount = 0;

 private:
  void Write(const char* cp936, bool last);

  HANDLE file_ = INVALID_HANDLE_VALUE;
};

// The log of this run; open only when /LOG= was given.
extern SetupLog TheLog;
