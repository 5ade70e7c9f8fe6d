#include "engine/InstallRecord.h"

#include <cstring>

namespace setupkit {
namespace {

// path is folder or lies below it (byte comparison; the engine builds both
// from the same strings, so one spelling).
bool AtOrBelow(const char* path, const char* folder) {
  const size_t n = std::strlen(folder);
  if (n == 0 || std::strncmp(path, folder, n) != 0) return false;
  return path[n] == 0 || IsSeparator(path[n]);
}

}  // namespace

RecordingPlatform::RecordingPlatform(InstallPlatform& inner, const char* installDir, bool continues, int level)
    : inner_(inner), level_(level) {
  CopyPath(installDir_, sizeof installDir_, installDir);
  if (!JoinPath(recordPath_, sizeof recordPath_, installDir, kInstallRecordName)) lost_ = true;
  if (continues) {
    headerWritten_ = installDirNoted_ = true;
    return;
  }
  const size_t n = sizeof kInstallRecordHeader - 1;
  std::memcpy(pending_, kInstallRecordHeader, n);
  pendingSize_ = n;
}

void RecordingPlatform::Note(RecordTag tag, const char* path) {
  if (!recordPath_[0]) return;
  // A line the uninstaller does not know would make it call the record
  // damaged.
  if (RecordTagLevel(tag) > level_) return;
  const size_t n = FormatRecordLine(tag, path, pending_ + pendingSize_, sizeof pending_ - pendingSize_);
  if (n == 0) {
    lost_ = true;
    return;
  }
  pendingSize_ += n;
  Flush();
}

void RecordingPlatform::Flush() {
  if (pendingSize_ == 0 || !recordPath_[0]) return;
  // One write per entry, straight to the file: what the run made so far is
  // on record if it stops at any point.
  if (!headerWritten_) {
    const PathKind dir = inner_.Classify(installDir_);
    if (dir != PathKind::kDirectory && dir != PathKind::kLink) return;  // not yet: keep the lines
  }
  if (!inner_.AppendToFile(recordPath_, pending_, static_cast<uint32_t>(pendingSize_))) {
    lost_ = true;
  } else {
    headerWritten_ = true;
  }
  pendingSize_ = 0;
}

bool RecordingPlatform::CreateDir(const char* path) {
  const PathKind before = inner_.Classify(path);
  const bool ok = inner_.CreateDir(path);
  const bool isInstallDir = std::strcmp(path, installDir_) == 0;
  if (ok && before == PathKind::kMissing) {
    // Outside the installation directory the engine makes the levels above
    // it (before it) and the program group (after it).
    const bool group = installDirNoted_ && !AtOrBelow(path, installDir_);
    if (!Held(path)) Note(group ? RecordTag::kProgramGroup : RecordTag::kFolder, path);
    if (isInstallDir) installDirNoted_ = true;
  } else if (ok && isInstallDir && !installDirNoted_) {
    Note(RecordTag::kFolderExisted, path);
    installDirNoted_ = true;
  }
  if (isInstallDir) Flush();
  return ok;
}

OutputFile* RecordingPlatform::CreateOutputFile(const char* path) {
  const PathKind before = inner_.Classify(path);
  OutputFile* out = inner_.CreateOutputFile(path);
  // Noted before any data goes in: a file cut short by a crash is still ours.
  if (out && !(before == PathKind::kMissing && Held(path)))
    Note(before == PathKind::kMissing ? RecordTag::kFile : RecordTag::kFileExisted, path);
  return out;
}

int32_t RecordingPlatform::CreateShortcut(const char* linkPath, const char* targetPath, const char* iconPath,
                                          bool* saved) {
  bool made = false;
  const int32_t result = inner_.CreateShortcut(linkPath, targetPath, iconPath, &made);
  if (saved) *saved = made;
  if (made) Note(RecordTag::kLink, linkPath);
  return result;
}

bool RecordingPlatform::CopyFileTo(const char* from, const char* to) {
  const PathKind before = inner_.Classify(to);
  const bool ok = inner_.CopyFileTo(from, to);
  if (ok && !(before == PathKind::kMissing && Held(to)))
    Note(before == PathKind::kMissing ? RecordTag::kCopy : RecordTag::kCopyExisted, to);
  return ok;
}

const char* RecordingPlatform::RegisterProduct(const SetupPackage& pkg, const char* installDir, char* entry,
                                               size_t capacity, bool* made) {
  const char* why = inner_.RegisterProduct(pkg, installDir, entry, capacity, made);
  if (*made) Note(RecordTag::kRegistration, entry);
  return why;
}

bool RecordingPlatform::WriteProfileValue(const char* path, const char* section, const char* key, const char* value) {
  // What was there is looked at before the first write: a settings file the
  // installation makes goes whole at uninstall; of one that was there (the
  // user's, or an earlier installation's, whose record names it already)
  // only the sections this installation adds.
  if (!profileNoted_) {
    profileNoted_ = true;
    profileExisted_ = inner_.Classify(path) != PathKind::kMissing;
    if (profileExisted_) Note(RecordTag::kSettingsExisted, path);
  }
  bool added = false;
  if (profileExisted_) {
    int free = -1;
    bool seen = false;
    for (int i = 0; i < kSections && !seen; ++i) {
      if (!sectionsSeen_[i][0]) {
        if (free < 0) free = i;
      } else {
        seen = std::strcmp(sectionsSeen_[i], section) == 0;
      }
    }
    if (!seen && free >= 0 && CopyPath(sectionsSeen_[free], sizeof sectionsSeen_[free], section))
      added = !inner_.ProfileSectionExists(path, section);
  }
  const bool ok = inner_.WriteProfileValue(path, section, key, value);
  if (!profileExisted_ && ok && !fileNoted_) {
    Note(RecordTag::kFile, path);
    fileNoted_ = true;
  }
  if (added && ok) {
    char line[kPathCapacity + 40];
    if (std::snprintf(line, sizeof line, "%s|%s", path, section) < static_cast<int>(sizeof line))
      Note(RecordTag::kSettingsSection, line);
    else
      lost_ = true;
  }
  return ok;
}

}  // namespace setupkit
