// Paths as the engine builds them: byte strings in the package's code page,
// joined as left part, one backslash, right part, with nothing normalised.
// Scans for separators step over double-byte characters, whose second byte
// may have the value of a backslash in code page 936.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupkit {

// Longest path the engine builds: its path buffers hold 255 bytes and a zero.
constexpr size_t kPathCapacity = 256;
// The Windows ANSI path limit (MAX_PATH) for paths built while deleting.
constexpr size_t kSystemPathCapacity = 260;

using LeadByteTest = bool (*)(uint8_t);

// Code page 936 (GBK): lead bytes 0x81 to 0xFE.
bool IsLeadByte936(uint8_t b);
// A code page without double-byte characters.
bool NoLeadBytes(uint8_t b);

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// out := left + "\" + right. False, with out set to the empty string, when
// the result would not fit into capacity bytes with its terminator: a path
// is never cut into the name of another one.
bool JoinPath(char* out, size_t capacity, const char* left, const char* right);
// out := s when it fits (false, out empty, otherwise).
bool CopyPath(char* out, size_t capacity, const char* s);

// Offset of the last backslash of s, or -1; trail bytes are not taken for one.
long LastBackslash(const char* s, LeadByteTest isLead);

// The shortcut's working directory: the target path cut at its last
// backslash (a path without one stays whole). out holds capacity bytes.
bool ShortcutWorkingDirectory(char* out, size_t capacity, const char* target, LeadByteTest isLead);

// How strictly a relative path from the package is checked before the engine
// joins it under the installation directory.
enum class PathRules : uint8_t {
  // Removal entries of an installation: nothing that leaves the folder
  // ('..' components, absolute, drive or stream paths).
  kStayInside,
  // Everything the extractor writes on another system: additionally no
  // device names, no colons, no characters Windows refuses in names.
  kPortableName,
};

// Why a relative path may not be used; nullptr when it may. An empty path
// passes (callers decide what empty means).
const char* CheckRelativePath(const char* rel, PathRules rules, LeadByteTest isLead);

// True for a component made of dots and spaces other than "." itself: the
// system trims trailing dots and spaces, so "..", "..." and ".. " all name
// the parent.
bool IsParentLike(const char* component, size_t n);
// True for CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with any
// extension and in any case.
bool IsDeviceName(const char* component, size_t n);

}  // namespace setupkit

namespace setupkit {

// A removal entry: the relative-path rules of kPortableName, and no entry
// that names the installation directory itself ("." or ".\." and the like),
// which would delete the folder with the user's own files in it. nullptr
// when it may be used; an empty entry passes (it is skipped).
const char* CheckRemovalEntry(const char* entry, LeadByteTest isLead);

}  // namespace setupkit
