// One installation by the setup program, the same for the wizard and for /S:
// the installation from the setup file opened and checked at start-up, with
// its log, and the settings file "Rur.ini". The wizard runs Install on its
// worker thread and WriteSettings when Finish is pressed; silent mode runs
// both at once. How the run ended gives the exit code (ui/SetupExit.h).
#pragma once

#include <cstdint>

#include "engine/Engine.h"
#include "package/Format.h"
#include "package/Integrity.h"
#include "ui/SetupExit.h"

class SetupRun {
 public:
  // What the wizard shows while the run goes on; silent mode shows nothing.
  struct View {
    void (*status)(void* context, const char* text) = nullptr;
    void (*progress)(void* context, int32_t percent) = nullptr;
    void* context = nullptr;
  };

  // The package of the run and where it goes; the package itself is never
  // changed. checkDirectory: the directory page's rules are applied here
  // (silent mode has no page to apply them).
  void Prepare(const setupkit::SetupPackage& pkg, const char* dir, setupkit::InstallChoices choices,
               bool checkDirectory);

  // Installs from the setup file OpenSetupFile opened and checked; nothing
  // is written when it was not.
  void Install(const View& view);
  // Writes the choices into "Rur.ini" in the installation directory, once
  // something was installed; false when it could not be written.
  bool WriteSettings();

  // The wizard's worker: Begin before it starts (false: no event, nothing
  // begun), Done when it has finished. Running between the two.
  bool Begin();
  void Done();
  bool Begun() const { return begun_; }
  bool Running() const;
  // The choices as they stand when the settings file is written.
  void SetChoices(setupkit::InstallChoices choices) { choices_ = choices; }

  // Something was installed (the settings file may follow).
  bool Installed() const;
  SetupEnd End() const;

  const char* installDir() const { return installDir_; }
  const setupkit::InstallReport& report() const { return report_; }
  // The package was refused as damaged before anything was written, by the
  // check pass over a solid stream (a package failing its integrity record
  // is refused at start-up, before any page). What the damage is, for the
  // message.
  bool Damaged() const;
  const char* DamageText() const;
  // A failure outside the installation (the worker could not start), for
  // the wizard's message.
  void NoteFailure(const char* path, const char* what) { report_.Add(path, what); }

 private:
  bool PackageChecked();
  bool FoldersRefused();
  bool DirectoryRefused();

  const setupkit::SetupPackage* pkg_ = nullptr;
  char installDir_[setupkit::kPathField] = {};
  setupkit::InstallChoices choices_;
  bool checkDirectory_ = false;

  setupkit::InstallReport report_;
  bool checked_ = false;  // the integrity record vouched for the package's bytes
  bool notOpened_ = false;
  bool dirRefused_ = false;
  bool foldersRefused_ = false;
  bool installed_ = false;
  bool settingsFailed_ = false;
  bool begun_ = false;
  void* done_ = nullptr;  // the worker's event, signalled when it has finished
};

// Opens the setup program's own file once for the whole run, with writers
// shut out, loads its package and checks the package (and the program) against
// the integrity record, before anything is shown or written. The
// installation later reads the package through the same handle, so what
// was checked is what is installed. A record that does not match (or is
// damaged itself) makes the verdict a refusal, like the loader's.
void OpenSetupFile(setupkit::SetupPackage& pkg, setupkit::LoadVerdict& verdict);
// The setup file's path as the system names it (for messages and the log).
const wchar_t* SetupFilePath();
// The identifier the package chose for its entry among the installed
// programs (package/ProductId.h), from the padding before the package, into
// id (kProductIdMax + 1 bytes); empty when it has none.
void ReadSetupProductId(char* id);

// The first of this user's shell folders that the installation would name in
// code page 936 (the uninstaller's trailer and the install record name the
// desktop's links and the program group so) and that has no form there, a
// user folder named in Korean, say: its code (CSIDL_DESKTOP_CODE,
// CSIDL_PROGRAMS_CODE), its path into `path` (kHeldChars units). -1 when
// there is none. Such an installation is refused before anything is
// written: its links could not be named for their removal.
int UnnamableShellFolder(const setupkit::SetupPackage& pkg, wchar_t* path);
// The log's word for such a folder.
inline const char* ShellFolderWord(int csidl) {
  return csidl == setupkit::CSIDL_DESKTOP_CODE ? "desktop" : "programs";
}
// The log's reason for that refusal.
constexpr char kUnnamableFolder[] =
    "its path has characters that code page 936 cannot write, and the uninstall information names the links and "
    "the program group in that code page: nothing installed";

// Why the installation may not go into dir (a code page 936 sentence), or
// null: the directory page's rules (a whole path that fits, with the
// package's longest path below it, not a system or profile folder, not a
// file, and a folder that can be made).
const char* InstallDirRefusal(const char* dir, const setupkit::SetupPackage& pkg);
