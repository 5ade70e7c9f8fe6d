// Steps 5 to 7: copy rules, the removal list, and the uninstaller with its
// trailer (rules/Trailer.h); DeleteTree.
#include <cstdio>
#include <cstring>

#include "engine/InstallRecord.h"
#include "engine/InstallRun.h"

namespace setupkit {

namespace {

// Told of each entry that stays, with a reason (null: the platform's last
// failure).
using TreeFailure = void (*)(void* context, const char* path, const char* why);

// Removes path with everything below it, depth first; a link is removed
// itself and never entered. True when everything went.
bool RemoveTree(InstallPlatform& platform, const char* path, TreeFailure stays, void* context) {
  auto failed = [&](const char* p, const char* why) {
    if (stays) stays(context, p, why);
    return false;
  };
  // A link is removed itself: what it points to may lie anywhere.
  if (platform.Classify(path) == PathKind::kLink) return platform.RemoveLink(path) || failed(path, nullptr);
  bool all = true;
  if (DirectorySearch* search = platform.FindFiles(path)) {
    DirEntry entry = {};
    char child[kSystemPathCapacity];
    while (search->Next(entry)) {
      if (!std::strcmp(entry.name, ".") || !std::strcmp(entry.name, "..")) continue;
      // A path the system cannot name stays; its directory then stays too.
      if (!JoinPath(child, sizeof child, path, entry.name)) {
        char shown[kSystemPathCapacity + 8];
        std::snprintf(shown, sizeof shown, "%s\\%s", path, entry.name);
        all = failed(shown, "path too long");
        continue;
      }
      if (entry.isLink) {
        all = (platform.RemoveLink(child) || failed(child, nullptr)) && all;
      } else if (entry.isDirectory) {
        all = RemoveTree(platform, child, stays, context) && all;
      } else {
        all = (platform.RemoveFile(child) || failed(child, nullptr)) && all;
      }
    }
    delete search;
  }
  // A directory that kept some of its content stays; that content was named.
  if (!platform.RemoveDir(path)) return all ? failed(path, nullptr) : false;
  return all;
}

// rel names the entry or lies below it, both relative to the installation
// directory, as Windows compares names: ASCII letters without case, a
// double-byte character's bytes as they are; empty and "." components are
// the folder itself. An entry of no component names nothing.
bool WithinEntry(const char* rel, const char* entry, LeadByteTest isLead) {
  auto next = [](PathComponents& c, const char** p, size_t* n) {
    while (c.Next(p, n))
      if (*n && !(*n == 1 && **p == '.')) return true;
    return false;
  };
  PathComponents a(rel, isLead), b(entry, isLead);
  const char *pa, *pb;
  size_t na, nb;
  bool any = false;
  while (next(b, &pb, &nb)) {
    any = true;
    if (!next(a, &pa, &na) || na != nb) return false;
    for (size_t i = 0; i < na; ++i) {
      uint8_t x = static_cast<uint8_t>(pa[i]), y = static_cast<uint8_t>(pb[i]);
      if (isLead(x) && i + 1 < na) {
        if (x != y || pa[i + 1] != pb[i + 1]) return false;
        ++i;
        continue;
      }
      if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y + 32);
      if (x != y) return false;
    }
  }
  return any;
}

bool HoldsAnything(InstallPlatform& platform, const char* dir) {
  DirectorySearch* search = platform.FindFiles(dir);
  if (!search) return false;
  DirEntry entry = {};
  bool any = false;
  while (!any && search->Next(entry)) any = std::strcmp(entry.name, ".") && std::strcmp(entry.name, "..");
  delete search;
  return any;
}

// The end of each level of dir below the installation directory (base
// bytes of it), shallowest first; their number.
int LevelEnds(const char* dir, size_t base, LeadByteTest isLead, uint16_t* ends, int capacity) {
  PathComponents parts(dir + base, isLead);
  const char* part;
  size_t n;
  int count = 0;
  while (count < capacity && parts.Next(&part, &n))
    if (n) ends[count++] = static_cast<uint16_t>(part + n - dir);
  return count;
}

}  // namespace

