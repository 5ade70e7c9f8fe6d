// The manifest reader's own record: the manifest being read, the files it
// plans to install, and the checks between them. Internal to the packer.
//
// One reader, its work in files by concern:
//   ManifestSchema.cpp   the TOML tables into the package source (Read runs the steps)
//   SourceScan.cpp       the source folder, the files' times and contents
//   InstalledNames.cpp   the names and paths as they will be installed
//   Diagnostics.cpp      the problem list and how it is printed
#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// toml++ 3.3 asserts, in its key parser, a condition that some malformed
// manifests break; the release build compiles the assertion away and the
// parser goes on to report the error. Debug and sanitized builds must behave
// the same: a broken manifest is a user's mistake to report, not a crash.
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>

#include "package/Format.h"
#include "rules/Times.h"
#include "tools/pack/Codepage.h"
#include "tools/pack/Diagnostics.h"
#include "tools/pack/Manifest.h"
#include "tools/pack/NameRules.h"

namespace setupkit {
namespace manifest {

namespace fs = std::filesystem;

// Names as Windows compares them.
inline std::string Lower(const std::string& s) { return FoldCase(s); }

struct FileTimes {
  StoredTime created{}, accessed{}, written{};
  // What the file was when it was listed: its contents must still be that.
  int64_t size = -1;
  timespec mtime{};
};

// A file to install, before its contents are read.
struct PlannedFile {
  std::string name;  // UTF-8
  std::string name936;
  fs::path from;      // where its bytes come from
  std::string shown;  // how messages name it
  std::string where;  // the manifest entry that brought it in
  FileTimes times;
  bool followLinks = true;  // named in the manifest; not for files found in the source folder
};

struct PlannedGroup {
  std::string dir;  // UTF-8, components joined by backslashes
  std::string dir936;
  std::string where;
  std::vector<PlannedFile> files;
};

class ManifestReader {
 public:
  ManifestReader(const std::string& path, BuildInput& input, Diagnostics& diag)
      : path_(path), base_(fs::path(path).parent_path()), in_(input), diag_(diag) {}
  // The manifest's text given directly; path still names it and anchors
  // its relative paths.
  void SetText(const std::string* text) { text_ = text; }
  // Threads that read the files' contents.
  void SetReaders(unsigned readers) { readers_ = readers > 0 ? readers : 1; }

  bool Read();

 private:
  // Location of a node in the manifest, for messages: "setup.toml:12:5".
  std::string At(const toml::node* node) const {
    std::string s = path_;
    if (node && node->source().begin) {
      s += ":" + std::to_string(node->source().begin.line) + ":" + std::to_string(node->source().begin.column);
    }
    return s;
  }
  std::string Where(const toml::node* node, const std::string& entry) const { return At(node) + ": " + entry; }
  void Error(const toml::node* node, const std::string& entry, const std::string& what) {
    diag_.Error(Where(node, entry), what);
  }
  // The count of problems beyond those listed, so that a text full of them
  // does not flood the terminal.
  void MoreProblems(const toml::node* node, const std::string& entry, const Cp936Result& r) {
    if (r.problemCount > r.problems.size())
      Error(node, entry,
            "and " + std::to_string(r.problemCount - r.problems.size()) + " more characters that do not convert");
  }
  void Warning(const toml::node* node, const std::string& entry, const std::string& what) {
    diag_.Warning(Where(node, entry), what);
  }

  // Reports keys of `table` that are not in `known` (catches misspellings).
  void OnlyKeys(const toml::table& table, const std::string& entry, std::initializer_list<const char*> known);

