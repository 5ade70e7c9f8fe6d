// The Windows backend of the installation engine: ANSI file and directory
// calls, SYSTEMTIME conversion, the shell's special folders and shell links,
// and the installed-programs list.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/Engine.h"
#include "engine/Platform.h"

namespace setupkit {

// Writes the special folder's path (CSIDL_DESKTOP, CSIDL_PROGRAMS) into a
// buffer of kPathCapacity bytes, without a trailing backslash. False, buffer
// untouched, when the shell does not know the folder or its path would not
// fit.
bool GetSpecialFolderPath(char* buffer, int csidl);

// Writes a shell link at linkPath to targetPath, working in the target's
// directory, with the first icon of iconPath. Returns 1 when the link object
// and its persistence interface were obtained, else 0; *saved tells whether
// the link file was written.
int32_t CreateShortcut(const char* linkPath, const char* targetPath, const char* iconPath, bool* saved = nullptr);

class Win32Platform : public InstallPlatform {
 public:
  Win32Platform();
  ~Win32Platform() override;

  LeadByteTest LeadBytes() const override;
  bool CreateDir(const char* path) override;
  OutputFile* CreateOutputFile(const char* path) override;
  bool SetFileTimes(const char* path, const StoredTime& created, const StoredTime& accessed,
                    const StoredTime& written) override;
  bool GetSpecialFolderPath(char* buffer, int csidl) override;
  int32_t CreateShortcut(const char* linkPath, const char* targetPath, const char* iconPath, bool* saved) override;
  bool CopyFileTo(const char* from, const char* to) override;
  PathKind Classify(const char* path) override;
  DirectorySearch* FindFiles(const char* dir) override;
  bool RemoveFile(const char* path) override;
  bool RemoveDir(const char* path) override;
  bool RemoveLink(const char* path) override;
  bool AppendToFile(const char* path, const void* data, uint32_t size) override;
  const char* RegisterProduct(const SetupPackage& pkg, const char* installDir, char* entry, size_t capacity,
                              bool* made) override;
  bool WriteProfileValue(const char* path, const char* section, const char* key, const char* value) override;
  bool KeepsInstallRecord() const override { return true; }
  // Straight from the system: the pages go back whole when the run ends.
  void* AllocateWork(size_t size) override;
  void ReleaseWork(void* block, size_t size) override;
  const char* LastFailure() const override;

 private:
  bool Note(bool ok);  // keeps the system's error code of a failed call

  class File;
  DWORD error_ = 0;
  File* file_;
  mutable char failure_[96] = {};
};

}  // namespace setupkit

using setupkit::Win32Platform;