bool InstallRun::WrittenForRemoval(const char* path) const {
  if (!ownFiles_) return false;
  const size_t n = std::strlen(installDir_);
  if (std::strncmp(path, installDir_, n) != 0 || path[n] != '\\' || !path[n + 1]) return false;
  for (int32_t i = 0; i < Bounded(pkg_.removeCount, kMaxRemovePaths); ++i)
    if (pkg_.removePaths[i][0] && WithinEntry(path + n + 1, pkg_.removePaths[i], isLead_)) return true;
  return false;
}

bool InstallRun::GroupDir(const FileGroup& group, char* dir) const {
  return group.dirName[0] ? JoinPath(dir, kPathCapacity, installDir_, group.dirName)
                          : CopyPath(dir, kPathCapacity, installDir_);
}

void InstallRun::VisitOwn(const char* entry) {
  if (!ownFiles_) return;
  const size_t base = std::strlen(installDir_) + 1;
  auto below = [&](const char* p) { return entry ? WithinEntry(p + base, entry, isLead_) : WrittenForRemoval(p); };
  auto file = [&](const char* p, RecordTag tag) {
    if (!below(p)) return;
    const PathKind kind = platform_.Classify(p);
    if (!entry) {
      if (kind != PathKind::kMissing) platform_.NoteOnRecord(tag, p);
    } else if (kind == PathKind::kFile && !platform_.RemoveFile(p)) {
      FailCall(p, "could not be removed");
    }
  };
  char dir[kPathCapacity], path[kPathCapacity];
  const int32_t groups = Bounded(pkg_.groupCount, kMaxGroups);
  int32_t index = 0;
  for (int32_t g = 0; g < groups; ++g) {
    const FileGroup& group = pkg_.groups[g];
    const int32_t files = Bounded(group.fileCount, kMaxFilesPerGroup);
    if (GroupDir(group, dir))
      for (int32_t f = 0; f < files; ++f)
        if (OwnFile(index + f) && JoinPath(path, sizeof path, dir, group.files[f].name)) file(path, RecordTag::kFile);
    index += files;
  }
  for (int32_t i = 0; i < Bounded(pkg_.copyRuleCount, kMaxCopyRules); ++i)
    if (ownCopies_[i] && JoinPath(path, sizeof path, installDir_, pkg_.copyRules[i].to)) file(path, RecordTag::kCopy);
  // The folders, deepest first: a later group's new folder may lie in an
  // earlier one's, never the other way round. One that holds anything
  // (the user's, or a file that would not go) stays. The levels above the
  // entries went on the record as they were made.
  for (int32_t g = groups - 1; g >= 0; --g) {
    if (!groupMade_[g] || !GroupDir(pkg_.groups[g], dir)) continue;
    uint16_t ends[kPathCapacity / 2];
    for (int k = LevelEnds(dir, base, isLead_, ends, kPathCapacity / 2) - 1; k >= 0 && ends[k] >= groupMade_[g]; --k) {
      dir[ends[k]] = 0;
      if (!below(dir) || platform_.Classify(dir) != PathKind::kDirectory) continue;
      if (!entry)
        platform_.NoteOnRecord(RecordTag::kFolder, dir);
      else if (!HoldsAnything(platform_, dir) && !platform_.RemoveDir(dir))
        FailCall(dir, "could not be removed");
    }
  }
}

int32_t DeleteTree(InstallPlatform& platform, const char* path) {
  if (path[0]) RemoveTree(platform, path, nullptr, nullptr);
  return 0;
}

