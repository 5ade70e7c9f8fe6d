// Names as Windows takes them: which names it cannot create (the one table
// of rules/NameRules, with the packer's messages), and which two names it
// sees as one. The build checks every installed name with these, so that the
// package never holds what the setup program cannot write. The case folding
// stays here: it needs the C library's Unicode tables, which only the packer
// has and uses.
#pragma once

#include <string>

namespace setupkit {

// Why `name` (UTF-8) cannot be a Windows file or folder name ("" when it can):
// empty, "." or "..", control characters, <>:"/\|?*, a trailing space or
// dot, or a device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9,
// LPT0-9, COM¹²³, LPT¹²³), also with an extension or spaces before it.
std::string WindowsNameProblem(const std::string& name);

// A key under which names that Windows takes for the same name are equal:
// each character mapped to its simple upper case (Unicode, not only ASCII:
// "Ａ" and "ａ", "Д" and "д"). Invalid UTF-8 is kept as it is.
std::string FoldCase(const std::string& utf8);

}  // namespace setupkit
