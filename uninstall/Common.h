// What every part of the uninstaller shares: the size of a path, paths
// compared with the system's own case folding, and whole-file reading.
// Paths are UTF-16 (wchar_t here, char16_t in the pure path rules).
#pragma once

#include <windows.h>

#include <cstdint>

#include "sys/win32/Text936.h"

namespace setupkit::uninstaller {

constexpr int kPathChars = 1024;  // one path as handled here

// Set when a deletion reported success and the entry is still there (Wine
// deletes on close and drops the error of the deletion itself).
constexpr DWORD kStillThere = 0x20000001;  // the customer bit: no system code

inline const char16_t* U(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }
inline char16_t* U(wchar_t* s) { return reinterpret_cast<char16_t*>(s); }
inline const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

// Canonical paths (setupkit::Canonical), compared without regard to case.
bool Same(const wchar_t* a, const wchar_t* b);
// path lies strictly below folder.
bool Inside(const wchar_t* path, const wchar_t* folder);

// A string of the trailer or the record (code page 936) as UTF-16
// (kPathChars); false, out empty, when it is no code page 936 text.
inline bool From936(const char* cp936, wchar_t* out) { return setupkit::From936(cp936, out, kPathChars); }

// A whole file in memory (process heap); null when it cannot be read.
uint8_t* ReadWholeFile(const wchar_t* path, DWORD& size);
void FreeWholeFile(uint8_t* data);

// Cuts a path to its folder part, without the separator; a drive root keeps
// its own ("C:\Name" gives "C:\", "\\?\C:\Name" gives "\\?\C:\").
void CutToParent(wchar_t* path);
void ParentOf(const wchar_t* path, wchar_t* out);

// The install record's path in the folder `dir`.
void RecordPathIn(const wchar_t* dir, wchar_t* out);

// Extended-length paths ("\\?\") are shown as the user knows them.
const wchar_t* AsUserKnowsIt(const wchar_t* path);

}  // namespace setupkit::uninstaller
