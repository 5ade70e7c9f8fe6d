// Steps 3 and 4: the program-group folder and the shortcuts. Every link path
// made is kept for the uninstaller's trailer.
#include <cstdio>
#include <cstring>

#include "engine/InstallRun.h"

namespace setupkit {

void InstallRun::CreateProgramGroup() {
  StepGuard step(*this, InstallStep::kProgramGroup, pkg_.shortcuts.groupName);
  char folder[kPathCapacity];
  if (!platform_.GetSpecialFolderPath(folder, CSIDL_PROGRAMS_CODE)) {
    // Without the Programs folder there is no group: the trailer gets an
    // empty folder rather than a path relative to some other directory.
    FailCall(pkg_.shortcuts.groupName, "Programs folder not found");
    return;
  }
  if (!JoinPath(programGroup_, sizeof programGroup_, folder, pkg_.shortcuts.groupName)) {
    // The uninstaller keeps 255 bytes: a longer folder is neither made nor
    // recorded.
    char shown[kPathCapacity + 140];
    std::snprintf(shown, sizeof shown, "%s\\%s", folder, pkg_.shortcuts.groupName);
    Fail(shown, "path longer than 255 bytes");
    return;
  }
  // A program group that is (or lies below) a link found on disk would put
  // the links wherever it points: no group, no links in it.
  char link[kPathCapacity];
  if (pkg_.shortcuts.groupName[0] && LinkBelow(folder, pkg_.shortcuts.groupName, link)) {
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
  if (platform_.Classify(programGroup_) != PathKind::kDirectory)
    step.failure = platform_.LastFailure();
  else  // the uninstaller removes links only from this folder and the desktop
    platform_.NoteOnRecord(RecordTag::kProgramGroupFolder, programGroup_);
}

bool InstallRun::LinkFolder(char* out, int32_t location) {
  // The folder is looked up again for every entry, as the group step did.
  const int csidl = location == kDesktop ? CSIDL_DESKTOP_CODE : CSIDL_PROGRAMS_CODE;
  char folder[kPathCapacity];
  if (!platform_.GetSpecialFolderPath(folder, csidl)) return false;
  if (location == kDesktop) return CopyPath(out, kPathCapacity, folder);
  return JoinPath(out, kPathCapacity, folder, pkg_.shortcuts.groupName);
}

void InstallRun::CreateShortcuts() {
  const int32_t count = Bounded(pkg_.shortcuts.count, kMaxShortcuts);
  for (int32_t i = 0; i < count; ++i) {
    const ShortcutEntry& e = pkg_.shortcuts.entries[i];
    if (e.location != kDesktop && e.location != kProgramGroup) continue;  // slot stays empty
    if (e.location == kProgramGroup && groupRefused_) continue;

    char shown[kPathCapacity + 32];
    std::snprintf(shown, sizeof shown, "shortcut '%s'", e.linkName);
    StepGuard step(*this, InstallStep::kLink, shown);
    char folder[kPathCapacity];
    if (!LinkFolder(folder, e.location)) {
      Fail(shown, e.location == kDesktop ? "desktop folder not found" : "program group path not usable");
      continue;
    }
    char link[kPathCapacity], target[kPathCapacity], icon[kPathCapacity];
    if (!JoinPath(link, sizeof link, folder, e.linkName)) {
      Fail(shown, "link path longer than 255 bytes");
      continue;
    }
    step.path = link;
    const char* targetName = e.target[0] ? e.target : pkg_.uninstallerName;
    if (!JoinPath(target, sizeof target, installDir_, targetName)) {
      Fail(shown, "target path longer than 255 bytes");
      continue;
    }
    if (!e.icon[0]) {
      std::memcpy(icon, target, sizeof icon);
    } else if (!JoinPath(icon, sizeof icon, installDir_, e.icon)) {
      Fail(shown, "icon path longer than 255 bytes");
      continue;
    }
    // Something of that name there already (the user's own link, or an
    // earlier installation's, which its own record names) is left as it
    // was: neither overwritten nor, through the trailer, removed later.
    if (platform_.Classify(link) != PathKind::kMissing) {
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
}

}  // namespace setupkit
