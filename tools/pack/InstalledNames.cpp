// Names and paths as the setup program will install them: each part a name
// Windows can create, each path within the setup program's 255 bytes, no two
// files that Windows would see as one, no file beside a folder of its name.
#include <algorithm>
#include <set>

#include "rules/NameRules.h"
#include "tools/pack/ManifestReader.h"

namespace setupkit {
namespace manifest {

// Splits the path at its backslashes and puts each part to WindowsNameProblem, stopping at the
// first part that fails, so one path gives at most one message. An empty path is accepted without
// a message when allowEmpty is set and stands for the installation directory itself.
bool ManifestReader::RelativeWindowsPath(const toml::node* node, const std::string& entry, const std::string& utf8,
                                         bool allowEmpty) {
  if (utf8.empty()) {
    if (!allowEmpty) Error(node, entry, "is empty");
    return allowEmpty;
  }
  if (utf8.find('/') != std::string::npos) {
    Error(node, entry, Quote(utf8) + " holds '/'; separate folders with backslashes, as Windows does");
    return false;
  }
  // A leading backslash covers both '\dir' and '\\server\share'; a colon in second place covers
  // 'C:\dir' as well as 'C:dir'.
  if (utf8[0] == '\\' || (utf8.size() >= 2 && utf8[1] == ':')) {
    Error(node, entry, Quote(utf8) + " must be relative to the installation directory");
    return false;
  }
  size_t start = 0;
  while (true) {
    const size_t end = utf8.find('\\', start);
    const std::string part = utf8.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string problem = WindowsNameProblem(part);
    if (!problem.empty()) {
      if (part == "..")
        Error(node, entry, Quote(utf8) + " leads out of the installation directory ('..')");
      else
        Error(node, entry, Quote(utf8) + ": part " + Quote(part) + " " + problem);
      return false;
    }
    if (end == std::string::npos) break;
    // After a trailing backslash, as in 'data\', start equals the length; substr accepts that and
    // yields an empty part, which goes through the name check like the others.
    start = end + 1;
  }
  return true;
}

void ManifestReader::JoinedPathFits(const toml::node* node, const std::string& entry, const std::string& relative936,
                                    const std::string& shown) {
  // Without an accepted installation directory there is no length to add to, and the manifest
  // already has an error for it.
  if (!installDirOk_) return;
  const size_t joined = in_.source.installDir.size() + 1 + relative936.size();
  if (joined > kPathField - 1)
    Error(node, entry,
          "the installed path of " + Quote(shown) + " (installation directory, '\\', " + Quote(shown) + ") is " +
              std::to_string(joined) + " bytes in code page 936; the setup program's paths hold at most " +
              std::to_string(kPathField - 1));
}

// Runs the checks in order and drops the file at the first one that fails. The path length check
// at the end is different: it reports the error but still adds the file, and the recorded error is
// what stops the build.
void ManifestReader::AddFile(PlannedGroup& group, PlannedFile file, const toml::node* node) {
  const std::string installed = group.dir.empty() ? file.name : group.dir + "\\" + file.name;
  Cp936Result r = ToCodePage936(file.name);
  if (!r.ok) {
    Error(node, file.where, Quote(file.shown) + ": its name " + r.problem);
    return;
  }
  file.name936 = r.bytes;
  // The limit counts bytes, not characters: a Chinese character takes two bytes in code page 936.
  // One byte of the field is kept back.
  if (file.name936.size() > kNameField - 1) {
    Error(node, file.where,
          Quote(file.shown) + ": its name is " + std::to_string(file.name936.size()) +
              " bytes in code page 936; a file name may have at most " + std::to_string(kNameField - 1));
    return;
  }
  const std::string problem = WindowsNameProblem(file.name);
  if (!problem.empty()) {
    Error(node, file.where, Quote(file.shown) + ": its name " + problem);
    return;
  }
  // Reserved names matter just for files that go directly into the installation directory, so
  // files in a subfolder skip this test.
  if (group.dir.empty())
    if (const char* why = ReservedRootNameUtf8(file.name.data(), file.name.size())) {
      Error(node, file.where, Quote(file.shown) + " would be installed as " + Quote(installed) + ": " + why);
      return;
    }
  const std::string key = Lower(installed);
  // emplace leaves an existing entry alone, so on a clash it->second still names the file that
  // came first. Files refused above were not entered and cannot cause a clash.
  auto [it, fresh] = installedPaths_.emplace(key, file.shown);
  if (!fresh) {
    Error(node, file.where,
          Quote(file.shown) + " would be installed as " + Quote(installed) + ", where " + Quote(it->second) +
              " goes already (Windows does not tell upper and lower case apart)");
    return;
  }
  if (installDirOk_) {
    // A file in the installation directory itself has one separator in its path, a file in a group
    // folder has two.
    const size_t joined =
        in_.source.installDir.size() + 1 + (group.dir936.empty() ? 0 : group.dir936.size() + 1) + file.name936.size();
    if (joined > kPathField - 1)
      Error(node, file.where,
            Quote(file.shown) + " would be installed as " + Quote(installed) + ", a path of " + std::to_string(joined) +
                " bytes in code page 936 with the installation directory; the setup "
                "program's paths hold at most " +
                std::to_string(kPathField - 1));
  }
  group.files.push_back(std::move(file));
}

void ManifestReader::CheckGroupCount() {
  // A group holds at most 512 files; a folder with more becomes several
  // groups of the same folder name, one after the other, which install into
  // the one folder.
  size_t groupCount = 0;
  for (const PlannedGroup& g : groups_) {
    // Rounds up: 512 files make 1 group, 513 make (513 + 511) / 512 = 2. A folder without files
    // still takes one group.
    const size_t chunks = g.files.empty() ? 1 : (g.files.size() + kMaxFilesPerGroup - 1) / kMaxFilesPerGroup;
    // True for one folder at most: once the count has passed the limit, the first half of the test
    // fails for the folders that follow.
    if (groupCount <= static_cast<size_t>(kMaxGroups) && groupCount + chunks > static_cast<size_t>(kMaxGroups))
      firstOver_ = &g;
    groupCount += chunks;
  }
  // The count starts at 0, so it can be over the limit here just after the loop has set
  // firstOver_; the pointer is therefore not null.
  if (groupCount > static_cast<size_t>(kMaxGroups))
    diag_.Error(firstOver_->where, "the files make " + std::to_string(groupCount) +
                                       " groups (one per folder, and one more for every 512 files of a folder); the "
                                       "package holds at most " +
                                       std::to_string(kMaxGroups) + " (the limit is passed at the folder " +
                                       Quote(firstOver_->dir.empty() ? "(installation directory)" : firstOver_->dir) +
                                       ")");
}

void ManifestReader::FilesBesideFolders() {
  // Windows cannot hold a file and a folder of one name, in any case.
  std::map<std::string, std::string> folders;  // folded path -> as the manifest has it
  for (const PlannedGroup& g : groups_) {
    // The folder 'a\b\c' enters 'a', 'a\b' and 'a\b\c'. The loop tests the folder and not cut,
    // because the last round, where no backslash is left, must still enter the whole path before
    // it breaks.
    for (size_t cut = g.dir.find('\\'); !g.dir.empty(); cut = g.dir.find('\\', cut + 1)) {
      const std::string prefix = g.dir.substr(0, cut);
      folders.emplace(Lower(prefix), prefix);
      if (cut == std::string::npos) break;
    }
  }
  // Starts after the folders of all groups are known, since a later group may bring in the folder
  // that clashes with an earlier file.
  for (const PlannedGroup& g : groups_) {
    for (const PlannedFile& f : g.files) {
      const std::string installed = g.dir.empty() ? f.name : g.dir + "\\" + f.name;
      auto it = folders.find(Lower(installed));
      if (it != folders.end())
        diag_.Error(path_ + ": " + f.where, Quote(f.shown) + " would be installed as " + Quote(installed) + ", where the folder " +
                                 Quote(it->second) +
                                 " goes (Windows does not tell upper and lower case apart, and a file and a "
                                 "folder cannot share a name)");
    }
  }
}

void ManifestReader::CrossCheck(const toml::table& root) {
  // Names that should point at installed files: worth a warning when they
  // do not. Compared as Windows does, without regard to case.
  std::set<std::string> names, paths;
  for (const PlannedGroup& g : groups_) {
    for (const PlannedFile& f : g.files) {
      names.insert(Lower(f.name));
      paths.insert(Lower(g.dir.empty() ? f.name : g.dir + "\\" + f.name));
    }
  }
  // The main program may be given as a bare file name, found in any group, or as a path below the
  // installation directory.
  if (!mainUtf8_.empty() && !names.count(Lower(mainUtf8_)) && !paths.count(Lower(mainUtf8_)))
    Warning(root["product"]["main_program"].node(), "product.main_program",
            Quote(mainUtf8_) + " names no file that the package installs");
  const toml::node* links = root["shortcuts"]["link"].node();
  for (size_t i = 0; i < targetsUtf8_.size(); ++i) {
    // An empty target stands for the uninstaller, which is not among the planned files, so it gets
    // no warning.
    const std::string& target = targetsUtf8_[i];
    if (target.empty() || paths.count(Lower(target))) continue;
    Warning(links && links->is_array() ? links->as_array()->get(i) : nullptr,
            "shortcuts.link[" + std::to_string(i) + "].target",
            Quote(target) + " names no file that the package installs");
  }
}

}  // namespace manifest
}  // namespace setupkit
