// Texts and directory rules of the setup program that need no window: the
// welcome title, the checks of an installation directory, the folder-browser
// composition and the messages for a refused package. The Chinese texts are
// code page 936 bytes (this file's users are built with that execution
// character set).
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/Format.h"
#include "rules/InstallDir.h"

namespace setupkit {

// "欢迎使用" + product + " " + version + " ": the title of the welcome dialog
// and of the wizard. Cut to fit `capacity` (always terminated).
void BuildWelcomeTitle(const char* productName, const char* version, char* out, size_t capacity);

// The sentence that tells the user why the directory was not taken. The
// rules themselves (CheckInstallDir, DirProblem) and their words are the
// packer's too: rules/InstallDir.h, rules/InstallDirWords.h.
const char* DirProblemText(DirProblem problem);

// The last component of a directory: what follows its last backslash, the
// trail byte of a double-byte character not taken for one (rules/Path936.h;
// empty when it ends with one). A directory without a backslash gives
// what follows a leading drive ("C:Demo" gives "Demo"), else all of it.
const char* LastComponent(const char* dir);

// The folder browser's result: the chosen folder, one backslash unless the
// folder already ends with one, then the last component of `installDir`.
// Returns false (out empty) when it does not fit into `capacity`.
bool ComposeBrowsedDir(const char* chosen, const char* installDir, char* out, size_t capacity);

// The message for a package the loader refused: what is wrong in words a
// user understands (chosen by the verdict's fault), then the loader's own
// reason for whoever reports it.
void DescribeRefusal(const LoadVerdict& verdict, char* out, size_t capacity);

}  // namespace setupkit