bool InstallRun::DeleteReported(const char* path) {
  switch (platform_.Classify(path)) {
    case PathKind::kMissing:
    case PathKind::kFile:  // an entry naming a file deletes nothing
      return true;
    case PathKind::kLink:
    case PathKind::kDirectory:
      break;
  }
  auto report = [](void* context, const char* p, const char* why) {
    InstallRun& run = *static_cast<InstallRun*>(context);
    if (!why) return run.FailCall(p, "could not be removed");
    char what[96];
    std::snprintf(what, sizeof what, "could not be removed: %s", why);
    run.Fail(p, what);
  };
  return RemoveTree(platform_, path, report, this);
}

void InstallRun::ApplyCopyRules() {
  const PathRules rules = options_.portableNames ? PathRules::kPortableName : PathRules::kStayInside;
  const int32_t count = Bounded(pkg_.copyRuleCount, kMaxCopyRules);
  for (int32_t i = 0; i < count; ++i) {
    const CopyRule& rule = pkg_.copyRules[i];
    if (std::strcmp(pkg_.selectedVariant, rule.variant) != 0) continue;
    StepGuard step(*this, InstallStep::kCopy, rule.to);
    char from[kPathCapacity], to[kPathCapacity];
    if (options_.portableNames) {
      if (!UnderInstallDir(from, rule.from, rules, "copy source") || !UnderInstallDir(to, rule.to, rules, "copy destination"))
        continue;
    } else if (!JoinPath(from, sizeof from, installDir_, rule.from) ||
               !JoinPath(to, sizeof to, installDir_, rule.to)) {
      Fail(rule.to, "copy rule path longer than 255 bytes");
      continue;
    }
    // Neither side is read or written through a link found on disk.
    char link[kPathCapacity];
    if (LinkBelow(installDir_, rule.from, link) || LinkBelow(installDir_, rule.to, link)) {
      char shown[kPathCapacity + 32];
      std::snprintf(shown, sizeof shown, "copy '%s'", rule.from);
      Refuse(shown, "a link or junction on disk stands in its way");
      continue;
    }
    step.path = to;
    const bool own = WrittenForRemoval(to) && platform_.Classify(to) == PathKind::kMissing;
    if (!platform_.CopyFileTo(from, to)) {
      char doing[64];
      std::snprintf(doing, sizeof doing, "copy of '%.40s' failed", rule.from);
      FailCall(to, doing);
    } else if (own) {
      ownCopies_[i] = true;
    }
  }
}

void InstallRun::DeleteRemoveList() {
  const PathRules rules = options_.portableNames ? PathRules::kPortableName : PathRules::kStayInside;
  const int32_t count = Bounded(pkg_.removeCount, kMaxRemovePaths);
  for (int32_t i = 0; i < count; ++i) {
    const char* entry = pkg_.removePaths[i];
    if (!entry[0]) continue;
    StepGuard step(*this, InstallStep::kRemoval, entry);
    char path[kPathCapacity];
    if (const char* why = CheckRemovalEntry(entry, isLead_)) {
      char shown[kPathCapacity + 32];
      std::snprintf(shown, sizeof shown, "removal '%s'", entry);
      Refuse(shown, why);
      continue;
    }
    if (!UnderInstallDir(path, entry, rules, "removal")) continue;
    step.path = path;
    // Deleting through a link on the way would delete wherever it points:
    // every level above the entry must be a real directory.
    bool throughLink = false;
    PathComponents parts(path + std::strlen(installDir_) + 1, isLead_);
    const char* part;
    size_t n;
    while (!throughLink && parts.Next(&part, &n) && !parts.Last()) {
      char* const separator = const_cast<char*>(part) + n;
      const char keep = *separator;
      *separator = 0;
      throughLink = platform_.Classify(path) == PathKind::kLink;
      *separator = keep;
    }
    if (throughLink) {
      char shown[kPathCapacity + 32];
      std::snprintf(shown, sizeof shown, "removal '%s'", entry);
      Refuse(shown, "the path runs through a directory link");
      continue;
    }
    if (!scoped_) {
      DeleteReported(path);
      continue;
    }
    // No earlier installation here: what was there before this run is the
    // user's and stays; of the run's own writes below the entry, all go.
    const PathKind kind = platform_.Classify(path);
    if (kind == PathKind::kDirectory) VisitOwn(entry);
    if ((kind == PathKind::kDirectory || kind == PathKind::kLink) && Mark() == step.mark &&
        platform_.Classify(path) != PathKind::kMissing) {
      if (request_.note)
        request_.note(request_.observerContext, InstallStep::kRemoval, path, "kept: it was there before this installation");
      step.quiet = true;
    }
  }
  if (!scoped_) return;
  VisitOwn(nullptr);
  // What the later steps write is theirs to record, whatever its path.
  delete[] ownFiles_;
  ownFiles_ = nullptr;
}