  const toml::table* Table(const toml::node* node, const std::string& entry, bool required);
  std::optional<std::string> String(const toml::table& table, const std::string& prefix, const char* key,
                                    bool required);
  // Converts a manifest string to code page 936 and checks its width.
  bool To936(const toml::node* node, const std::string& entry, const std::string& utf8, uint32_t maxBytes,
             std::string& out);
  std::string Field936(const toml::table& table, const std::string& prefix, const char* key, bool required,
                       uint32_t maxBytes, std::string* utf8 = nullptr);
  // A path relative to the installation directory, checked part by part.
  bool RelativeWindowsPath(const toml::node* node, const std::string& entry, const std::string& utf8, bool allowEmpty);
  // The joined path installDir + "\" + relative must fit the setup
  // program's 255-byte path buffers.
  void JoinedPathFits(const toml::node* node, const std::string& entry, const std::string& relative936,
                      const std::string& shown);
  fs::path Resolve(const std::string& p) const { return fs::path(p).is_absolute() ? fs::path(p) : base_ / p; }

  // The schema: one reader per table, in the order Read calls them.
  void ReadProduct(const toml::table& root);
  // The default directory under the setup program's own rules: a warning
  // naming the rule it breaks.
  void CheckDefaultDir(const toml::node* node, const std::string& utf8, const std::string& dir936);
  void ReadPages(const toml::table& root);
  void ReadPageText(int slot, const toml::table& page, const std::string& entry, const std::string& encoding);
  // The `encoding` key of a table: "utf-8" or "gbk", `inherited` when the
  // table has none, empty after an error.
  std::string TextEncoding(const toml::table& table, const std::string& entry, const std::string& inherited);
  // A text file's bytes as UTF-8 text, read as `encoding`; false once one
  // message names the file and says what to do.
  bool DecodeTextFile(const std::string& shown, const std::string& what, const std::string& entry,
                      const std::string& encoding, std::string raw, std::string& utf8);
  void ReadPagePicture(int slot, const toml::table& page, const std::string& entry);
  void ReadTimes(const toml::table& root);
  void ReadFiles(const toml::table& root);
  void ReadAddedFiles(const toml::node& add);
  void ReadShortcuts(const toml::table& root);
  void ReadShortcut(const toml::table& e, size_t i, const std::string& entry);
  void ReadCopyRules(const toml::table& root);
  void ReadRemoval(const toml::table& root);
  void ReadUninstaller(const toml::table& root);
  void ReadPackageForm(const toml::table& root);
  void ReadSetup(const toml::table& root);

  // The source folder and the files' times and contents.
  void ScanFolder(const fs::path& folder, const std::string& dirUtf8, const toml::node* node,
                  const std::vector<std::string>& excludes, const fs::path& root, int depth);
  void AddScannedFiles(const std::vector<fs::path>& files, const std::string& dirUtf8, const toml::node* node);
  PlannedGroup& GroupFor(const std::string& dirUtf8, const toml::node* node, const std::string& entry);
  bool TimesOf(const fs::path& p, FileTimes& times, std::string& why) const;
  bool ReadContents();

  // The installed names: each file's name and path, and the checks across them.
  void AddFile(PlannedGroup& group, PlannedFile file, const toml::node* node);
  void CheckGroupCount();
  void FilesBesideFolders();
  void CrossCheck(const toml::table& root);

  std::string path_;
  const std::string* text_ = nullptr;
  unsigned readers_ = 1;
  fs::path base_;
  BuildInput& in_;
  Diagnostics& diag_;
  toml::table doc_;

  std::optional<StoredTime> fixedCreated_, fixedAccessed_, fixedWritten_;
  std::vector<PlannedGroup> groups_;
  std::map<std::string, size_t> groupIndex_;           // dir936 -> index in groups_
  std::map<std::string, std::string> installedPaths_;  // lower-case group\name (UTF-8) -> who brought it in
  bool installDirOk_ = false;
  std::string mainUtf8_;
  std::vector<std::string> targetsUtf8_;  // per shortcut
  std::map<std::string, size_t> shortcutNames_;  // location|folded name -> index
  const PlannedGroup* firstOver_ = nullptr;       // where the group limit is passed
};

}  // namespace manifest
}  // namespace setupkit
