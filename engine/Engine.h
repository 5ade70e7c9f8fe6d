// The installation engine: what one installation does to the disk and the
// shell, in one fixed order (files, program group, shortcuts, copy rules,
// removal list, uninstaller with its trailer). Platform services come from an
// InstallPlatform so the same engine runs on Windows and, for the extractor,
// on Linux.
#pragma once

#include <cstdint>

#include "engine/Paths.h"
#include "engine/Platform.h"
#include "package/Format.h"
#include "package/Stream.h"
#include "rules/Trailer.h"

namespace setupkit {

// What went wrong during an installation. The run goes on after a failure;
// the report lets the caller tell the user instead of claiming success.
struct InstallFailure {
  char path[272];
  char what[96];  // for people; nothing decides from its words
  FailureKind kind = FailureKind::kSystem;
};

// The steps of an installation, as an observer of the report is told of them.
enum class InstallStep : uint8_t {
  kDirectory,     // the installation directory, or a group's directory
  kFile,          // one file of a group
  kProgramGroup,  // the Start-menu folder
  kLink,          // one shortcut
  kCopy,          // one copy rule
  kRemoval,       // one entry of the removal list
  kUninstaller,   // the uninstaller with its trailer
  kRecord,        // the install record beside it
  kNames,         // the package's names, checked before anything is written
  kRegistration,  // the entry among the installed programs
};

struct InstallReport {
  static constexpr int kKept = 8;
  int32_t failedCount = 0;      // every failed file or step
  int32_t filesWritten = 0;     // files written in full with their times
  InstallFailure first[kKept];  // the first failures, for a message
  // Of failedCount, by kind (FailureKind::kRefused, kDamaged).
  int32_t refusedCount = 0;
  int32_t damagedCount = 0;
  // The run stopped before it wrote anything: a name of the package was
  // refused, the installation directory could not be made, the solid
  // stream was found damaged, or its work areas could not be had.
  bool stopped = false;
  // The record level of the package's uninstaller, as RunInstall found it.
  int recordLevel = 1;
  bool noMemory = false;  // of those, the work areas
  // Called with every failure as it happens (the tools show them all).
  void (*listener)(void* context, const InstallFailure& failure) = nullptr;
  void* listenerContext = nullptr;
  InstallFailure last = {};  // the latest failure
  void Add(const char* path, const char* what, FailureKind kind = FailureKind::kSystem);
  bool ok() const { return failedCount == 0; }
  // The kind that decides the outcome: a refusal over damage over any other
  // failure; kNone when nothing failed.
  FailureKind Worst() const;
};

// Which steps run, and how names are checked. The defaults are an
// installation; the extractor leaves some steps out and checks every name.
struct InstallOptions {
  bool shortcuts = true;    // the program group and the links (steps 3, 4)
  bool copyRules = true;    // step 5
  bool removals = true;     // step 6
  // The removal list deletes its folders whole, also in a folder no earlier
  // installation used, where otherwise only this run's own writes go (the
  // extractor, whose files other runs wrote into a folder of its own).
  bool removeWhole = false;
  bool uninstaller = true;  // step 7
  bool registration = true; // among the installed programs, after step 7
  // Every name of the package is checked before anything is written (see
  // FindNameProblem) and a package with a bad one is refused whole. With
  // portableNames each step checks its names again as it goes (the
  // extractor, writing on another system).
  bool portableNames = false;
  // The files to extract, by their index in table order with all groups
  // counted together: [firstFile, endFile). Lets a caller share the
  // extraction out among threads, each with its own stream and platform;
  // progress then covers these files only. Every group directory is still
  // created.
  int32_t firstFile = 0;
  int32_t endFile = 0x7FFFFFFF;
  // A solid package is decoded once into nothing before anything is
  // written, so that a damaged stream is refused whole instead of found
  // half-way. For packages whose integrity record was not there to check
  // them; a classic package needs no such pass (its streams are checked
  // file by file and stand alone).
  bool checkSolidFirst = false;
};

// The first name of a package that an installation may not use: a group
// directory, file name, program group, link name, copy-rule path or removal
// entry that is not a plain relative name inside its folder ('..', absolute,
// drive, device or stream names, characters Windows refuses, a removal of
// the installation directory itself). RunInstall refuses such a package
// before it writes anything; the extractor likewise.
struct NameProblem {
  char subject[kPathCapacity + 160];  // e.g. "directory '..\\x'"
  const char* reason = "";
};
bool FindNameProblem(const SetupPackage& pkg, LeadByteTest isLead, NameProblem* problem);

// The longest path, in bytes, that an installation makes or acts on below
// its directory (a group folder and file, a copy's destination, a removal
// entry, the uninstaller, the record, "Rur.ini"), without the directory and
// its separator. A directory too long for it would be half installed, with
// no uninstaller or record, so the setup program refuses it first.
size_t LongestInstalledPath(const SetupPackage& pkg);

// Whether an installation of pkg names the special folder (CSIDL_DESKTOP_CODE,
// CSIDL_PROGRAMS_CODE) in its uninstaller's trailer and its record, in code
// page 936: the desktop when a shortcut goes there, the Programs folder
// always (the trailer names the program group, which lies in it). A setup
// program refuses to install before anything is written when such a folder
// has no form in that code page.
bool NamesShellFolder(const SetupPackage& pkg, int csidl);

// The user's choices of the wizard's first two pages (or of /S), as the
// zero-based indexes the settings file holds (WriteSettingsFile).
struct InstallChoices {
  int32_t orderBoard = -1;
  int32_t font = -1;
};

// One installation, as the caller asks for it: nothing of it lives in
// globals, and the package is never changed to carry the directory.
struct InstallRequest {
  const SetupPackage* package = nullptr;
  InputStream* stream = nullptr;    // the setup executable, opened for binary reading
  const char* installDir = nullptr; // null: the package's own
  InstallChoices choices;
  InstallOptions options;
  // Told the percentage (0 to 100) of the file data already unpacked.
  void (*progress)(void* context, int32_t percent) = nullptr;
  void* progressContext = nullptr;
  // Called as each step ends, with its path and, when it failed, the reason
  // (null when it succeeded); a log follows the installation with it.
  void (*observer)(void* context, InstallStep step, const char* path, const char* failure) = nullptr;
  void* observerContext = nullptr;
  // Called (with observerContext) for what a step found and left alone, with
  // a note why: a link of a package's name that was there already.
  void (*note)(void* context, InstallStep step, const char* path, const char* what) = nullptr;
  // The install record's level the installed uninstaller reads
  // (rules/RecordFormat.h). RunInstall finds it in the package's uninstaller
  // and reports it; WriteSettingsFile, which has no package stream, is told.
  int recordLevel = 1;
  // Called with true when a check pass over the package's content starts
  // (InstallOptions::checkSolidFirst) and with false when the installation
  // proper starts after it.
  void (*checking)(void* context, bool on) = nullptr;
  void* checkingContext = nullptr;
  // A solid package that names the setup program's own uninstaller
  // (kSolidFeatureOwnUninstaller): the setup program's copy, decoded. The
  // run refuses the package before anything is written unless it is the
  // one the package records (size and SHA-256).
  const uint8_t* ownUninstaller = nullptr;
  size_t ownUninstallerSize = 0;

