// The working state of one RunInstall, shared by the steps of the three
// engine source files. Internal to the engine.
#pragma once

#include <cstdint>

#include "engine/Engine.h"
#include "engine/Paths.h"
#include "engine/Platform.h"
#include "engine/Content.h"

namespace setupkit {

class InstallRun {
 public:
  // request.package and request.stream are set.
  InstallRun(const InstallRequest& request, InstallPlatform& platform, InstallReport* report, ContentSource& content);
  ~InstallRun();
  InstallRun(const InstallRun&) = delete;
  InstallRun& operator=(const InstallRun&) = delete;

  // Before anything is written: every name of the package, then the
  // installation directory, which must exist (or be made) as a directory.
  // False, reported, when the run must stop here.
  bool CheckNames();
  // Before the installation directory is made: whether an earlier
  // installation is there (its record or its uninstaller). Without one the
  // removal list removes only what this run writes below its entries.
  void ScopeRemovals();
  bool MakeInstallDir();
  void ExtractFiles();       // steps 1 and 2
  void CreateProgramGroup(); // step 3
  void CreateShortcuts();    // step 4
  void ApplyCopyRules();     // step 5
  void DeleteRemoveList();   // step 6
  void WriteUninstaller();   // step 7
  void Register();           // the entry among the installed programs
  // The record level the package's uninstaller declares (1 when it
  // declares none, or cannot be unpacked).
  int UninstallerRecordLevel();
  // A file or folder this run would make at path is removed again by the
  // removal list (ScopeRemovals): it goes on the install record only if it
  // stays (the record never names what is gone: the user may put a file of
  // that name there later).
  bool WrittenForRemoval(const char* path) const;

  // Step observation: a mark before the step, and its end, which tells the
  // report's observer whether a failure was added since the mark.
  int32_t Mark() const { return report_ ? report_->failedCount : 0; }
  void Step(InstallStep step, const char* path, int32_t mark, const char* failure = nullptr);

  // Ends a step when it goes out of scope, with the path it has by then.
  struct StepGuard {
    StepGuard(InstallRun& run, InstallStep step, const char* path) : run(run), step(step), path(path), mark(run.Mark()) {}
    ~StepGuard() {
      if (!quiet) run.Step(step, path, mark, failure);
    }
    InstallRun& run;
    InstallStep step;
    const char* path;
    int32_t mark;
    const char* failure = nullptr;  // a failure that adds nothing to the report
    bool quiet = false;             // the step told its outcome as a note
  };

 private:
  void Fail(const char* path, const char* what, FailureKind kind = FailureKind::kSystem);
  // A failed platform call: "<doing>: <the platform's reason>", of the kind
  // the platform gives.
  void FailCall(const char* path, const char* doing);
  void Refuse(const char* path, const char* what);
  // A piece of content that did not arrive whole: false, reported.
  bool Arrived(const char* path, ContentEnd end);
  // Joins installDir and a package path; reports and returns false when the
  // package path is refused or the result is too long.
  bool UnderInstallDir(char* out, const char* rel, PathRules rules, const char* what);
  void Progress();
  static void ContentBytes(void* context, uint64_t n);
  // Steps 1 and 2 in parts: the files of this share, the total they pack,
  // a group's directory (false: its files are not written), one file.
  bool Chosen(int32_t index) const;
  void CountTotal();
  bool MakeGroupDir(int32_t g, const FileGroup& group, bool owner, char* dir);
  void ExtractFile(int32_t index, const FileEntry& file, const char* groupDir, const char* dir, bool dirOk);
  bool WriteFile(int32_t index, const FileEntry& file, const char* path);  // true: written with its times
  // The first level of rel below base that exists as a directory link or
  // junction (written into `at`), so nothing is made or written through it.
  bool LinkBelow(const char* base, const char* rel, char* at);
  // DeleteTree that reports what it could not remove; true when all went.
  bool DeleteReported(const char* path);
  // This run's own writes below the removal entries, in a folder no earlier
  // installation used. With an entry (as the package spells it, below the
  // installation directory): removes its own files and copies below it,
  // then the folders it made there that are empty by then. Without one:
  // puts what of them is still there on the install record.
  void VisitOwn(const char* entry);
  // The directory of a group (the installation directory for an empty
  // name); false when too long.
  bool GroupDir(const FileGroup& group, char* dir) const;
  bool OwnFile(int32_t index) const { return ownFiles_ && (ownFiles_[index >> 3] >> (index & 7) & 1); }
  // The folder of a shortcut: the desktop or the program group. Null when
  // found, else why not; *refused when the platform refused the folder's
  // path (its last failure says why).
  const char* LinkFolder(char* out, int32_t location, bool* refused);

  const InstallRequest& request_;
  InputStream& package_;
  InstallPlatform& platform_;
  InstallReport* report_;
  const InstallOptions& options_;
  const SetupPackage& pkg_;
  const char* installDir_;  // the request's, never the package's field
  ContentSource& content_;
  LeadByteTest isLead_;

  int64_t total_ = 0;
  int64_t done_ = 0;
  int64_t partial_ = 0;  // bytes of the file in progress, when the source tells them
  // Links made in step 4 and the program group of step 3, for the trailer;
  // after the package's entries, `carried_` links the installation being
  // upgraded made that this package does not make.
  char linkPaths_[kMaxShortcuts][kPathCapacity] = {};
  int32_t carried_ = 0;
  char programGroup_[kPathCapacity] = {};
  bool groupRefused_ = false;  // the program group lies behind a link, or is a folder of the system's
  // What this run made below the removal entries, in a folder no earlier
  // installation used (null: removals apply to everything, as in an
  // upgrade): one bit per file index that the run created, per copy rule
  // whether it created its destination, and per group the length of its
  // directory path up to the first level the run made (0: none).
  bool scoped_ = false;
  uint8_t* ownFiles_ = nullptr;
  bool ownCopies_[kMaxCopyRules] = {};
  uint16_t groupMade_[kMaxGroups] = {};
};

// The loop bounds of the tables: the counts as stored, within the capacities
// of the record.
int32_t Bounded(int32_t count, int32_t capacity);

}  // namespace setupkit
