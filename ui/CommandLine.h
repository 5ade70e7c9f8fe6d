// The setup program's command line, for unattended installations:
//
//   setup.exe [/S] [/ORDERBOARD=N] [/FONT=N] [/LOG=FILE] [/D=DIR]
//
// Switch names are case-insensitive. /D= comes last and takes the rest of
// the line as it stands, spaces included, so a directory needs no quotes;
// a launcher may also put the whole argument in quotes. Every other
// argument (and a quoted /D=) is split as the system's CommandLineToArgvW
// splits one: quotes group blanks, backslashes escape only a quote. The
// line is code page 936 bytes as the system hands it over; a double-byte
// character is taken whole, since its trail byte may be a backslash. Pure
// code: no window or system headers, so it is tested natively.
#pragma once

#include <cstddef>

namespace setupkit {

// The choices of the preference pages, by list index.
constexpr int kOrderBoardChoices = 2;  // 0 the traditional order board, 1 the one-click one
constexpr int kFontChoices = 3;        // 0 small, 1 medium, 2 large
constexpr int kDefaultOrderBoard = 0;
constexpr int kDefaultFont = 1;

constexpr size_t kMaxLogPath = 259;  // what the system's ANSI file calls take

struct SetupArgs {
  bool silent = false;           // /S
  int orderBoard = -1;           // /ORDERBOARD=N; -1 when not given
  int font = -1;                 // /FONT=N; -1 when not given
  char logPath[kMaxLogPath + 1] = {};  // /LOG=FILE; empty when not given
  char dir[256] = {};            // /D=DIR; empty when not given

  bool any() const { return silent || orderBoard >= 0 || font >= 0 || logPath[0] || dir[0]; }
};

// Parses the arguments (the command line after the program's own name).
// False on a bad argument: unknown or repeated switch, a value out of range
// or missing, a path too long for its field; `why` (code page 936) then says
// which and what is wrong. `out` keeps what was read before the fault (so a
// /S and /LOG before it still apply to how the fault is reported).
bool ParseSetupArgs(const char* args, SetupArgs& out, char* why, size_t whyCapacity);

// Whether /S stands among the arguments (before any /D=, split the same
// way), even when the line is bad: a silent run must never wait on a
// message box.
bool HasSilentSwitch(const char* args);

// The arguments of a whole command line: what follows the program's name.
// A quoted name ends at the next quote. An unquoted one is the module's
// own file name (`moduleName`, code page 936; or its trailing components,
// or either without ".exe") when the line starts with it, spaces and all,
// so a launcher that passes an unquoted path with a space still starts the
// program without arguments; otherwise it ends at the first space or tab.
const char* SkipProgramName(const char* commandLine, const char* moduleName);

}  // namespace setupkit
