// Keeps the install record (rules/RecordFormat.h) while an installation
// runs: a platform that passes every call on to the real one and notes, as
// it happens, each folder, file, copy and link the installation made, and
// whether a file was there before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Paths.h"
#include "engine/Platform.h"
#include "rules/RecordFormat.h"

namespace setupkit {

class RecordingPlatform final : public InstallPlatform {
 public:
  // installDir: the installation directory; the record goes into it.
  // continues: the lines belong to the installation recorded last (the
  // settings file written at Finish): no header of their own.
  // level: the record level the uninstaller reads; lines of a higher level
  // are not written.
  RecordingPlatform(InstallPlatform& inner, const char* installDir, bool continues = false, int level = 1);

  // False when some entry could not be written to the record (the report
  // should say so: an uninstaller then leaves that thing in place).
  bool complete() const { return !lost_; }
  // The record level the uninstaller reads (see the constructor).
  void SetLevel(int level) { level_ = level; }
  int level() const { return level_; }
  // What the installation makes new at a path that held(context, path)
  // calls held goes on the record only when the engine notes it later
  // (NoteOnRecord): it is to be removed again in the same run.
  void HoldOff(bool (*held)(void* context, const char* path), void* context) {
    held_ = held;
    heldContext_ = context;
  }
  // The record file has been written to.
  bool started() const { return headerWritten_; }

  LeadByteTest LeadBytes() const override { return inner_.LeadBytes(); }
  bool HoldInstallDir(const char* dir) override { return inner_.HoldInstallDir(dir); }
  bool CreateDir(const char* path) override;
  OutputFile* CreateOutputFile(const char* path) override;
  bool SetFileTimes(const char* path, const StoredTime& created, const StoredTime& accessed,
                    const StoredTime& written) override {
    return inner_.SetFileTimes(path, created, accessed, written);
  }
  bool GetSpecialFolderPath(char* buffer, int csidl) override { return inner_.GetSpecialFolderPath(buffer, csidl); }
  const char* ProgramGroupRefusal(const char* folder) override { return inner_.ProgramGroupRefusal(folder); }
  int32_t CreateShortcut(const char* linkPath, const char* targetPath, const char* iconPath, bool* saved) override;
  bool CopyFileTo(const char* from, const char* to) override;
  PathKind Classify(const char* path) override { return inner_.Classify(path); }
  DirectorySearch* FindFiles(const char* dir) override { return inner_.FindFiles(dir); }
  bool RemoveFile(const char* path) override { return inner_.RemoveFile(path); }
  bool RemoveDir(const char* path) override { return inner_.RemoveDir(path); }
  bool RemoveLink(const char* path) override { return inner_.RemoveLink(path); }
  bool AppendToFile(const char* path, const void* data, uint32_t size) override {
    return inner_.AppendToFile(path, data, size);
  }
  const char* RegisterProduct(const SetupPackage& pkg, const char* installDir, char* entry, size_t capacity,
                              bool* made) override;
  bool WriteProfileValue(const char* path, const char* section, const char* key, const char* value) override;
  bool ProfileSectionExists(const char* path, const char* section) override {
    return inner_.ProfileSectionExists(path, section);
  }
  void NoteOnRecord(RecordTag tag, const char* path) override { Note(tag, path); }
  void* AllocateWork(size_t size) override { return inner_.AllocateWork(size); }
  void ReleaseWork(void* block, size_t size) override { inner_.ReleaseWork(block, size); }
  bool KeepsInstallRecord() const override { return false; }
  uint8_t* ReadWhole(const char* path, uint32_t limit, uint32_t* size) override {
    return inner_.ReadWhole(path, limit, size);
  }
  const char* LastFailure() const override { return inner_.LastFailure(); }
  FailureKind LastFailureKind() const override { return inner_.LastFailureKind(); }

 private:
  void Note(RecordTag tag, const char* path);
  bool Held(const char* path) const { return held_ && held_(heldContext_, path); }
  // Writes what is pending; it waits while the installation directory does
  // not exist yet (the folders made on the way to it come first).
  void Flush();

  InstallPlatform& inner_;
  bool (*held_)(void*, const char*) = nullptr;
  void* heldContext_ = nullptr;
  char installDir_[kPathCapacity] = {};
  char recordPath_[kPathCapacity] = {};
  bool installDirNoted_ = false;
  bool headerWritten_ = false;
  bool lost_ = false;
  int level_ = 1;
  bool profileNoted_ = false;  // the settings file has been looked at
  bool profileExisted_ = false;  // ... and was there before
  bool fileNoted_ = false;       // its F line is written
  static constexpr int kSections = 4;
  char sectionsSeen_[kSections][32] = {};  // sections already looked at
  // Lines not yet in the file: the header and the folders up to the
  // installation directory, before it exists.
  char pending_[4096];
  size_t pendingSize_ = 0;
};

}  // namespace setupkit