void InstallRun::WriteUninstaller() {
  StepGuard step(*this, InstallStep::kUninstaller, pkg_.uninstallerName);
  char path[kPathCapacity];
  if (!JoinPath(path, sizeof path, installDir_, pkg_.uninstallerName)) {
    Fail(pkg_.uninstallerName, "uninstaller path longer than 255 bytes");
    return;
  }
  step.path = path;
  OutputFile* out = platform_.CreateOutputFile(path);
  if (!out) {
    FailCall(path, "uninstaller could not be opened");
    return;
  }
  const bool whole = Arrived(path, content_.Uninstaller(*out));
  const char* links[kMaxShortcuts];
  for (int i = 0; i < kMaxShortcuts; ++i) links[i] = linkPaths_[i];
  UninstallTrailer trailer;
  trailer.productName = pkg_.productName;
  trailer.version = pkg_.version;
  trailer.linkCount = Bounded(pkg_.shortcuts.count, kMaxShortcuts) + carried_;
  trailer.linkPaths = links;
  trailer.programGroup = programGroup_;
  trailer.Write(*out);
  const bool closed = out->Close();
  if (!closed && whole) Fail(path, "uninstaller could not be written in full");
  // A broken uninstaller is worse than none: it would run and fail.
  if ((!whole || !closed) && !platform_.RemoveFile(path)) FailCall(path, "incomplete uninstaller could not be removed");
}

void InstallRun::Register() {
  StepGuard step(*this, InstallStep::kRegistration, pkg_.productName);
  // Without its uninstaller the entry could only point at nothing.
  char uninstaller[kPathCapacity];
  if (!JoinPath(uninstaller, sizeof uninstaller, installDir_, pkg_.uninstallerName) ||
      platform_.Classify(uninstaller) != PathKind::kFile)
    return;
  char entry[kPathCapacity + 96];
  bool made = false;
  if (const char* why = platform_.RegisterProduct(pkg_, installDir_, entry, sizeof entry, &made)) Fail(entry, why);
}

bool WriteSettingsFile(const InstallRequest& request, InstallPlatform& platform, char* path, size_t capacity) {
  const char* dir = request.Dir();
  // The backslash belongs to the name, whatever the directory ends with.
  if (std::snprintf(path, capacity, "%s\\Rur.ini", dir) >= static_cast<int>(capacity)) return false;
  RecordingPlatform recording(platform, dir, true, request.recordLevel);
  InstallPlatform& used = request.options.uninstaller && platform.KeepsInstallRecord()
                              ? static_cast<InstallPlatform&>(recording)
                              : platform;
  // Written below the installation directory only, as every other file.
  if (!used.HoldInstallDir(dir)) return false;
  char value[16];
  std::snprintf(value, sizeof value, "%d", static_cast<int>(request.choices.orderBoard));
  const bool board = used.WriteProfileValue(path, "GENERALTRADE", "ORDERBOARDTYPE", value);
  std::snprintf(value, sizeof value, "%d", static_cast<int>(request.choices.font));
  const bool font = used.WriteProfileValue(path, "QUOTFONT", "STYLE", value);
  return board && font;
}

}  // namespace setupkit
