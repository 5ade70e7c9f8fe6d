// The files are written by the extractor itself, not by the installation
// engine: the engine builds paths in the setup program's 255-byte buffers,
// and a folder on Linux has no such limit. Only --as-install applies it, as
// the installation would. Names are checked once, for the whole package,
// before anything is written: a name that may not be written, a file and a
// folder of the same name, or (with --as-install) a path the setup program
// could not build is the package's fault and is refused (exit 3).
#include "tools/extract/ExtractPlan.h"

#include <cstring>
#include <map>
#include <set>

#include "engine/Paths.h"
#include "engine/posix/PosixPlatform.h"
#include "package/Format.h"
#include "tools/extract/Display.h"
#include "tools/extract/Extract.h"
#include "tools/extract/ExtractReport.h"

namespace setupkit::cli {

namespace {

// Splits a package path at its separators (both, as Windows takes them),
// keeping double-byte characters whole; empty and "." parts are dropped as
// the system drops them.
std::vector<std::string> Components(const char* path) {
  std::vector<std::string> parts;
  PathComponents walk(path, IsLeadByte936);
  const char* part;
  size_t n;
  while (walk.Next(&part, &n))
    if (n > 0 && !(n == 1 && part[0] == '.')) parts.emplace_back(part, n);
  return parts;
}

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? sep : "") + parts[i];
  return s;
}

// A group's folder, split and converted; not ok when it is refused.
struct PlannedGroup {
  bool ok = false;
  std::vector<std::string> parts936, partsUtf8;
};

class Planner {
 public:
  Planner(const ExtractOptions& o, const SetupPackage& pkg, PosixPlatform& platform, Reporter& reporter)
      : o_(o), pkg_(pkg), platform_(platform), reporter_(reporter) {}

  std::vector<PlannedFile> Run();

 private:
  std::string Under(const std::vector<std::string>& utf8Parts) const {
    return utf8Parts.empty() ? o_.dir : o_.dir + "/" + Join(utf8Parts, "/");
  }
  void PlanGroup(const FileGroup& group, PlannedGroup& out);
  // Why the file may not be written, reported; false then.
  bool NameAllowed(const PlannedGroup& gr, const FileEntry& file, const std::string& shownName, std::string& nameUtf8);
  void PlanFile(size_t g, int32_t i);
  // The place of a file whose name is allowed: refused when it does not fit
  // or clashes with a folder; of two files of one path, the later wins.
  void Place(PlannedFile& f, const FileGroup& group, const FileEntry& file, const std::string& rel);
  void MakeGroupFolders();
  bool MakeFolders(const std::vector<std::string>& parts936, const std::string& shown);

  const ExtractOptions& o_;
  const SetupPackage& pkg_;
  PosixPlatform& platform_;
  Reporter& reporter_;
  std::vector<PlannedGroup> groups_;
  std::vector<PlannedFile> files_;
  std::map<std::string, size_t> filePaths_;  // UTF-8 relative path -> index in files_
  std::set<std::string> folderPaths_;        // every folder the package makes, with its parents
};

void Planner::PlanGroup(const FileGroup& group, PlannedGroup& out) {
  const std::string shown = "folder '" + Show(group.dirName) + "'";
  if (const char* why = CheckRelativePath(group.dirName, PathRules::kPortableName, IsLeadByte936)) {
    reporter_.Refused(shown, why);
    return;
  }
  out.parts936 = Components(group.dirName);
  bool converted = true;
  for (const std::string& part : out.parts936) {
    std::string utf8;
    if (!platform_.ToUtf8(part.data(), part.size(), utf8)) converted = false;
    out.partsUtf8.push_back(utf8);
  }
  if (!converted) {
    reporter_.Refused(shown, "a name that is not code page 936 text");
    return;
  }
  out.ok = true;
  std::string prefix;
  for (const std::string& part : out.partsUtf8) {
    prefix += (prefix.empty() ? "" : "/") + part;
    folderPaths_.insert(prefix);
  }
}

bool Planner::NameAllowed(const PlannedGroup& gr, const FileEntry& file, const std::string& shownName,
                          std::string& nameUtf8) {
  if (!gr.ok) {
    reporter_.Refused(shownName, "its folder is refused");
  } else if (!file.name[0]) {
    reporter_.Refused(shownName, "empty file name");
  } else if (const char* why = CheckSingleName(file.name, IsLeadByte936)) {
    reporter_.Refused(shownName, why);
  } else if (!platform_.ToUtf8(file.name, std::strlen(file.name), nameUtf8)) {
    reporter_.Refused(shownName, "a name that is not code page 936 text");
  } else {
    return true;
  }
  return false;
}

