// Paths as the engine builds them: byte strings in the package's code page,
// joined as left part, one backslash, right part, with nothing normalised.
// Scans for separators step over double-byte characters (rules/Path936.h);
// names are checked with the one table of rules/NameRules.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rules/NameRules.h"
#include "rules/Path936.h"

namespace setupkit {

// Longest path the engine builds: its path buffers hold 255 bytes and a zero.
constexpr size_t kPathCapacity = 256;
// The Windows ANSI path limit (MAX_PATH) for paths built while deleting.
constexpr size_t kSystemPathCapacity = 260;

// out := left + "\" + right. False, with out set to the empty string, when
// the result would not fit into capacity bytes with its terminator: a path
// is never cut into the name of another one.
bool JoinPath(char* out, size_t capacity, const char* left, const char* right);
// out := s when it fits (false, out empty, otherwise).
bool CopyPath(char* out, size_t capacity, const char* s);

// The shortcut's working directory: the target path cut at its last
// backslash (a path without one stays whole). out holds capacity bytes.
bool ShortcutWorkingDirectory(char* out, size_t capacity, const char* target, LeadByteTest isLead);

// How strictly a relative path from the package is checked before the engine
// joins it under the installation directory.
enum class PathRules : uint8_t {
  // Removal entries of an installation: nothing that leaves the folder
  // ('..' components, absolute, drive or stream paths).
  kStayInside,
  // Everything the extractor writes on another system, and every name of a
  // package before anything is installed: additionally every component a
  // name Windows can create (rules/NameRules.h); "." and empty components
  // are the same folder.
  kPortableName,
};

// Why a relative path may not be used; nullptr when it may. An empty path
// passes (callers decide what empty means).
const char* CheckRelativePath(const char* rel, PathRules rules, LeadByteTest isLead);

// Why a single name (a file or a link, no folders) may not be used; nullptr
// when it may. A name that leaves the folder is called that, any other
// separator in it refused as one. An empty name is refused.
const char* CheckSingleName(const char* name, LeadByteTest isLead);

}  // namespace setupkit

namespace setupkit {

// A removal entry: the relative-path rules of kPortableName, and no entry
// that names the installation directory itself ("." or ".\." and the like),
// which would delete the folder with the user's own files in it, and none
// that names the install record or the uninstaller. nullptr
// when it may be used; an empty entry passes (it is skipped).
const char* CheckRemovalEntry(const char* entry, LeadByteTest isLead);

}  // namespace setupkit
