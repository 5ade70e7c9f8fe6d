// Steps 3 and 4: the program-group folder and the shortcuts. Every link path
// made is kept for the uninstaller's trailer.
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/InstallRun.h"
#include "rules/RecordFormat.h"
#include "rules/Trailer.h"

namespace setupkit {

namespace {

// What the installation being upgraded left in the folder: its record and
// its uninstaller's trailer, read before this run's uninstaller replaces it.
class EarlierInstallation {
 public:
  EarlierInstallation(InstallPlatform& platform, const char* dir, const char* uninstallerName) {
    char path[kPathCapacity];
    constexpr uint32_t kLimit = 64u << 20;
    if (JoinPath(path, sizeof path, dir, kInstallRecordName)) record_ = platform.ReadWhole(path, kLimit, &recordSize_);
    if (!record_ || !JoinPath(path, sizeof path, dir, uninstallerName)) return;
    uint32_t size = 0;
    uint8_t* exe = platform.ReadWhole(path, kLimit, &size);
    if (!exe) return;
    trailer_ = new (std::nothrow) TrailerFields;
    if (trailer_ && ReadUninstallTrailer(exe, size, *trailer_) != TrailerStatus::kOk) {
      delete trailer_;
      trailer_ = nullptr;
    }
    delete[] exe;
  }
  ~EarlierInstallation() {
    delete[] record_;
    delete trailer_;
  }
  EarlierInstallation(const EarlierInstallation&) = delete;
  EarlierInstallation& operator=(const EarlierInstallation&) = delete;

  bool MadeLink(const char* link, const char* programs) const {
    return trailer_ && EarlierInstallationMadeLink(record_, recordSize_, *trailer_, link, programs);
  }
  // The links its trailer names (empty slots included).
  int32_t LinkCount() const { return trailer_ ? trailer_->linkCount : 0; }
  const char* Link(int32_t i) const { return trailer_->links[i]; }

