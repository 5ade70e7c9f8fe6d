// The comparisons behind every write and delete of an installation: a path
// the system reports for an open handle (its final path) against the path
// the installation spelled, and "lies below this root". Pure UTF-16 text;
// the Windows side (sys/win32/HeldPath) opens the handles and asks the system.
#pragma once

#include <cstddef>

namespace setupkit {

// The part of a final path as a user would spell it: "\\?\C:\x" gives
// "C:\x", "\\?\UNC\srv\share" gives "srv\share" (the caller keeps the
// leading "\\" it has already), anything else stays whole.
const char16_t* SkipFinalPrefix(const char16_t* path, bool* unc);

// True when a and b name the same path letter for letter, ASCII letters
// compared without case, a "\\?\" prefix on either side ignored, and one
// trailing separator ignored ("C:\" and "C:" are the same root). Letters
// beyond ASCII must match exactly: a mismatch means "not proven the same",
// and the caller then leaves the entry alone.
bool SameSpelledPath(const char16_t* a, const char16_t* b);

// True when path lies strictly below root under the same rules: root's
// letters, then a separator (repeated ones read as one, as the system reads
// them), then at least one character that is no separator.
bool IsBelowRoot(const char16_t* path, const char16_t* root);

// The length of the folder that holds path's last component: up to its last
// separator, which a drive root keeps ("C:\Name" is in "C:\", never in
// "C:", which is the current folder of drive C; "\\?\C:\Name" in
// "\\?\C:\"). A root's folder is the root itself; a path without a
// separator is left whole (its length).
size_t ParentLength(const char16_t* path);

// out := folder + "\" + name (no doubled separator after a root such as
// "C:\"). False, out empty, when it does not fit into capacity units.
bool JoinFinalPath(char16_t* out, size_t capacity, const char16_t* folder, const char16_t* name);

}  // namespace setupkit