  const char* Dir() const { return installDir ? installDir : package ? package->installDir : ""; }
};

// Runs one installation as asked, with the platform's services. Returns 1 in
// every case; failures are listed in report when given.
int32_t RunInstall(const InstallRequest& request, InstallPlatform& platform, InstallReport* report = nullptr);

// Writes the user's choices (request.choices) into the settings file
// "Rur.ini" of the installation directory: ORDERBOARDTYPE in section
// GENERALTRADE, STYLE in QUOTFONT, whatever else the file holds kept. A
// file the installation makes goes on the install record, so uninstalling
// removes it; of a file that was there before, only the sections it adds
// (at record level 2; at level 1 nothing, so the file stays). Runs after
// RunInstall (the wizard's when Finish is pressed). path receives the
// file's path (capacity bytes); false when either value was not written.
bool WriteSettingsFile(const InstallRequest& request, InstallPlatform& platform, char* path, size_t capacity);

// Creates every directory along path: each prefix that ends before a
// backslash, then the whole path. Results of the single creations are not
// looked at (existing directories and bare drives are passed over). False
// only when the path is longer than the engine's path buffer; nothing is
// created then.
bool MakeDirectoryPath(InstallPlatform& platform, const char* path);

// Deletes the directory at path with everything below it, depth first. A
// directory link or junction is removed itself and never entered, also when
// path names one. Nothing happens for an empty path. Returns 0.
int32_t DeleteTree(InstallPlatform& platform, const char* path);

}  // namespace setupkit