 private:
  uint8_t* record_ = nullptr;
  uint32_t recordSize_ = 0;
  TrailerFields* trailer_ = nullptr;
};

}  // namespace

bool NamesShellFolder(const SetupPackage& pkg, int csidl) {
  if (csidl == CSIDL_PROGRAMS_CODE) return true;
  if (csidl != CSIDL_DESKTOP_CODE) return false;
  for (int32_t i = 0; i < Bounded(pkg.shortcuts.count, kMaxShortcuts); ++i)
    if (pkg.shortcuts.entries[i].location == kDesktop) return true;
  return false;
}

void InstallRun::CreateProgramGroup() {
  StepGuard step(*this, InstallStep::kProgramGroup, pkg_.shortcuts.groupName);
  char folder[kPathCapacity];
  if (!platform_.GetSpecialFolderPath(folder, CSIDL_PROGRAMS_CODE)) {
    // Without the Programs folder there is no group: the trailer gets an
    // empty folder rather than a path relative to some other directory.
    // (One the platform refuses is there, but cannot be named.)
    const bool refused = platform_.LastFailureKind() == FailureKind::kRefused;
    FailCall(pkg_.shortcuts.groupName, refused ? "Programs folder not usable" : "Programs folder not found");
    return;
  }
  if (!pkg_.shortcuts.groupName[0]) {
    // No group name: the links go straight into the Programs folder, which
    // is there and is nobody's to make or remove (no G or g line). The
    // trailer names it as it always has, with a final backslash.
    JoinPath(programGroup_, sizeof programGroup_, folder, "");
    step.path = programGroup_;
    return;
  }
  if (!JoinPath(programGroup_, sizeof programGroup_, folder, pkg_.shortcuts.groupName)) {
    // The uninstaller keeps 255 bytes: a longer folder is neither made nor
    // recorded. An installation's path rule, so a refusal (not the system's).
    char shown[kPathCapacity + 140];
    std::snprintf(shown, sizeof shown, "%s\\%s", folder, pkg_.shortcuts.groupName);
    Refuse(shown, "path longer than 255 bytes");
    return;
  }
  // A program group that is (or lies below) a link found on disk would put
  // the links wherever it points: no group, no links in it.
  char link[kPathCapacity];
  if (LinkBelow(folder, pkg_.shortcuts.groupName, link)) {
    char shown[kPathCapacity + 32];
    std::snprintf(shown, sizeof shown, "program group '%s'", pkg_.shortcuts.groupName);
    Refuse(shown, "a directory link or junction stands in its way");
    groupRefused_ = true;
    return;
  }
  // (An empty group name, the links right in Programs, is another matter.)
  if (pkg_.shortcuts.groupName[0]) {
    if (const char* why = platform_.ProgramGroupRefusal(programGroup_)) {
      char shown[kPathCapacity + 32];
      std::snprintf(shown, sizeof shown, "program group '%s'", pkg_.shortcuts.groupName);
      Refuse(shown, why);
      groupRefused_ = true;
      programGroup_[0] = 0;  // nor is it the uninstaller's to look at
      return;
    }
  }
  MakeDirectoryPath(platform_, programGroup_);
  step.path = programGroup_;
  // A group that could not be made is a failure of the run (its links
  // then fail too, each on its own line).
  if (platform_.Classify(programGroup_) != PathKind::kDirectory && !platform_.CreateDir(programGroup_))
    FailCall(programGroup_, "program group not made");
  else
    platform_.NoteOnRecord(RecordTag::kProgramGroupFolder, programGroup_);
}

const char* InstallRun::LinkFolder(char* out, int32_t location, bool* refused) {
  // The folder is looked up again for every entry, as the group step did.
  const int csidl = location == kDesktop ? CSIDL_DESKTOP_CODE : CSIDL_PROGRAMS_CODE;
  const char* const missing = location == kDesktop ? "desktop folder not found" : "program group path not usable";
  char folder[kPathCapacity];
  *refused = false;
  if (!platform_.GetSpecialFolderPath(folder, csidl)) {
    // One the platform refuses is there, but cannot be named.
    *refused = platform_.LastFailureKind() == FailureKind::kRefused;
    return !*refused ? missing : location == kDesktop ? "desktop folder not usable" : "Programs folder not usable";
  }
  const bool fits = location == kDesktop || !pkg_.shortcuts.groupName[0]
                        ? CopyPath(out, kPathCapacity, folder)
                        : JoinPath(out, kPathCapacity, folder, pkg_.shortcuts.groupName);
  return fits ? nullptr : missing;
}

void InstallRun::CreateShortcuts() {
  const int32_t count = Bounded(pkg_.shortcuts.count, kMaxShortcuts);
  // Read before the first link is made: only what earlier runs recorded.
  const EarlierInstallation earlier(platform_, installDir_, pkg_.uninstallerName);
  for (int32_t i = 0; i < count; ++i) {
    const ShortcutEntry& e = pkg_.shortcuts.entries[i];
    if (e.location != kDesktop && e.location != kProgramGroup) continue;  // slot stays empty
    if (e.location == kProgramGroup && groupRefused_) continue;

    char shown[kPathCapacity + 32];
    std::snprintf(shown, sizeof shown, "shortcut '%s'", e.linkName);
    StepGuard step(*this, InstallStep::kLink, shown);
    char folder[kPathCapacity];
    bool refused = false;
    if (const char* why = LinkFolder(folder, e.location, &refused)) {
      if (refused)
        FailCall(shown, why);
      else
        Fail(shown, why);
      continue;
    }
    char link[kPathCapacity], target[kPathCapacity], icon[kPathCapacity];
    if (!JoinPath(link, sizeof link, folder, e.linkName)) {
      Refuse(shown, "link path longer than 255 bytes");
      continue;
    }
    step.path = link;
    const char* targetName = e.target[0] ? e.target : pkg_.uninstallerName;
    if (!JoinPath(target, sizeof target, installDir_, targetName)) {
      Refuse(shown, "target path longer than 255 bytes");
      continue;
    }
    if (!e.icon[0]) {
      std::memcpy(icon, target, sizeof icon);
    } else if (!JoinPath(icon, sizeof icon, installDir_, e.icon)) {
      Refuse(shown, "icon path longer than 255 bytes");
      continue;
    }
    // Something of that name there already (the user's own link, another
    // program's) is left as it was: neither overwritten nor, through the
    // trailer, removed later. The link the installation being upgraded made
    // (its record and its uninstaller both say so) is this product's: made
    // anew and named in the trailer, so that uninstalling still removes it.
    const PathKind found = platform_.Classify(link);
    char programs[kPathCapacity];
    if (found != PathKind::kMissing &&
        !(found == PathKind::kFile && platform_.GetSpecialFolderPath(programs, CSIDL_PROGRAMS_CODE) &&
          earlier.MadeLink(link, programs))) {
      platform_.NoteOnRecord(RecordTag::kLinkExisted, link);
      if (request_.note) request_.note(request_.observerContext, InstallStep::kLink, link, "kept: it was there already");
      step.quiet = true;
      continue;
    }
    bool saved = false;
    if (!platform_.CreateShortcut(link, target, icon, &saved) || !saved) {
      FailCall(link, "link not written");
    }
    // Recorded whether or not the link was written, as the uninstaller
    // removes whatever exists there.
    std::memcpy(linkPaths_[i], link, sizeof link);
  }
  // A link the installation being upgraded made and this package no longer
  // makes (a name of an earlier version) stays the product's: the trailer's
  // slots after the package's entries name it, as far as they go, so that
  // uninstalling the upgrade removes it as the earlier uninstaller would
  // have.
  char programs[kPathCapacity];
  if (earlier.LinkCount() == 0 || !platform_.GetSpecialFolderPath(programs, CSIDL_PROGRAMS_CODE)) return;
  static_assert(kMaxShortcuts <= kTrailerMaxLinks, "the trailer holds every slot");
  for (int32_t k = 0; k < earlier.LinkCount() && count + carried_ < kMaxShortcuts; ++k) {
    const char* link = earlier.Link(k);
    bool named = !link[0];
    for (int32_t i = 0; i < count + carried_ && !named; ++i) named = std::strcmp(linkPaths_[i], link) == 0;
    if (named || platform_.Classify(link) != PathKind::kFile || !earlier.MadeLink(link, programs) ||
        !CopyPath(linkPaths_[count + carried_], kPathCapacity, link))
      continue;
    ++carried_;
  }
}

}  // namespace setupkit
