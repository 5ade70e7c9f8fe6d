// Texts and directory rules of the setup program that need no window: the
// welcome title, the checks of an installation directory, the folder-browser
// composition and the messages for a refused package. The Chinese texts are
// code page 936 bytes (this file's users are built with that execution
// character set).
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/Format.h"

namespace setupkit {

// Largest installation directory in bytes (the record's field holds 255 and
// a terminator).
constexpr size_t kMaxInstallDir = 255;

// "欢迎使用" + product + " " + version + " ": the title of the welcome dialog
// and of the wizard. Cut to fit `capacity` (always terminated).
void BuildWelcomeTitle(const char* productName, const char* version, char* out, size_t capacity);

enum class DirProblem { kNone, kEmpty, kRelative, kTooLong, kTooLongForFiles, kNotInCodePage };

// An installation directory must be a whole path: a drive letter, colon and
// backslash, or a network path (two backslashes and a server name); and it
// must fit into the record's 255 bytes, and so must the directory, a
// backslash and the longest path the package puts below it (`longestInside`
// bytes; 0: not checked).
DirProblem CheckInstallDir(const char* dir, size_t longestInside = 0);
// The sentence that tells the user why the directory was not taken.
// (kNotInCodePage: a directory with characters that code page 936, in
// which the installation names its files, cannot write; the program finds
// it when it turns the text it was given into that code page.)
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
