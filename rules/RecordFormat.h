// The install record: what an installation made, one line per thing, kept in
// the installation directory beside the uninstaller. The engine appends a line
// as soon as the thing exists (each line reaches the file before the next
// step), so a run that stops half-way leaves a record of what it did; an
// installation over an earlier one appends to the same file, so the record
// lists what every installation made there.
//
// Format: text lines ending in CR LF, bytes in the installer's code page
// (936). Each installation starts with the header line
//     SETUPKIT-INSTALL-RECORD 1
// followed by entry lines "<tag> <absolute path>":
//     D  a folder the installation created
//     d  the installation directory, which existed already
//     F  a file the installation created
//     f  a file that existed and was overwritten (not the installation's)
//     C  a copy (copy rule) the installation created
//     c  a copy over a file that existed
//     L  a shell link (desktop or program group)
//     G  a program-group folder the installation created
//     R  the installation's entry among the installed programs: registry
//        root and key, e.g. "HKEY_CURRENT_USER\Software\Microsoft\Windows
//        \CurrentVersion\Uninstall\<name>" (one line in the record)
//
// The settings file "Rur.ini" is an F line like the installation's files
// (written when the wizard's Finish is pressed, after the rest of the run;
// no header of its own). Readers older than the R line pass it over and
// call the record damaged; they find the entry by its InstallLocation
// instead, as the uninstaller still does for records without an R line.
//
// Reading is strict, because the record decides what is deleted: a line that
// is not complete (no line end: the run stopped while writing it), not one
// of these forms, or that follows a header of an unknown version, is passed
// over, and the reader says the record was damaged. A damaged record never
// leads to more being deleted than its readable lines list; text that is no
// record at all lists nothing.
//
// Pure code without the C runtime (the uninstaller uses it too).
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupkit {

// The record's file name inside the installation directory.
constexpr char kInstallRecordName[] = "Install.rec";
constexpr char kInstallRecordHeader[] = "SETUPKIT-INSTALL-RECORD 1\r\n";
constexpr int kInstallRecordVersion = 1;

enum class RecordTag : char {
  kFolder = 'D',
  kFolderExisted = 'd',
  kFile = 'F',
  kFileExisted = 'f',
  kCopy = 'C',
  kCopyExisted = 'c',
  kLink = 'L',
  kProgramGroup = 'G',
  kRegistration = 'R',
};

// True for the entries that name something the installation made and an
// uninstaller may remove (D, F, C, L, G, R).
bool RecordTagCreated(RecordTag tag);

// Writes "<tag> <path>\r\n" into out (capacity bytes, no terminator); its
// length, or 0 when the path is empty, holds a control byte, or does not fit.
size_t FormatRecordLine(RecordTag tag, const char* path, char* out, size_t capacity);

enum class RecordStatus {
  kOk,       // every line read
  kDamaged,  // some lines were passed over (see above)
  kEmpty,    // no header: nothing usable
};

// Calls visit(context, tag, path, length) for each readable entry, in file
// order; path is not terminated. Returns how the record read.
using RecordVisitor = void (*)(void* context, RecordTag tag, const char* path, size_t length);
RecordStatus ParseInstallRecord(const uint8_t* data, size_t size, RecordVisitor visit, void* context);

}  // namespace setupkit
