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
// and, at record level 2 (below):
//     R  the installation's entry among the installed programs: registry
//        root and key, e.g. "HKEY_CURRENT_USER\Software\Microsoft\Windows
//        \CurrentVersion\Uninstall\<name>" (one line in the record)
//     g  the program-group folder the links were put in, made or found
//     l  a link of a package's name that was there already: left as it was,
//        and kept at uninstall
// An L or G line outside the installation directory counts only where the
// uninstaller's own trailer agrees (rules/Trailer.h): the record lies in the
// folder, open to anyone who can write there.
//     i  the settings file "Rur.ini", which was there already: it stays,
//        only the sections of its S lines go
//     S  "<path>|<section>": a section the installation added to that
//        settings file ('|' is in no Windows path)
//
// The settings file the installation makes is an F line like its files
// (written when the wizard's Finish is pressed, after the rest of the run;
// no header of its own).
//
// Record levels: the lines a reader knows. Level 1 is D d F f C c L G;
// level 2 adds R g l i S. A reader calls a line it does not know damage, so
// the engine writes level-2 lines only when the package's uninstaller
// declares level 2 in its role marker (res/role.h, UninstallerRecordLevel).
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
  kProgramGroupFolder = 'g',
  kLinkExisted = 'l',
  kSettingsExisted = 'i',
  kSettingsSection = 'S',
};

// The highest record level this code reads and writes.
constexpr int kRecordLevel = 2;

// The level a tag belongs to.
int RecordTagLevel(RecordTag tag);

// The record level an uninstaller's program image declares: the number
// after "; record level " that follows its role marker, 1 when the marker
// has none (uninstallers made before the declaration) or is not found.
// Fed in pieces, as the image is unpacked.
class RecordLevelScan {
 public:
  RecordLevelScan();
  void Feed(const uint8_t* data, size_t size);
  int Level() const { return level_ > 0 ? level_ : digits_ && number_ > 0 ? number_ : 1; }

 private:
  static constexpr size_t kMarkCapacity = 64;
  char mark_[kMarkCapacity];
  uint8_t fail_[kMarkCapacity];  // the matcher's fallback per matched length
  size_t markSize_ = 0;
  size_t matched_ = 0;
  bool digits_ = false;  // reading the number after the mark
  int number_ = 0;
  int level_ = 0;
};

// The identifier that makes an installation's entry among the installed
// programs its own: 8 hex digits of a hash (FNV-1a) of the installation
// directory as Windows compares paths (ASCII letters without case, a
// code page 936 character's bytes as they are, no final backslash), so that
// an upgrade into the same folder finds the same entry and another folder
// gets another. out receives 9 bytes (terminated).
void InstallationId(const char* dir936, char* out);

// An S line's path and section: false when there is no '|' or either side
// is empty.
bool SplitSettingsSection(const char* text, size_t n, size_t* pathLength, const char** section,
                          size_t* sectionLength);

// The settings (INI) file `in` without the named sections: each section's
// header line through the line before the next header goes, every other
// byte is kept as it was (line ends of either kind, no final line end).
// Names are compared as the system compares them: ASCII letters without
// case, spaces around the name ignored. Writes into out (room for size
// bytes) and returns the new size.
size_t RemoveIniSections(const uint8_t* in, size_t size, const char* const* names, const size_t* lengths, int count,
                         uint8_t* out);

// Whether a settings (INI) file names its own text form with a byte-order
// mark (UTF-16 little- or big-endian, UTF-8), which the system's profile
// functions read as Unicode whatever the code page. Without one its text is
// code page 936, the setup program's.
bool SettingsFileHasByteOrderMark(const uint8_t* data, size_t size);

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
