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

}  // namespace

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
    if (!platform_.CopyFileTo(from, to)) {
      char doing[64];
      std::snprintf(doing, sizeof doing, "copy of '%.40s' failed", rule.from);
      FailCall(to, doing);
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
    DeleteReported(path);
  }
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
