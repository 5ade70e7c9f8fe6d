// What a file or folder name may not be on Windows: one table of rules,
// written once over characters, with a thin front end per encoding. The
// packer checks UTF-8 names, the engine and the extractor code page 936
// names, the uninstaller UTF-16 paths, and all three refuse the same names,
// so that nothing is installed that the uninstaller would then refuse to
// remove.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupkit {

// The rules, in the order they are applied (the first that fits is the
// reason given).
enum class NameFault : uint8_t {
  kNone,
  kEmpty,
  kDot,         // "." names the folder itself
  kParentLike,  // dots and spaces only, "." aside: the system trims them, so "..", "..." and ".. " name the parent
  kControl,     // a byte below 0x20, or 0x7F
  kColon,       // a drive or an alternate data stream
  kReserved,    // one of < > " / \ | ? *
  kBroken,      // no whole character: a lead byte without its trail byte, malformed UTF-8 (after
                //   the character rules, which still see the bytes that follow)
  kTrailing,    // ends in a space or a dot, which the system drops
  kDevice,      // CON PRN AUX NUL CONIN$ CONOUT$ COM0-9 LPT0-9 COM¹²³ LPT¹²³, with any extension
};

// A name as characters: each call returns the code point of the character at
// units[*at] and moves *at past it (context: the front end's own). A character the rules cannot mean (a
// double-byte character of code page 936) comes back as a value above
// 0x10FFFF, so it matches no rule; a sequence that is no character (a lead
// byte at the end of the name or before a byte that cannot follow it,
// malformed UTF-8) as kBrokenChar: the system would read such a name as
// some other one, and a log line holding it loses its next byte.
constexpr uint32_t kBrokenChar = 0x110001;
using NextNameChar = uint32_t (*)(const void* units, size_t count, size_t* at, const void* context);

// The table itself. `offending`, when given, receives the character that
// broke a kControl, kColon or kReserved rule.
NameFault CheckNameChars(const void* units, size_t count, NextNameChar next, const void* context,
                         uint32_t* offending = nullptr);

// The front ends: a name of n code units.
NameFault CheckNameUtf8(const char* name, size_t n, uint32_t* offending = nullptr);
NameFault CheckName936(const char* name, size_t n, uint32_t* offending = nullptr);
// An ANSI name in the code page whose lead bytes isLead tells (the system's
// own on Windows); bytes from 0x80 up are characters no rule looks at.
NameFault CheckNameAnsi(const char* name, size_t n, bool (*isLead)(uint8_t), uint32_t* offending = nullptr);
NameFault CheckNameUtf16(const char16_t* name, size_t n, uint32_t* offending = nullptr);

// Code page 936 names for the engine's path walks: a component made of dots
// and spaces other than "." itself (the system trims trailing dots and
// spaces, so it names the parent), and a device name with any extension.
bool IsParentLike(const char* component, size_t n);
bool IsDeviceName(const char* component, size_t n);

// A link's file name ends in ".lnk" (any case) after at least one character:
// the setup program adds no extension, and the uninstaller removes only
// ".lnk" files, so any other name would be made and never removed. The
// test is bytewise: '.' is never a trail byte, in UTF-8 or code page 936.
bool IsLinkFileName(const char* name, size_t n);
// Names the installation keeps for itself in the installation directory: the
// install record ("Install.rec") and the uninstaller ("卸载.exe"). A package
// file of that name in the installation directory itself would replace them
// (a record of the package's choosing decides what the uninstaller deletes),
// so the packer, the engine and the extractor refuse it. Compared as Windows
// compares names: ASCII letters without case, other characters exactly.
// Null when `name` (n bytes) is none of them, else the reason.
const char* ReservedRootName936(const char* name, size_t n);
const char* ReservedRootNameUtf8(const char* name, size_t n);
// The same for a relative path (a copy's destination, a removal entry): its
// "." components and empty ones (doubled separators) are the folder itself,
// so ".\Install.rec" and ".\\卸载.exe" name those files too. Both '\' and
// '/' separate, as Windows reads them; a trail byte 0x5C of code page 936
// does not. ".." and the like are left to the path rules.
const char* ReservedRootPath936(const char* path, size_t n);
const char* ReservedRootPathUtf8(const char* path, size_t n);
// The installation's own files by name, in any folder: the record, the
// uninstaller and the settings file "Rur.ini" (ASCII letters without case).
// A run's log of such a name would replace one of them before anything is
// checked. A UTF-16 last component of n units; null, or the reason.
const char* InstallationFileNameUtf16(const char16_t* name, size_t n);
// A relative path that is the folder itself: empty, or "." components and
// separators only (a group folder "." or ".\" installs into the root).
bool IsFolderItself936(const char* path, size_t n);
bool IsFolderItselfUtf8(const char* path, size_t n);

}  // namespace setupkit
