// The setup program's command line, for unattended installations:
//
//   setup.exe [/S] [/ORDERBOARD=N] [/FONT=N] [/LOG=FILE] [/D=DIR]
//
// Switch names are case-insensitive. /D= comes last and takes the rest of
// the line as it stands, spaces included, so a directory needs no quotes;
// a launcher may also put the whole argument in quotes. Every other
// argument (and a quoted /D=) is split as the system's CommandLineToArgvW
// splits one: quotes group blanks, backslashes escape only a quote. The
// line is UTF-16 as the system hands it over (GetCommandLineW), its
// program's name skipped and its arguments split by the rules the
// uninstaller reads its own line by (rules/CommandLine.h). Pure code: no
// window or system headers, so it is tested natively.
#pragma once

#include <cstddef>

namespace setupkit {

// The choices of the preference pages, by list index.
constexpr int kOrderBoardChoices = 2;  // 0 the traditional order board, 1 the one-click one
constexpr int kFontChoices = 3;        // 0 small, 1 medium, 2 large
constexpr int kDefaultOrderBoard = 0;
constexpr int kDefaultFont = 1;

constexpr size_t kMaxLogPath = 259;  // MAX_PATH and its terminator
// In code page 936, the form the installation takes it in, a directory has
// at most 255 bytes; it has no more characters than bytes there.
constexpr size_t kMaxDirArgument = 255;

struct SetupArgs {
  bool silent = false;           // /S
  int orderBoard = -1;           // /ORDERBOARD=N; -1 when not given
  int font = -1;                 // /FONT=N; -1 when not given
  char16_t logPath[kMaxLogPath + 1] = {};   // /LOG=FILE; empty when not given
  char16_t dir[kMaxDirArgument + 1] = {};   // /D=DIR; empty when not given

  bool any() const { return silent || orderBoard >= 0 || font >= 0 || logPath[0] || dir[0]; }
};

// Parses the arguments (the command line after the program's own name).
// False on a bad argument: unknown or repeated switch, a value out of range
// or missing, a path too long for its field; `why` (capacity units, always
// terminated) then says which and what is wrong. `out` keeps what was read
// before the fault (so a /S before it still applies to how the fault is
// reported), and its logPath is the first usable /LOG= of the whole line
// (FindLogSwitch), so that the refusal goes into the log asked for wherever
// that stands. Whether the directory has a code page 936 form, and fits in
// 255 bytes there, is for the caller to check.
bool ParseSetupArgs(const char16_t* args, SetupArgs& out, char16_t* why, size_t whyCapacity);

// Whether /S stands among the arguments (before an unquoted /D=, which
// takes the rest of the line; split the same way), even when the line is
// bad: a silent run must never wait on a message box.
bool HasSilentSwitch(const char16_t* args);

// The first /LOG= among the arguments (as for HasSilentSwitch) whose path is
// usable as ParseSetupArgs takes one (not empty, no quote, fits), even when
// the line is bad, into logPath (kMaxLogPath + 1 units); false, logPath
// empty, when there is none.
bool FindLogSwitch(const char16_t* args, char16_t* logPath);


}  // namespace setupkit