void Planner::PlanFile(size_t g, int32_t i) {
  const FileGroup& group = pkg_.groups[g];
  const PlannedGroup& gr = groups_[g];
  const FileEntry& file = group.files[i];
  PlannedFile f;
  f.group = static_cast<int32_t>(g);
  f.index = i;
  f.packed = file.packedSize > 0 ? file.packedSize : 0;
  const std::string rel936 = group.dirName[0] ? std::string(group.dirName) + "\\" + file.name : file.name;
  const std::string shownName = "file '" + Show(rel936) + "'";
  std::string nameUtf8;
  f.skip = !NameAllowed(gr, file, shownName, nameUtf8);
  std::vector<std::string> partsUtf8 = gr.partsUtf8;
  partsUtf8.push_back(nameUtf8);
  f.shown = f.skip ? shownName : Under(partsUtf8);
  if (!f.skip) {
    f.path936 = pkg_.installDir;
    for (const std::string& part : gr.parts936) f.path936 += "\\" + part;
    f.path936 += "\\" + std::string(file.name);
    Place(f, group, file, Join(partsUtf8, "/"));
  }
  files_.push_back(std::move(f));
}

void Planner::Place(PlannedFile& f, const FileGroup& group, const FileEntry& file, const std::string& rel) {
  if (o_.asInstall) {
    // The setup program joins the installation directory, the group's
    // folder and the name in a 255-byte buffer.
    const size_t installed = std::strlen(pkg_.installDir) + 1 + (group.dirName[0] ? std::strlen(group.dirName) + 1 : 0) +
                             std::strlen(file.name);
    if (installed > kPathCapacity - 1) {
      reporter_.Refused(f.shown, "its installed path would be " + std::to_string(installed) +
                                     " bytes; the setup program's paths hold at most " +
                                     std::to_string(kPathCapacity - 1));
      f.skip = true;
    }
  }
  if (!f.skip && folderPaths_.count(rel)) {
    reporter_.Refused(f.shown, "the package also makes a folder of this name");
    f.skip = true;
  }
  if (!f.skip) {
    auto [it, fresh] = filePaths_.emplace(rel, files_.size());
    if (!fresh) {
      // The later file wins, as in an installation; the earlier one is
      // not written (two threads must not write one file).
      files_[it->second].skip = true;
      reporter_.Warning(f.shown, "the package holds two files of this path; the later one is written");
      it->second = files_.size();
    }
  }
}

// The folders, every group's (empty groups too), before any file.
void Planner::MakeGroupFolders() {
  for (size_t g = 0; g < groups_.size(); ++g) {
    if (!groups_[g].ok || groups_[g].parts936.empty()) continue;
    if (!MakeFolders(groups_[g].parts936, Under(groups_[g].partsUtf8))) {
      for (PlannedFile& f : files_)
        if (f.group == static_cast<int32_t>(g)) f.skip = true;
    }
  }
}

bool Planner::MakeFolders(const std::vector<std::string>& parts936, const std::string& shown) {
  std::string path = pkg_.installDir;
  for (const std::string& part : parts936) {
    path += "\\" + part;
    const int32_t refusedBefore = platform_.refusedCount();
    if (!platform_.CreateDir(path.c_str())) {
      reporter_.PlatformFailure(shown, Printable(platform_.LastFailure()), platform_.refusedCount() > refusedBefore,
                                "cannot be made: ");
      return false;
    }
  }
  return true;
}

std::vector<PlannedFile> Planner::Run() {
  groups_.resize(static_cast<size_t>(Count(pkg_.groupCount, kMaxGroups)));
  for (size_t g = 0; g < groups_.size(); ++g) PlanGroup(pkg_.groups[g], groups_[g]);
  for (size_t g = 0; g < groups_.size(); ++g)
    for (int32_t i = 0; i < Count(pkg_.groups[g].fileCount, kMaxFilesPerGroup); ++i) PlanFile(g, i);
  MakeGroupFolders();
  return std::move(files_);
}

}  // namespace

std::vector<PlannedFile> PlanExtraction(const ExtractOptions& o, const SetupPackage& pkg, PosixPlatform& platform,
                                        Reporter& reporter) {
  Planner planner(o, pkg, platform, reporter);
  return planner.Run();
}

}  // namespace setupkit::cli
