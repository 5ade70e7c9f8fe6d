// The uninstaller's command line. A person or a script starts it as
//
//   卸载.exe [/S] [/LOG=FILE]
//
// (/S: no question and no window; /LOG=: what happened, UTF-8; the names
// without regard to case, each at most once). The first run starts its copy
// in the temporary folder as
//
//   "COPY" /finish HANDLE "ORIGINAL" [/whole | /S] [/logto=LOG] [/report=REPORT]
//
// HANDLE: the first run's process (inherited, hexadecimal), which the copy
// waits for; ORIGINAL: the uninstaller in the installation directory;
// /whole: there is no install record and the user agreed to remove the
// whole folder; /S: the first run was silent. LOG: the first run's log
// file, inherited, which the copy goes on writing; REPORT: the write end
// of a pipe on which the silent copy tells the first run what it will
// remove (uninstall/HandOver.h). That line is written here and read back
// exactly.
//
// Arguments are split as the system splits a program's command line: at
// blanks outside quotes, the quotes dropped, backslashes before a quote
// halved (so a quoted value may hold spaces). Pure code on UTF-16 strings
// without system headers, so it is tested natively.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupkit {

struct UninstallArgs {
  bool ok = false;                // false: an unknown, repeated or empty argument
  bool silent = false;            // /S, on either line
  const char16_t* log = nullptr;  // /LOG=FILE; null when not given
  // The copy in the temporary folder (/finish).
  bool finish = false;
  uint64_t firstRun = 0;  // HANDLE: its leading hexadecimal digits; 0 when none
  const char16_t* original = nullptr;
  bool whole = false;  // /whole
  uint64_t logHandle = 0;     // /logto=: 0 when none
  uint64_t reportHandle = 0;  // /report=: 0 when none
};

// Parses a whole command line as the system hands it over, the program's
// name first (null: none). `moduleName` (the module's file name; null:
// unknown) lets an unquoted name with a space in it be skipped whole. The arguments are split into `storage`, which
// must hold the line's length plus one units (else the line is bad); the
// strings returned point into it. On a bad line, /S and /LOG= read before
// or after the fault still count, so the fault is reported the way the run
// asked for.
UninstallArgs ParseUninstallCommandLine(const char16_t* line, const char16_t* moduleName, char16_t* storage,
                                         size_t storageUnits);

// How the copy goes on: after the user's yes, after the yes to removing a
// folder without a record (/whole), or silently (/S).
enum class HandOverMode { kConfirmed, kWhole, kSilent };

// The copy's command line; false when it does not fit in `capacity` units.
// logHandle and reportHandle: 0 leaves them out.
bool FormatHandOverLine(const char16_t* copy, uint64_t firstRun, const char16_t* original, HandOverMode mode,
                        char16_t* out, size_t capacity, uint64_t logHandle = 0, uint64_t reportHandle = 0);

}  // namespace setupkit
