// The working state of one RunInstall, shared by the steps of the three
// engine source files. Internal to the engine.
#pragma once

#include <cstdint>

#include "engine/Engine.h"
#include "engine/Paths.h"
#include "engine/Platform.h"
#include "package/BlockDecoder.h"

namespace setupkit {

class InstallRun {
 public:
  InstallRun(InputStream& package, InstallPlatform& platform, InstallReport* report, const InstallOptions& options,
             const SetupPackage& pkg, BlockDecoder& decoder);

  void ExtractFiles();       // steps 1 and 2 (Part: file extraction)
  void CreateProgramGroup(); // step 3
  void CreateShortcuts();    // step 4
  void ApplyCopyRules();     // step 5
  void DeleteRemoveList();   // step 6
  void WriteUninstaller();   // step 7

 private:
  void Fail(const char* path, const char* what);
  void Refuse(const char* path, const char* what);
  void Damaged(const char* path, DecodeStatus status);
  // Joins installDir and a package path; reports and returns false when the
  // package path is refused or the result is too long.
  bool UnderInstallDir(char* out, const char* rel, PathRules rules, const char* what);
  // Unpacks one stream into an open output file; false (reported) when the
  // data did not arrive whole.
  bool Unpack(const char* path, OutputFile& out, int32_t offset, int32_t size);
  void Progress();
  // The folder of a shortcut: the desktop or the program group.
  bool LinkFolder(char* out, int32_t location);

  InputStream& package_;
  InstallPlatform& platform_;
  InstallReport* report_;
  const InstallOptions& options_;
  const SetupPackage& pkg_;
  BlockDecoder& decoder_;
  LeadByteTest isLead_;

  int64_t total_ = 0;
  int64_t done_ = 0;
  // Links made in step 4 and the program group of step 3, for the trailer.
  char linkPaths_[kMaxShortcuts][kPathCapacity] = {};
  char programGroup_[kPathCapacity] = {};
};

// The loop bounds of the tables: the counts as stored, within the capacities
// of the record.
int32_t Bounded(int32_t count, int32_t capacity);

}  // namespace setupkit
