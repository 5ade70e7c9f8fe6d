// The rules an installation directory must pass before anything is
// installed, as the setup program applies them to the directory page's text
// and to /D=, and as the packer applies them to a manifest's default: first
// the text (a whole path that fits), then one spelling of it
// (NormalizePath), then the folders it must not be (InstallDirVerdict).
// What only the installing machine can tell (links on the way, a missing
// drive, a file in the way, a folder that cannot be made) the setup program
// checks there (ui/DirCheck.cpp). The sentences for each problem are in
// rules/InstallDirWords.h.
#pragma once

#include <cstddef>

#include "rules/ProtectedFolders.h"

namespace setupkit {

// Largest installation directory in bytes (the record's field holds 255 and
// a terminator).
constexpr size_t kMaxInstallDir = 255;

// Why a directory is refused, in the order of the checks.
enum class DirProblem {
  kNone,
  kEmpty,
  kRelative,         // not a drive letter, colon and backslash, nor a network path
  kTooLong,          // over kMaxInstallDir bytes
  kTooLongForFiles,  // the package's longest path below it would be
  kInvalid,          // no single meaning: a name Windows cannot create in it (NormalizePath)
  kRoot,             // a drive or share root
  kSystem,           // the Windows folder or inside it
  kProtected,        // a folder of the system or of the user, or one that holds one
  kNotInCodePage,    // characters code page 936, in which the installation names its files, cannot write
                     // (found by the setup program when it turns the text it was given into that code page)
};

// The text's rules: a whole path, a drive letter, colon and backslash, or a
// network path (two backslashes and a server name); it must fit into the
// record's 255 bytes, and so must the directory, a backslash and the longest
// path the package puts below it (`longestInside` bytes; 0: not checked).
// dir: code page 936 bytes.
DirProblem CheckInstallDir(const char* dir, size_t longestInside = 0);

// The folder's rules: what InstallDirVerdict (or the setup program's
// FolderVerdict, which also looks where the folder really leads) says of a
// canonical directory, as a problem. kMalformed, and the verdicts that are
// not about a directory, are kInvalid.
DirProblem FolderProblem(PathVerdict verdict);

// Both without the machine: the text, its one spelling and the folders in
// `known` (rules/UsualFolders.h, for the packer). dir is the code page 936
// text, utf16 the same text in UTF-16.
DirProblem CheckInstallDirWith(const char* dir, const char16_t* utf16, const KnownFolders& known);

}  // namespace setupkit
