// RunInstall and its first steps: the order of the whole installation, the
// extraction of the file groups with their times, and progress.
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/Engine.h"
#include "engine/InstallRecord.h"
#include "engine/InstallRun.h"
#include "engine/Paths.h"
#include "engine/Platform.h"
#include "engine/Content.h"
#include "package/OwnUninstaller.h"

namespace setupkit {

namespace {

// Messages keep what fits; a cut path in a message names nothing on disk.
void CopyText(char* dst, size_t capacity, const char* s) {
  const size_t n = s ? strnlen(s, capacity - 1) : 0;
  if (n) std::memcpy(dst, s, n);
  dst[n] = 0;
}

}  // namespace

void InstallReport::Add(const char* path, const char* what, FailureKind kind) {
  InstallFailure f;
  CopyText(f.path, sizeof f.path, path);
  CopyText(f.what, sizeof f.what, what);
  f.kind = kind == FailureKind::kNone ? FailureKind::kSystem : kind;
  if (failedCount < kKept) first[failedCount] = f;
  last = f;
  ++failedCount;
  if (f.kind == FailureKind::kRefused) ++refusedCount;
  if (f.kind == FailureKind::kDamaged) ++damagedCount;
  if (listener) listener(listenerContext, f);
}

FailureKind InstallReport::Worst() const {
  if (refusedCount > 0) return FailureKind::kRefused;
  if (damagedCount > 0) return FailureKind::kDamaged;
  return failedCount > 0 ? FailureKind::kSystem : FailureKind::kNone;
}

int32_t Bounded(int32_t count, int32_t capacity) {
  if (count <= 0) return 0;
  return count < capacity ? count : capacity;
}

InstallRun::InstallRun(const InstallRequest& request, InstallPlatform& platform, InstallReport* report,
                       ContentSource& content)
    : request_(request),
      package_(*request.stream),
      platform_(platform),
      report_(report),
      options_(request.options),
      pkg_(*request.package),
      installDir_(request.Dir()),
      content_(content),
      isLead_(platform.LeadBytes()) {
  content_.bytes = ContentBytes;
  content_.bytesContext = this;
}

InstallRun::~InstallRun() { delete[] ownFiles_; }

void InstallRun::ScopeRemovals() {
  if (!options_.removals || options_.removeWhole) return;
  bool any = false;
  for (int32_t i = 0; i < Bounded(pkg_.removeCount, kMaxRemovePaths) && !any; ++i) any = pkg_.removePaths[i][0] != 0;
  if (!any) return;
  // An earlier installation here: the entries clean up its leftovers whole.
  // Only a plain file counts, as the upgrade question of the wizard asks.
  char path[kPathCapacity];
  for (const char* name : {static_cast<const char*>(kInstallRecordName), pkg_.uninstallerName})
    if (name[0] && JoinPath(path, sizeof path, installDir_, name) && platform_.Classify(path) == PathKind::kFile) return;
  int32_t files = 0;
  for (int32_t g = 0; g < Bounded(pkg_.groupCount, kMaxGroups); ++g) files += Bounded(pkg_.groups[g].fileCount, kMaxFilesPerGroup);
  scoped_ = true;
  // Without the memory nothing counts as the run's own: everything stays.
  ownFiles_ = new (std::nothrow) uint8_t[static_cast<size_t>(files) / 8 + 1]();
}

void InstallRun::Step(InstallStep step, const char* path, int32_t mark, const char* failure) {
  if (!request_.observer) return;
  if (!failure && report_ && report_->failedCount > mark) failure = report_->last.what;
  request_.observer(request_.observerContext, step, path, failure);
}

void InstallRun::Fail(const char* path, const char* what, FailureKind kind) {
  if (report_) report_->Add(path, what, kind);
}

void InstallRun::FailCall(const char* path, const char* doing) {
  char why[96];
  std::snprintf(why, sizeof why, "%s: %s", doing, platform_.LastFailure());
  Fail(path, why, platform_.LastFailureKind());
}

void InstallRun::Refuse(const char* path, const char* what) {
  // The word stays in the message for people; the kind is what counts.
  char why[96];
  std::snprintf(why, sizeof why, "refused: %s", what);
  Fail(path, why, FailureKind::kRefused);
}

bool InstallRun::Arrived(const char* path, ContentEnd end) {
  if (end == ContentEnd::kWhole) return true;
  if (end == ContentEnd::kWriteFailed)
    FailCall(path, "could not be written in full");
  else
    Fail(path, content_.DamageText(), FailureKind::kDamaged);
  return false;
}

bool InstallRun::UnderInstallDir(char* out, const char* rel, PathRules rules, const char* what) {
  if (const char* why = CheckRelativePath(rel, rules, isLead_)) {
    char shown[kPathCapacity + 32];
    std::snprintf(shown, sizeof shown, "%s '%s'", what, rel);
    Refuse(shown, why);
    return false;
  }
  if (!JoinPath(out, kPathCapacity, installDir_, rel)) {
    char shown[kPathCapacity + 32];
    std::snprintf(shown, sizeof shown, "%s '%s'", what, rel);
    Fail(shown, "path longer than 255 bytes");
    return false;
  }
  return true;
}

void InstallRun::Progress() {
  // 64-bit arithmetic: done * 100 overflows 32 bits long before total does.
  // With nothing to unpack at all, every file is as good as done.
  const int64_t percent = total_ > 0 ? (done_ + partial_) * 100 / total_ : 100;
  if (request_.progress) request_.progress(request_.progressContext, static_cast<int32_t>(percent));
}

void InstallRun::ContentBytes(void* context, uint64_t n) {
  InstallRun& run = *static_cast<InstallRun*>(context);
  const int64_t before = run.total_ > 0 ? (run.done_ + run.partial_) * 100 / run.total_ : 100;
  run.partial_ += static_cast<int64_t>(n);
  const int64_t after = run.total_ > 0 ? (run.done_ + run.partial_) * 100 / run.total_ : 100;
  // Only a new percentage is news; the wizard redraws its bar for each.
  if (after != before) run.Progress();
}

bool MakeDirectoryPath(InstallPlatform& platform, const char* path) {
  // Every path the engine builds fits this copy; a longer one is not cut
  // (that would create another directory) but refused as a whole.
  char copy[kPathCapacity];
  if (!CopyPath(copy, sizeof copy, path)) return false;
  PathComponents parts(copy, platform.LeadBytes(), /*backslashOnly=*/true);
  const char* part;
  size_t n;
  while (parts.Next(&part, &n) && !parts.Last()) {
    char* const separator = const_cast<char*>(part) + n;
    *separator = 0;
    platform.CreateDir(copy);
    *separator = '\\';
  }
  platform.CreateDir(copy);
  return true;
}

bool InstallRun::CheckNames() {
  NameProblem problem;
  if (!FindNameProblem(pkg_, isLead_, &problem)) return true;
  const int32_t mark = Mark();
  Refuse(problem.subject, problem.reason);
  Step(InstallStep::kNames, problem.subject, mark);
  return false;
}

bool InstallRun::MakeInstallDir() {
  // Nothing else may happen when the directory is not there: every later
  // step would fail, and links made anyway would point nowhere with no
  // uninstaller to remove them.
  if (!installDir_[0]) {
    Fail("", "no installation directory");
    return false;
  }
  const int32_t mark = Mark();
  if (!platform_.HoldInstallDir(installDir_)) {
    // The directory's own fault, not the package's: reported as unusable.
    char why[96];
    std::snprintf(why, sizeof why, "installation directory may not be used: %s", platform_.LastFailure());
    Fail(installDir_, why, FailureKind::kSystem);
    Step(InstallStep::kDirectory, installDir_, mark);
    return false;
  }
  if (!MakeDirectoryPath(platform_, installDir_)) {
    Fail(installDir_, "installation directory longer than 255 bytes");
    Step(InstallStep::kDirectory, installDir_, mark);
    return false;
  }
  const PathKind kind = platform_.Classify(installDir_);
  if (kind == PathKind::kDirectory || kind == PathKind::kLink) {
    Step(InstallStep::kDirectory, installDir_, mark);
    return true;
  }
  FailCall(installDir_, "installation directory could not be created");
  Step(InstallStep::kDirectory, installDir_, mark);
  return false;
}

bool InstallRun::LinkBelow(const char* base, const char* rel, char* at) {
  char path[kPathCapacity];
  if (!JoinPath(path, sizeof path, base, rel)) return false;
  PathComponents parts(path + std::strlen(base) + 1, isLead_);
  const char* part;
  size_t n;
  while (parts.Next(&part, &n)) {
    char* const end = const_cast<char*>(part) + n;
    const char keep = *end;
    *end = 0;
    const PathKind kind = platform_.Classify(path);
    if (kind == PathKind::kLink) {
      CopyPath(at, kPathCapacity, path);
      return true;
    }
    *end = keep;
    // Below a level that is missing there is nothing to find.
    if (kind == PathKind::kMissing) return false;
  }
  return false;
}

bool InstallRun::Chosen(int32_t index) const { return index >= options_.firstFile && index < options_.endFile; }

void InstallRun::CountTotal() {
  int32_t index = 0;
  for (int32_t g = 0; g < Bounded(pkg_.groupCount, kMaxGroups); ++g) {
    const FileGroup& group = pkg_.groups[g];
    for (int32_t f = 0; f < Bounded(group.fileCount, kMaxFilesPerGroup); ++f, ++index)
      if (Chosen(index) && group.files[f].packedSize > 0) total_ += group.files[f].packedSize;
  }
}

bool InstallRun::MakeGroupDir(int32_t g, const FileGroup& group, bool owner, char* dir) {
  const PathRules rules = options_.portableNames ? PathRules::kPortableName : PathRules::kStayInside;
  const char* why = nullptr;
  bool refused = false;
  bool dirOk;
  if (!group.dirName[0]) {
    dirOk = CopyPath(dir, kPathCapacity, installDir_);
  } else if (options_.portableNames && (why = CheckRelativePath(group.dirName, rules, isLead_)) != nullptr) {
    dirOk = false;
    refused = true;
  } else {
    dirOk = JoinPath(dir, kPathCapacity, installDir_, group.dirName);
  }
  if (!dirOk && owner) {
    char shown[kPathCapacity + 32];
    std::snprintf(shown, sizeof shown, "directory '%s'", group.dirName[0] ? group.dirName : installDir_);
    if (refused)
      Refuse(shown, why);
    else
      Fail(shown, "path longer than 255 bytes");
  }
  // A group directory that is (or lies below) a link found on disk would
  // put the files wherever the link points: the group is refused.
  char link[kPathCapacity];
  if (dirOk && group.dirName[0] && LinkBelow(installDir_, group.dirName, link)) {
    dirOk = false;
    if (owner) {
      char shown[kPathCapacity + 32];
      std::snprintf(shown, sizeof shown, "directory '%s'", group.dirName);
      Refuse(shown, "a directory link or junction stands in its way");
    }
  }
  if (dirOk) {
    // The first level this run makes, when the directory lies below a
    // removal entry: from there down the folders are the run's own.
    if (WrittenForRemoval(dir) && !groupMade_[g]) {
      const size_t base = std::strlen(installDir_) + 1;
      PathComponents parts(dir + base, isLead_);
      const char* part;
      size_t n;
      while (parts.Next(&part, &n)) {
        char* const end = const_cast<char*>(part) + n;
        const char keep = *end;
        *end = 0;
        const bool missing = n && platform_.Classify(dir) == PathKind::kMissing;
        *end = keep;
        if (missing) {
          groupMade_[g] = static_cast<uint16_t>(end - dir);
          break;
        }
      }
    }
    MakeDirectoryPath(platform_, dir);
    // Its files say what failed and the directory's line only shows it; a
    // group without files says it itself, so that no failure goes unreported.
    if (owner && group.dirName[0]) {
      const bool made = platform_.Classify(dir) == PathKind::kDirectory;
      const int32_t mark = Mark();
      if (!made && group.fileCount <= 0) FailCall(dir, "directory not made");
      Step(InstallStep::kDirectory, dir, mark, made || group.fileCount <= 0 ? nullptr : platform_.LastFailure());
    }
  }
  return dirOk;
}

bool InstallRun::WriteFile(int32_t index, const FileEntry& file, const char* path) {
  // The bar follows the data whether or not this file made it, so it always
  // ends at 100. It moves once the data is unpacked, before the file is
  // closed and given its times.
  auto progress = [&] {
    partial_ = 0;
    if (file.packedSize > 0) done_ += file.packedSize;
    Progress();
  };
  const bool own = WrittenForRemoval(path) && platform_.Classify(path) == PathKind::kMissing;
  OutputFile* out = platform_.CreateOutputFile(path);
  if (!out) {
    FailCall(path, "could not be opened");
    progress();
    return false;
  }
  if (own) ownFiles_[index >> 3] = static_cast<uint8_t>(ownFiles_[index >> 3] | 1u << (index & 7));
  const bool whole = Arrived(path, content_.File(index, file, *out));
  progress();
  const bool closed = out->Close();
  if (!closed && whole) Fail(path, "could not be written in full");
  if (!whole || !closed) {
    // A part of a file must not pass for the file: it goes, and it never
    // gets the package's dates.
    if (!platform_.RemoveFile(path)) FailCall(path, "incomplete file could not be removed");
    return false;
  }
  // All data is on disk before the times are set.
  if (!platform_.SetFileTimes(path, file.created, file.accessed, file.written)) {
    FailCall(path, "times not set");
    return false;
  }
  return true;
}

void InstallRun::ExtractFile(int32_t index, const FileEntry& file, const char* groupDir, const char* dir,
                             bool dirOk) {
  const int32_t mark = Mark();
  char shown[kPathCapacity + 140];
  std::snprintf(shown, sizeof shown, "%s\\%s", dirOk ? dir : groupDir, file.name);
  char path[kPathCapacity];
  bool pathOk = dirOk;
  if (!dirOk) {
    Fail(shown, "not written: its directory could not be used");
  } else if (options_.portableNames && !file.name[0]) {
    Refuse(shown, "empty file name");
    pathOk = false;
  } else if (const char* bad = options_.portableNames ? CheckSingleName(file.name, isLead_) : nullptr) {
    Refuse(shown, bad);
    pathOk = false;
  } else if (!JoinPath(path, sizeof path, dir, file.name)) {
    Fail(shown, "path longer than 255 bytes");
    pathOk = false;
  }
  if (pathOk) {
    if (WriteFile(index, file, path) && report_) ++report_->filesWritten;
  } else {
    if (file.packedSize > 0) done_ += file.packedSize;
    Progress();
  }
  Step(InstallStep::kFile, pathOk ? path : shown, mark);
}

void InstallRun::ExtractFiles() {
  // The total packed size, before anything is written.
  CountTotal();
  char dir[kPathCapacity];
  int32_t index = 0;
  for (int32_t g = 0; g < Bounded(pkg_.groupCount, kMaxGroups); ++g) {
    const FileGroup& group = pkg_.groups[g];
    const int32_t files = Bounded(group.fileCount, kMaxFilesPerGroup);
    // With the files shared out, a run makes the directories of the groups
    // it has files in; the run whose share starts the group speaks for it.
    const int32_t start = index;
    const bool owner = Chosen(start);
    const int32_t from = start > options_.firstFile ? start : options_.firstFile;
    const int32_t to = start + files < options_.endFile ? start + files : options_.endFile;
    index += files;
    if (!owner && from >= to) continue;
    const bool dirOk = MakeGroupDir(g, group, owner, dir);
    for (int32_t f = 0; f < files; ++f)
      if (Chosen(start + f)) ExtractFile(start + f, group.files[f], group.dirName, dir, dirOk);
  }
}

int InstallRun::UninstallerRecordLevel() { return content_.UninstallerRecordLevel(); }

namespace {

void RunSteps(const InstallRequest& request, InstallPlatform& platform, InstallReport* report,
              ContentSource& content) {
  const InstallOptions& options = request.options;
  // What the run makes is put on record beside the uninstaller, so that
  // uninstalling removes that and nothing else.
  const bool recorded = options.uninstaller && platform.KeepsInstallRecord();
  RecordingPlatform recording(platform, request.Dir());
  InstallPlatform& used = recorded ? static_cast<InstallPlatform&>(recording) : platform;
  InstallRun run(request, used, report, content);
  // Held off the record: what the removal list removes again.
  if (recorded)
    recording.HoldOff([](void* r, const char* path) { return static_cast<InstallRun*>(r)->WrittenForRemoval(path); },
                      &run);
  bool named = run.CheckNames();
  if (named) run.ScopeRemovals();
  if (!named || !run.MakeInstallDir()) {
    if (report) report->stopped = true;
    return;
  }
  run.ExtractFiles();
  // The files' lines are of level 1; what comes next may need more. Looked
  // up after the files, so that a package cut short in its uninstaller
  // installs its files as before.
  if (recorded) {
    recording.SetLevel(run.UninstallerRecordLevel());
    if (report) report->recordLevel = recording.level();
  }
  if (options.shortcuts) {
    run.CreateProgramGroup();
    run.CreateShortcuts();
  }
  if (options.copyRules) run.ApplyCopyRules();
  if (options.removals) run.DeleteRemoveList();
  if (options.uninstaller) run.WriteUninstaller();
  // Before the record's own step, which tells whether all reached it.
  if (options.registration) run.Register();
  // A record that could not be written at all is reported as well.
  if (options.uninstaller && (recording.started() || !recording.complete())) {
    const int32_t mark = run.Mark();
    if (!recording.complete() && report)
      report->Add(kInstallRecordName, "install record incomplete: uninstalling will leave some files");
    char recordPath[kPathCapacity];
    if (!JoinPath(recordPath, sizeof recordPath, request.Dir(), kInstallRecordName))
      CopyPath(recordPath, sizeof recordPath, kInstallRecordName);
    run.Step(InstallStep::kRecord, recordPath, mark);
  }
}

void RunSolid(const InstallRequest& request, InstallPlatform& platform, InstallReport* report) {
  const SolidStream& solid = request.package->solid;
  if (!SolidSizesAddUp(*request.package)) {
    if (report) {
      report->Add("", "the files' sizes do not add up to the solid stream's content", FailureKind::kDamaged);
      report->stopped = true;
    }
    return;
  }
  // Another setup program's uninstaller cannot be had: nothing is written.
  if ((solid.features & kSolidFeatureOwnUninstaller) &&
      !IsRecordedUninstaller(*request.package, request.ownUninstaller, request.ownUninstallerSize)) {
    if (report) {
      report->Add("", kOtherSetupProgram, FailureKind::kDamaged);
      report->stopped = true;
    }
    return;
  }
  // The dictionary and the decoder exist for this run only: the setup
  // program's welcome dialog never holds them.
  SolidWork work(platform, solid, request.stream);
  if (!work.ok()) {
    if (report) {
      char what[96];
      std::snprintf(what, sizeof what, "not enough memory to unpack (%u MiB needed)",
                    static_cast<unsigned>((SolidWork::Need(solid) >> 20) + 1));
      report->Add("", SolidWork::Need(solid) ? what : "solid stream's dictionary size is not usable");
      report->stopped = true;
      report->noMemory = SolidWork::Need(solid) != 0;
    }
    return;
  }
  if (request.options.checkSolidFirst) {
    if (request.checking) request.checking(request.checkingContext, true);
    SolidContent check(*request.package, *request.stream, work, &platform);
    if (check.Verify(request.progress, request.progressContext) != ContentEnd::kWhole) {
      if (report) {
        report->Add("", check.DamageText(), FailureKind::kDamaged);
        report->stopped = true;
      }
      return;
    }
    if (request.checking) request.checking(request.checkingContext, false);
  }
  SolidContent content(*request.package, *request.stream, work, &platform);
  content.SetOwnUninstaller(request.ownUninstaller, request.ownUninstallerSize);
  RunSteps(request, platform, report, content);
}

}  // namespace

int32_t RunInstall(const InstallRequest& request, InstallPlatform& platform, InstallReport* report) {
  if (!request.package || !request.stream) {
    if (report) report->Add("", "no package to install");
    return 1;
  }
  if (request.package->solid.present) {
    RunSolid(request, platform, report);
    return 1;
  }
  // One decoder for the whole run; its work areas are large, so not on the
  // worker's stack.
  BlockDecoder* decoder = new (std::nothrow) BlockDecoder;
  if (!decoder) {
    if (report) report->Add("", "not enough memory");
    return 1;
  }
  ClassicContent content(*request.package, *request.stream, *decoder);
  RunSteps(request, platform, report, content);
  delete decoder;
  return 1;
}

}  // namespace setupkit
