// The Windows backend of the installation engine: the engine's code page 936
// paths turned into UTF-16 (sys/win32/Text936.h) for the wide file and
// directory calls, SYSTEMTIME conversion, the shell's special folders and
// shell links, the settings file and the installed-programs list.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/Engine.h"
#include "engine/Platform.h"
#include "sys/win32/HeldPath.h"

namespace setupkit {

// The special folder's path (CSIDL_DESKTOP, CSIDL_PROGRAMS) as the shell
// gives it, into kHeldChars units. False when the shell does not know it.
bool ShellFolderPath(int csidl, wchar_t* out);

// The special folder's path in code page 936, into a buffer of
// kPathCapacity bytes, without a trailing backslash. False, buffer
// untouched, when the shell does not know the folder, or (*unwritable set)
// its path has no code page 936 form or would not fit: the trailer and the
// install record name links and the program group in that code page.
bool GetSpecialFolderPath(char* buffer, int csidl, bool* unwritable = nullptr);

// Writes a shell link at linkPath to targetPath, working in workDir (null:
// none), with the first icon of iconPath. Returns 1 when the link object
// and its persistence interface were obtained, else 0; *saved tells whether
// the link file was written.
int32_t CreateShortcut(const wchar_t* linkPath, const wchar_t* targetPath, const wchar_t* workDir,
                       const wchar_t* iconPath, bool* saved = nullptr);

class Win32Platform : public InstallPlatform {
 public:
  Win32Platform();
  ~Win32Platform() override;

  LeadByteTest LeadBytes() const override;
  bool HoldInstallDir(const char* dir) override;
  bool CreateDir(const char* path) override;
  OutputFile* CreateOutputFile(const char* path) override;
  bool SetFileTimes(const char* path, const StoredTime& created, const StoredTime& accessed,
                    const StoredTime& written) override;
  bool GetSpecialFolderPath(char* buffer, int csidl) override;
  const char* ProgramGroupRefusal(const char* folder) override;
  int32_t CreateShortcut(const char* linkPath, const char* targetPath, const char* iconPath, bool* saved) override;
  bool CopyFileTo(const char* from, const char* to) override;
  PathKind Classify(const char* path) override;
  DirectorySearch* FindFiles(const char* dir) override;
  bool RemoveFile(const char* path) override;
  bool RemoveDir(const char* path) override;
  bool RemoveLink(const char* path) override;
  bool AppendToFile(const char* path, const void* data, uint32_t size) override;
  uint8_t* ReadWhole(const char* path, uint32_t limit, uint32_t* size) override;
  const char* RegisterProduct(const SetupPackage& pkg, const char* installDir, char* entry, size_t capacity,
                              bool* made) override;
  bool WriteProfileValue(const char* path, const char* section, const char* key, const char* value) override;
  bool ProfileSectionExists(const char* path, const char* section) override;
  bool KeepsInstallRecord() const override { return true; }
  // Straight from the system: the pages go back whole when the run ends.
  void* AllocateWork(size_t size) override;
  void ReleaseWork(void* block, size_t size) override;
  // One thread at a time, with two semaphores.
  Worker* StartWorker(WorkerMain fn, void* context, const int32_t initial[kWorkerSignals]) override;
  void StopWorker(Worker* worker) override;
  const char* LastFailure() const override;
  FailureKind LastFailureKind() const override;

  // The installation identifier the package chose (package/ProductId.h) for
  // the entry among the installed programs; empty: derived from the folder.
  char productId[48] = {};

 private:
  class ThreadWorker final : public Worker {
   public:
    void Post(int signal) override { ::ReleaseSemaphore(signals[signal], 1, nullptr); }
    void Wait(int signal) override { ::WaitForSingleObject(signals[signal], INFINITE); }
    static DWORD WINAPI Main(void* self);
    HANDLE signals[kWorkerSignals] = {nullptr, nullptr, nullptr};
    HANDLE thread = nullptr;
    WorkerMain fn = nullptr;
    void* context = nullptr;
  };
  ThreadWorker workers_[kMaxWorkers];
  bool Note(bool ok);  // keeps the system's error code of a failed call
  // Holds the folders from the root path lies below down to path's folder
  // (made when create); the entry itself is then the caller's, through the
  // HeldPath returned. Null, with the reason kept, when path lies below no
  // held root or a folder on the way is not where its path says.
  HeldPath* Reach(const char* path, bool create);
  // Keeps the reason of a HeldPath call that did not succeed.
  bool NoteHeld(HeldStatus status);
  HANDLE OpenHeld(const char* path, HeldWrite mode);

  // The roots every write and delete lies below: the installation directory
  // and the shell folders links go into, each held from the moment it is known.
  // The entries right in the installation directory (Install.rec, Rur.ini,
  // the uninstaller) have a holder of their own, so that writing them
  // between the files of a folder below does not let that folder go.
  enum { kInstallRoot, kProgramsRoot, kDesktopRoot, kTopRoot, kRoots };
  void HoldTop();
  HeldPath* roots_[kRoots] = {};
  bool rootHeld_[kRoots] = {};
  wchar_t installDir_[kHeldChars] = {};

  class File;
  DWORD error_ = 0;
  File* file_;
  mutable char failure_[96] = {};
};

}  // namespace setupkit

using setupkit::Win32Platform;
