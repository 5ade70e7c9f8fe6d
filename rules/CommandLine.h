// A Windows program's command line as the system hands it over
// (GetCommandLineW), read the way the setup program and the uninstaller
// both read theirs: where the program's own name ends, and the arguments
// split as the system's CommandLineToArgvW splits them. UTF-16 throughout:
// read in the system's code page, a setup file or a folder named in Chinese
// on a Western system would be '?' characters. Pure code without the C
// runtime (the uninstaller uses it too).
#pragma once

#include <cstddef>

namespace setupkit {

// What follows the program's name in a whole command line. A quoted name
// ends at the next quote (the system knows no escapes in it). An unquoted
// one is the module's own file name (`moduleName`, as GetModuleFileNameW
// gives it; or its trailing components, or either without ".exe") when the
// line starts with it, spaces and all, the longest match winning: a
// launcher may pass an unquoted path with a space as the whole line.
// Otherwise it ends at the first space or tab.
const char16_t* SkipProgramName(const char16_t* line, const char16_t* moduleName);

inline bool IsArgumentBlank(char16_t c) { return c == u' ' || c == u'\t'; }

struct SplitArgument {
  size_t length = 0;
  bool unbalanced = false;  // a quoted part not closed at the end of the line
  bool tooLong = false;     // more than capacity - 1 units: cut there
};

// Splits the next argument off p (which stands at no blank) into out
// (capacity units, terminated): blanks outside quotes end it and the quotes
// are dropped; backslashes are ordinary except right before a quote, where
// 2n of them give n and the quote opens or closes the quoted part, and 2n+1
// give n and a quote character; quotes in a row count on from the quoting
// state (1 inside, 0 outside), every third one a quote character. p is left
// after the argument.
SplitArgument SplitNextArgument(const char16_t*& p, char16_t* out, size_t capacity);

}  // namespace setupkit
