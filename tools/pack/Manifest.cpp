/*
 * Reads a setup manifest written in TOML and fills a BuildInput from it. LoadBuildInput and
 * LoadBuildInputText each run one ManifestReader, whose Read parses the text, goes through the
 * sections in a fixed order and then checks names across sections. Files are at first just
 * planned, sorted into groups with their names and times; their contents are read at the end, and
 * just when no error was recorded. Problems are collected in Diagnostics, so one run can report
 * many of them. Strings are stored in code page 936, while their UTF-8 forms serve for messages
 * and comparisons.
 */
#include "tools/pack/Manifest.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
// toml++ 3.3 asserts, in its key parser, a condition that some malformed
// manifests break; the release build compiles the assertion away and the
// parser goes on to report the error. Debug and sanitized builds must behave
// the same: a broken manifest is a user's mistake to report, not a crash.
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "package/Format.h"
#include "tools/pack/Bitmap.h"
#include "tools/pack/Codepage.h"
#include "tools/pack/NameRules.h"
#include "rules/Times.h"
#include "tools/pack/PageGeometry.h"

namespace fs = std::filesystem;

namespace setupkit {

// The index of a name is its slot number, which also picks the entry in pageTexts, pageImages and
// kTextAreas. The strings are the keys looked up under [pages], so a change of order or spelling
// here changes how manifests are read.
const char* const kPageSlotNames[kPageSlots] = {"welcome", "order_board", "font", "directory", "progress"};

// Does not stop anything by itself: the reader goes on and looks at the error count later. Some
// callers compare errors() before and after a step to learn whether that step reported something.
void Diagnostics::Error(const std::string& where, const std::string& what) {
  messages_.push_back({true, where.empty() ? what : where + ": " + what});
  ++errors_;
}

// In strict mode the message goes through Error, so it is counted and makes the build fail like
// any other error.
void Diagnostics::Warning(const std::string& where, const std::string& what) {
  if (strict_) {
    Error(where, what + " (an error with --strict)");
    return;
  }
  messages_.push_back({false, where.empty() ? what : where + ": " + what});
}

namespace {

// A manifest value in a message: whole when short, else its start and its
// size, so that a huge value never makes a huge message.
std::string Quote(const std::string& s) {
  constexpr size_t kShown = 80;
  if (s.size() <= kShown) return "'" + s + "'";
  // s[cut] is the first byte left out. If a 3-byte character fills bytes 79 to 81, byte 80 is a
  // continuation byte, so cut moves back to 79 and the character is left out whole.
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return "'" + s.substr(0, cut) + "...' (" + std::to_string(s.size()) + " bytes)";
}

// Names as Windows compares them.
std::string Lower(const std::string& s) { return FoldCase(s); }

// Two sets of facts about one file: the three times that go into the package, which the manifest
// may override, and the size and modification time as found on disk, which ReadWholeFile compares
// later. The second set must stay untouched by the overrides.
struct FileTimes {
  StoredTime created{}, accessed{}, written{};
  // What the file was when it was listed: its contents must still be that.
  int64_t size = -1;
  timespec mtime{};
};

// A file to install, before its contents are read.
struct PlannedFile {
  std::string name;  // UTF-8
  // Filled by AddFile once the name has converted; empty until then.
  std::string name936;
  fs::path from;      // where its bytes come from
  std::string shown;  // how messages name it
  std::string where;  // the manifest entry that brought it in
  FileTimes times;
  bool followLinks = true;  // named in the manifest; not for files found in the source folder
};

// One folder of the installation with its files, however many there are. The split into groups of
// at most kMaxFilesPerGroup files happens later, in ReadContents.
struct PlannedGroup {
  std::string dir;  // UTF-8, components joined by backslashes
  std::string dir936;
  std::string where;
  std::vector<PlannedFile> files;
};

// Holds the state of one reading of a manifest. The sections share it: the installation directory
// feeds the path length checks, the fixed times feed the file times, and the planned groups feed
// the cross checks and the reading of contents. Use one object for one Read; the input, the
// diagnostics and any text given must outlive that call.
class ManifestReader {
 public:
  // For a bare name such as 'setup.toml' the parent path is empty, so relative paths are then
  // taken from the current directory.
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
    // A node without a recorded position, or no node, leaves the path alone as the location.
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
    // The converter lists some of its problems and counts the rest: with 25 counted and 20 listed,
    // the message speaks of 5 more.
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
  // Relative paths in a manifest start at the manifest's own folder, so a build gives the same
  // result from whatever folder it is started.
  fs::path Resolve(const std::string& p) const { return fs::path(p).is_absolute() ? fs::path(p) : base_ / p; }

  void ReadProduct(const toml::table& root);
  void ReadPages(const toml::table& root);
  void ReadTimes(const toml::table& root);
  void ReadFiles(const toml::table& root);
  void ScanFolder(const fs::path& folder, const std::string& dirUtf8, const toml::node* node,
                  const std::vector<std::string>& excludes, const fs::path& root, int depth);
  void AddFile(PlannedGroup& group, PlannedFile file, const toml::node* node);
  PlannedGroup& GroupFor(const std::string& dirUtf8, const toml::node* node, const std::string& entry);
  bool TimesOf(const fs::path& p, FileTimes& times, std::string& why) const;
  void ReadShortcuts(const toml::table& root);
  void ReadCopyRules(const toml::table& root);
  void ReadRemoval(const toml::table& root);
  void ReadUninstaller(const toml::table& root);
  void CrossCheck(const toml::table& root);
  void FilesBesideFolders();
  bool ReadContents();

  std::string path_;
  // Null means that Read parses the file at path_ instead.
  const std::string* text_ = nullptr;
  unsigned readers_ = 1;
  fs::path base_;
  BuildInput& in_;
  Diagnostics& diag_;
  // Kept as a member because the node pointers handed around for messages point into this tree; it
  // must not be replaced while Read runs.
  toml::table doc_;

  // Set by ReadTimes and applied by TimesOf; an unset one leaves the file's own time in place.
  std::optional<StoredTime> fixedCreated_, fixedAccessed_, fixedWritten_;
  // The vector grows as folders turn up, so the index map holds positions and not pointers, and a
  // reference from GroupFor is good until the next call that adds a group.
  std::vector<PlannedGroup> groups_;
  std::map<std::string, size_t> groupIndex_;           // dir936 -> index in groups_
  std::map<std::string, std::string> installedPaths_;  // lower-case group\name (UTF-8) -> who brought it in
  // True once install_dir was converted, fits its field, is not empty and holds no control
  // character. The checks of joined path lengths are skipped without it.
  bool installDirOk_ = false;
  std::string mainUtf8_;
  std::vector<std::string> targetsUtf8_;  // per shortcut
  std::map<std::string, size_t> shortcutNames_;  // location|folded name -> index
  // Points into groups_, so it may be set just after the last group has been added.
  const PlannedGroup* firstOver_ = nullptr;       // where the group limit is passed
};

// Reports each unknown key at its own place, together with the list of keys allowed there. An
// empty entry stands for the top level, where the key is named without a prefix.
void ManifestReader::OnlyKeys(const toml::table& table, const std::string& entry,
                              std::initializer_list<const char*> known) {
  for (const auto& [key, node] : table) {
    const std::string k(key.str());
    if (std::none_of(known.begin(), known.end(), [&](const char* n) { return k == n; })) {
      std::string list;
      for (const char* n : known) list += std::string(list.empty() ? "" : ", ") + n;
      Error(&node, entry.empty() ? k : entry + "." + k, "unknown key (expected one of: " + list + ")");
    }
  }
}

// Returns null both for a missing table and for a value of another type. The second is reported
// here in either case, the first just when the table is required, so a caller can stop without a
// message of its own.
const toml::table* ManifestReader::Table(const toml::node* node, const std::string& entry, bool required) {
  if (!node) {
    if (required) diag_.Error(path_, "the manifest has no [" + entry + "] table");
    return nullptr;
  }
  if (!node->is_table()) {
    Error(node, entry, "must be a table");
    return nullptr;
  }
  return node->as_table();
}

// No value means that the key is missing or is not a string; an empty string is a value and is
// returned as such. A wrong type is an error even for an optional key.
std::optional<std::string> ManifestReader::String(const toml::table& table, const std::string& prefix, const char* key,
                                                  bool required) {
  const toml::node* node = table.get(key);
  const std::string entry = prefix + "." + key;
  if (!node) {
    if (required) Error(&table, prefix, std::string("needs a string '") + key + "'");
    return std::nullopt;
  }
  if (!node->is_string()) {
    Error(node, entry, "must be a string");
    return std::nullopt;
  }
  return node->as_string()->get();
}

// Changes out just on success, so after a failure it keeps what the caller put there. Callers pass
// the field size less one as maxBytes, and the limit counts converted bytes: 'ab' and one Chinese
// character make 4.
bool ManifestReader::To936(const toml::node* node, const std::string& entry, const std::string& utf8, uint32_t maxBytes,
                           std::string& out) {
  Cp936Result r = ToCodePage936(utf8);
  if (!r.ok) {
    // One message for each listed character, so that the publisher can correct them in one go.
    for (const Cp936Problem& p : r.problems)
      Error(node, entry, Quote(utf8) + ": " + p.problem + " (character " + std::to_string(p.column) + ")");
    MoreProblems(node, entry, r);
    return false;
  }
  if (r.bytes.size() > maxBytes) {
    Error(node, entry,
          Quote(utf8) + " is " + std::to_string(r.bytes.size()) + " bytes in code page 936; at most " +
              std::to_string(maxBytes) + " fit");
    return false;
  }
  out.swap(r.bytes);
  return true;
}

// An empty result can mean a missing key, a refused value or a value that is really empty. Callers
// that must tell these apart compare the error count before and after and look the key up again.
std::string ManifestReader::Field936(const toml::table& table, const std::string& prefix, const char* key,
                                     bool required, uint32_t maxBytes, std::string* utf8) {
  std::optional<std::string> s = String(table, prefix, key, required);
  std::string out;
  if (!s) return out;
  // Handed out before the conversion, so the caller has the original text even when the conversion
  // fails.
  if (utf8) *utf8 = *s;
  To936(table.get(key), prefix + "." + key, *s, maxBytes, out);
  return out;
}

// Accepts a path by walking its parts from left to right: for 'bin\data' the rounds test 'bin' and
// then 'data'. The first bad part is reported and ends the walk. The length of the path is not
// looked at here; JoinedPathFits does that.
bool ManifestReader::RelativeWindowsPath(const toml::node* node, const std::string& entry, const std::string& utf8,
                                         bool allowEmpty) {
  if (utf8.empty()) {
    if (!allowEmpty) Error(node, entry, "is empty");
    return allowEmpty;
  }
  // Tested before the split, because the split knows just backslashes and 'a/b' would pass as one
  // part.
  if (utf8.find('/') != std::string::npos) {
    Error(node, entry, Quote(utf8) + " holds '/'; separate folders with backslashes, as Windows does");
    return false;
  }
  // The path is later put behind the installation directory and a backslash, which makes no sense
  // for a rooted path or one with a drive letter.
  if (utf8[0] == '\\' || (utf8.size() >= 2 && utf8[1] == ':')) {
    Error(node, entry, Quote(utf8) + " must be relative to the installation directory");
    return false;
  }
  size_t start = 0;
  while (true) {
    // Without a further backslash end is npos; the part then runs to the end of the string and the
    // loop stops after checking it.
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
    start = end + 1;
  }
  return true;
}

// Adds up the bytes of the installation directory, one backslash and the relative path: 20 and 30
// bytes make 51. Both lengths are those in code page 936, the form in which the paths are stored;
// shown is the UTF-8 form for the message.
void ManifestReader::JoinedPathFits(const toml::node* node, const std::string& entry, const std::string& relative936,
                                    const std::string& shown) {
  // An install_dir that was refused has its own message; a second one about lengths would rest on
  // a value that is not valid.
  if (!installDirOk_) return;
  const size_t joined = in_.source.installDir.size() + 1 + relative936.size();
  if (joined > kPathField - 1)
    Error(node, entry,
          "the installed path of " + Quote(shown) + " (installation directory, '\\', " + Quote(shown) + ") is " +
              std::to_string(joined) + " bytes in code page 936; the setup program's paths hold at most " +
              std::to_string(kPathField - 1));
}


// Must run before the sections that hold paths, since it sets the installation directory and
// installDirOk_, on which their length checks depend.
void ManifestReader::ReadProduct(const toml::table& root) {
  const toml::table* t = Table(root.get("product"), "product", true);
  if (!t) return;
  OnlyKeys(*t, "product", {"name", "version", "publisher", "install_dir", "main_program", "source_dir"});
  PackageSource& s = in_.source;
  s.productName = Field936(*t, "product", "name", true, kNameField - 1);
  // The product name titles every screen and the uninstaller's question;
  // a setup without one is a mistake. An empty version leaves a gap in
  // those texts ("删除 示例 ?"), which may be meant.
  if (const toml::node* n = t->get("name"); n && n->is_string() && n->as_string()->get().empty())
    Error(n, "product.name", "is empty; the setup program shows it in every title and in the uninstaller's question");
  s.version = Field936(*t, "product", "version", true, kNameField - 1);
  if (const toml::node* n = t->get("version"); n && n->is_string() && n->as_string()->get().empty())
    Warning(n, "product.version", "is empty; the titles and the uninstaller's question show the name alone");
  s.publisher = Field936(*t, "product", "publisher", false, kNameField - 1);
  std::string dirUtf8;
  // Field936 returns an empty string for a refused value too. The unchanged count, with the key
  // present, shows that the value converted and fits, so 'is empty' is not added to another error.
  const size_t before = diag_.errors();
  s.installDir = Field936(*t, "product", "install_dir", true, kPathField - 1, &dirUtf8);
  if (diag_.errors() == before && t->get("install_dir")) {
    const toml::node* node = t->get("install_dir");
    if (s.installDir.empty()) {
      Error(node, "product.install_dir", "is empty");
    } else if (std::any_of(dirUtf8.begin(), dirUtf8.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      Error(node, "product.install_dir", "holds a control character");
    } else {
      // Set before the test for an absolute path: a path that fails that test gets a warning, and
      // the lengths of paths below it are still checked.
      installDirOk_ = true;
      // Asks for a letter, a colon and a backslash, at least 'C:\'. 'D:App' and a network path
      // such as '\\server\share' therefore get the warning.
      if (!(dirUtf8.size() >= 3 && std::isalpha(static_cast<unsigned char>(dirUtf8[0])) && dirUtf8[1] == ':' &&
            dirUtf8[2] == '\\'))
        Warning(node, "product.install_dir",
                Quote(dirUtf8) + " is not an absolute path such as 'C:\\Program Files\\Product'");
    }
  }
  // The UTF-8 form is kept for CrossCheck, which can look for the file just after all files have
  // been planned.
  s.mainProgram = Field936(*t, "product", "main_program", false, kNameField - 1, &mainUtf8_);
  s.sourceDir = Field936(*t, "product", "source_dir", false, kSourceDirField - 1);
}

// Reads up to five pages, each on its own: a page with a fault is reported and the loop goes on to
// the next one. A missing table, page or picture is a warning, since the setup can be built
// without them.
void ManifestReader::ReadPages(const toml::table& root) {
  if (!root.get("pages")) {
    diag_.Warning(path_, "the manifest has no [pages] table; the five screens show neither text nor picture");
    return;
  }
  const toml::table* pages = Table(root.get("pages"), "pages", false);
  if (!pages) return;
  OnlyKeys(*pages, "pages", {"welcome", "order_board", "font", "directory", "progress"});
  for (int slot = 0; slot < kPageSlots; ++slot) {
    const std::string entry = std::string("pages.") + kPageSlotNames[slot];
    const toml::table* page = Table(pages->get(kPageSlotNames[slot]), entry, false);
    if (!page) {
      // Table returns null for a missing page and for one of the wrong type; the second has its
      // error already, so the warning is for the missing page alone.
      if (!pages->get(kPageSlotNames[slot]))
        Warning(pages, entry, "is not given; that page shows neither text nor picture");
      continue;
    }
    OnlyKeys(*page, entry, {"text", "picture"});
    if (std::optional<std::string> text = String(*page, entry, "text", false)) {
      const toml::node* node = page->get("text");
      Bytes raw;
      std::string why;
      const fs::path p = Resolve(*text);
      if (!ReadWholeFile(p.string(), raw, why)) {
        Error(node, entry + ".text", "the page text " + Quote(*text) + " " + why);
      } else {
        std::string utf8(raw.begin(), raw.end());
        if (utf8.compare(0, 3, "\xEF\xBB\xBF") == 0) utf8.erase(0, 3);  // a byte-order mark is no text
        Cp936Result r = ToCodePage936(utf8);
        // Problems inside the text are located by the text file's own name, line and column, not
        // by the manifest's, because that is where they must be corrected.
        const std::string shown = p.lexically_normal().string();
        if (!r.ok) {
          for (const Cp936Problem& problem : r.problems)
            diag_.Error(shown + ":" + std::to_string(problem.line) + ":" + std::to_string(problem.column),
                        problem.problem + " (page text of " + entry + ")");
          MoreProblems(node, entry + ".text", r);
        } else if (r.bytes.find('\0') != std::string::npos) {
          // The converted bytes have lost the link to lines, so the position is looked up in the
          // UTF-8 text. The line is one more than the line feeds before it: in 'a', line feed,
          // 'b', zero byte it is 2.
          const size_t at = utf8.find('\0');
          const size_t line = 1 + std::count(utf8.begin(), utf8.begin() + at, '\n');
          diag_.Error(shown + ":" + std::to_string(line),
                      "holds a zero byte; the setup program would end the text there (page text of " + entry + ")");
        } else if (r.bytes.size() > kMaxPageText) {
          Error(node, entry + ".text",
                Quote(*text) + " is " + std::to_string(r.bytes.size()) +
                    " bytes in code page 936; a page text may have at most " + std::to_string(kMaxPageText));
        } else {
          // Stored before the fit is measured: a text too long for its area is a warning, and the
          // whole text still goes into the package.
          in_.source.pageTexts[slot].assign(r.bytes.begin(), r.bytes.end());
          const TextFit fit = FitPageText(slot, r.bytes);
          if (fit.linesNeeded > fit.linesShown)
            Warning(node, entry + ".text",
                    Quote(*text) + " needs " + std::to_string(fit.linesNeeded) + " lines of " +
                        std::to_string(fit.charsPerLine) + " bytes; " + kTextAreas[slot].screen + " shows " +
                        std::to_string(fit.linesShown) + " (its text area is " + std::to_string(fit.widthPx) +
                        " x " + std::to_string(fit.heightPx) + " pixels at 96 DPI, lines " +
                        std::to_string(fit.lineHeight) + " pixels apart); the rest is not shown");
        }
      }
    }
    if (std::optional<std::string> picture = String(*page, entry, "picture", false)) {
      const toml::node* node = page->get("picture");
      Bytes raw;
      std::string why;
      if (!ReadWholeFile(Resolve(*picture).string(), raw, why)) {
        Error(node, entry + ".picture", "the picture " + Quote(*picture) + " " + why);
      } else {
        // The check gets the raw file, and the same bytes are moved into the slot when it finds no
        // problem; nothing is converted on the way.
        const std::string problem = CheckPagePicture(raw);
        if (!problem.empty())
          Error(node, entry + ".picture", "the picture " + Quote(*picture) + " " + problem);
        else
          in_.source.pageImages[slot] = std::move(raw);
      }
    } else if (!page->get("picture")) {
      // A picture of the wrong type also ends up without a value, but String has reported it, so
      // the warning is kept for a key that is missing.
      Warning(page, entry, "has no picture; the page shows only its text");
    }
  }
}

// Fills the three fixed times that TimesOf puts in place of the files' own, so it must run before
// ReadFiles. Without a [times] table they stay unset.
void ManifestReader::ReadTimes(const toml::table& root) {
  const toml::table* t = Table(root.get("times"), "times", false);
  if (!t) return;
  OnlyKeys(*t, "times", {"all", "created", "accessed", "written"});
  // Gives no value both for a missing key and for a bad one; the bad one has been reported and
  // fails the build.
  auto read = [&](const char* key) -> std::optional<StoredTime> {
    const toml::node* node = t->get(key);
    if (!node) return std::nullopt;
    const std::string entry = std::string("times.") + key;
    // Both start at zero, so a date without a time means midnight UTC.
    toml::date date{};
    toml::time time{};
    int offsetMinutes = 0;
    if (const auto* dt = node->as_date_time()) {
      date = dt->get().date;
      time = dt->get().time;
      if (dt->get().offset) offsetMinutes = dt->get().offset->minutes;
    } else if (const auto* d = node->as_date()) {
      date = d->get();
    } else {
      Error(node, entry,
            "must be a date and time, such as 2024-05-01T09:30:00Z (a time without offset is taken as UTC)");
      return std::nullopt;
    }
    // The offset is subtracted to reach UTC: 09:30 at +08:00 has an offset of 480 minutes, so
    // 34200 - 28800 leaves 5400 seconds, 01:30 UTC on the same day. Fractions of a second are
    // passed on separately, cut to milliseconds.
    const int64_t seconds = DaysFromCivil(date.year, date.month, date.day) * 86400 + time.hour * 3600 +
                            time.minute * 60 + time.second - offsetMinutes * 60;
    StoredTime st{};
    if (!UnixToStoredTime(seconds, time.nanosecond / 1000000, &st)) {
      Error(node, entry, "lies outside the years 1601 to 30827 that a Windows file time can hold");
      return std::nullopt;
    }
    return st;
  };
  const std::optional<StoredTime> all = read("all");
  fixedCreated_ = read("created");
  fixedAccessed_ = read("accessed");
  fixedWritten_ = read("written");
  // The key 'all' fills just the gaps, so a time given by its own key wins over it.
  if (!fixedCreated_) fixedCreated_ = all;
  if (!fixedAccessed_) fixedAccessed_ = all;
  if (!fixedWritten_) fixedWritten_ = all;
}

// Collects what is needed to store a file and to recognise it later. statx follows links here, so
// for a link named in [[files.add]] the times and the size are those of the file it points to.
bool ManifestReader::TimesOf(const fs::path& p, FileTimes& times, std::string& why) const {
  struct statx sx {};
  if (statx(AT_FDCWD, p.c_str(), 0, STATX_MTIME | STATX_BTIME | STATX_SIZE, &sx) != 0) {
    why = std::string("cannot be examined: ") + std::strerror(errno);
    return false;
  }
  const auto at = [](const struct statx_timestamp& ts, StoredTime& out) {
    return UnixToStoredTime(ts.tv_sec, ts.tv_nsec / 1000000, &out);
  };
  // The access time is not used: reading the file for this build changes
  // it, so two builds of the same files would differ. The last-write time
  // stands in for it, and for the creation time where the file system does
  // not record one.
  times.size = static_cast<int64_t>(sx.stx_size);
  // Kept in seconds and nanoseconds as the system gives them, because the later comparison is
  // exact and the stored times are cut to milliseconds.
  times.mtime.tv_sec = static_cast<time_t>(sx.stx_mtime.tv_sec);
  times.mtime.tv_nsec = static_cast<long>(sx.stx_mtime.tv_nsec);
  bool ok = at(sx.stx_mtime, times.written);
  times.accessed = times.written;
  // The mask tells which fields the file system really supplied; without this bit the creation
  // time holds nothing usable.
  if (sx.stx_mask & STATX_BTIME)
    ok = ok && at(sx.stx_btime, times.created);
  else
    times.created = times.written;
  if (!ok) {
    why = "has a time outside the years 1601 to 30827 that a Windows file time can hold";
    return false;
  }
  // The overrides touch the stored times alone. The size and modification time noted above still
  // describe the file on disk.
  if (fixedCreated_) times.created = *fixedCreated_;
  if (fixedAccessed_) times.accessed = *fixedAccessed_;
  if (fixedWritten_) times.written = *fixedWritten_;
  return true;
}

// Returns the group of a folder and creates it on first use. The first spelling of the folder
// stays, so 'Data' followed by 'data' installs into 'Data'. The reference ends its life at the
// next call that adds a group.
PlannedGroup& ManifestReader::GroupFor(const std::string& dirUtf8, const toml::node* node, const std::string& entry) {
  // Groups are told apart by their folder as Windows sees it (case-blind),
  // so files of "Data" and "data" land in one group.
  const std::string key = Lower(dirUtf8);
  auto it = groupIndex_.find(key);
  if (it != groupIndex_.end()) return groups_[it->second];
  Cp936Result r = ToCodePage936(dirUtf8);
  if (!r.ok) {
    // The group is created even after an error. Later files of the folder then find it in the map,
    // and the same message does not come up for each of them.
    Error(node, entry, "folder " + Quote(dirUtf8) + ": " + r.problem);
  } else if (r.bytes.size() > kNameField - 1) {
    Error(node, entry,
          "folder " + Quote(dirUtf8) + " is " + std::to_string(r.bytes.size()) +
              " bytes in code page 936; a group's folder may have at most " + std::to_string(kNameField - 1));
  }
  // The index must be taken before the push, while the size still equals the position of the new
  // group.
  groupIndex_[key] = groups_.size();
  groups_.push_back({dirUtf8, r.bytes, Where(node, entry), {}});
  return groups_.back();
}

// Plans one file for a group, after checking its name, its length and whether its place is taken.
// A file refused by these checks is left out and its error recorded, so the remaining files can
// still be checked in the same run.
void ManifestReader::AddFile(PlannedGroup& group, PlannedFile file, const toml::node* node) {
  const std::string installed = group.dir.empty() ? file.name : group.dir + "\\" + file.name;
  Cp936Result r = ToCodePage936(file.name);
  if (!r.ok) {
    Error(node, file.where, Quote(file.shown) + ": its name " + r.problem);
    return;
  }
  // From here on lengths are measured on the converted name, since that is what the package
  // stores; comparisons go on using the UTF-8 name.
  file.name936 = r.bytes;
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
  // The folded path makes 'Data\a.txt' and 'data\A.TXT' the same key, whether the files come from
  // the source folder or from [[files.add]].
  const std::string key = Lower(installed);
  // When the key exists the map keeps the earlier file's name, which the message then shows as the
  // one that holds the place.
  auto [it, fresh] = installedPaths_.emplace(key, file.shown);
  if (!fresh) {
    Error(node, file.where,
          Quote(file.shown) + " would be installed as " + Quote(installed) + ", where " + Quote(it->second) +
              " goes already (Windows does not tell upper and lower case apart)");
    return;
  }
  if (installDirOk_) {
    // With 20 bytes of installation directory, the folder 'bin' and the name 'app.exe' this is 20
    // + 1 + 4 + 7 = 32.
    const size_t joined =
        in_.source.installDir.size() + 1 + (group.dir936.empty() ? 0 : group.dir936.size() + 1) + file.name936.size();
    if (joined > kPathField - 1)
      Error(node, file.where,
            Quote(file.shown) + " would be installed as " + Quote(installed) + ", a path of " + std::to_string(joined) +
                " bytes in code page 936 with the installation directory; the setup "
                "program's paths hold at most " +
                std::to_string(kPathField - 1));
  }
  // Also reached after a path that is too long: that error has been recorded, and Read stops
  // before any contents are read.
  group.files.push_back(std::move(file));
}

bool Excluded(const std::vector<std::string>& patterns, const std::string& relative, const std::string& name) {
  for (const std::string& p : patterns) {
    if (p.find('/') != std::string::npos) {
      if (fnmatch(p.c_str(), relative.c_str(), FNM_PATHNAME) == 0) return true;
    } else if (fnmatch(p.c_str(), name.c_str(), 0) == 0) {
      return true;
    }
  }
  return false;
}

// Lists one folder, plans its files and then calls itself for the subfolders. root stays the same
// through the recursion, because patterns are matched relative to it, while dirUtf8 grows into the
// folder's installed path. An empty dirUtf8 means the source folder itself.
void ManifestReader::ScanFolder(const fs::path& folder, const std::string& dirUtf8, const toml::node* node,
                                const std::vector<std::string>& excludes, const fs::path& root, int depth) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // The entries are gathered first and sorted later. An error while listing ends the loop through
  // ec, and the folder is then refused as a whole, so a partial listing is not packed.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  const std::string shownFolder = folder.lexically_normal().string();
  if (ec) {
    Error(node, "files.source", "cannot list " + Quote(shownFolder) + ": " + ec.message());
    return;
  }
  // Sorted by bytes, so that the package does not depend on the order in
  // which the file system lists a folder.
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  std::vector<fs::path> files, folders;
  for (const fs::directory_entry& e : entries) {
    const std::string name = e.path().filename().string();
    // Built with forward slashes, the form in which patterns with a folder are written.
    const std::string relative = e.path().lexically_relative(root).generic_string();
    // Comes before the look at the kind of entry, so an excluded link or device causes no error,
    // and an excluded folder takes everything below it along.
    if (Excluded(excludes, relative, name)) continue;
    // Links are not followed, to files no more than to folders: a link in
    // the source folder would put whatever it points at (anywhere on the
    // building machine) into the setup.
    if (e.is_symlink(ec)) {
      Error(node, "files.source",
            Quote(e.path().string()) + " is a symbolic link to " + (e.is_directory(ec) ? "a folder" : "a file") +
                "; links in the source folder are not followed (copy the file there, or name it in [[files.add]])");
      continue;
    }
    if (e.is_directory(ec)) {
      folders.push_back(e.path());
    } else if (e.is_regular_file(ec)) {
      files.push_back(e.path());
    } else {
      Error(node, "files.source", Quote(e.path().string()) + " is neither a file nor a folder");
    }
  }
  // An empty folder gets a group too, so that it is not lost; one whose entries were all excluded
  // counts as empty. A folder that holds just subfolders needs no group of its own, and neither
  // does an empty source folder.
  if (!files.empty() || (folders.empty() && !dirUtf8.empty())) {
    // The pointer holds through the loop because AddFile adds files to this group and does not add
    // groups; the recursion starts after its last use.
    PlannedGroup* group = &GroupFor(dirUtf8, node, "files.source");
    for (const fs::path& f : files) {
      PlannedFile file;
      file.name = f.filename().string();
      file.from = f;
      file.shown = f.lexically_normal().string();
      file.where = "files.source";
      // The listing has already refused links; this makes the later open refuse one as well,
      // should the file have been replaced by a link in between.
      file.followLinks = false;
      std::string why;
      if (!TimesOf(f, file.times, why)) {
        Error(node, "files.source", Quote(file.shown) + " " + why);
        continue;
      }
      AddFile(*group, std::move(file), node);
    }
  }
  for (const fs::path& sub : folders) {
    const std::string name = sub.filename().string();
    // The name is checked once here, before the recursion, so a bad folder name gives one message
    // and not one for each file below it.
    const std::string problem = WindowsNameProblem(name);
    if (!problem.empty()) {
      Error(node, "files.source", "folder " + Quote(sub.string()) + ": its name " + problem);
      continue;
    }
    // Bounds the recursion. The source folder is scanned at depth 0, and subfolders are refused
    // from a folder at depth 65 on.
    if (depth > 64) {
      Error(node, "files.source", "folder " + Quote(sub.string()) + " lies too deep");
      continue;
    }
    ScanFolder(sub, dirUtf8.empty() ? name : dirUtf8 + "\\" + name, node, excludes, root, depth + 1);
  }
}

// The source folder is scanned before the single files are added. When both want the same place,
// the message is therefore about the added file and names the scanned one as the holder.
void ManifestReader::ReadFiles(const toml::table& root) {
  const toml::table* t = Table(root.get("files"), "files", false);
  if (!t) return;
  OnlyKeys(*t, "files", {"source", "exclude", "add"});
  std::vector<std::string> excludes;
  // Read ahead of 'source', since the scan needs the complete list of patterns.
  if (const toml::node* ex = t->get("exclude")) {
    if (const toml::array* a = ex->as_array()) {
      for (const toml::node& p : *a) {
        if (p.is_string())
          excludes.push_back(p.as_string()->get());
        else
          Error(&p, "files.exclude", "must hold strings (name patterns such as '*.pdb')");
      }
    } else {
      Error(ex, "files.exclude", "must be an array of name patterns such as ['*.pdb']");
    }
  }
  if (std::optional<std::string> source = String(*t, "files", "source", false)) {
    const toml::node* node = t->get("source");
    const fs::path folder = Resolve(*source);
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      Error(node, "files.source",
            "the folder " + Quote(*source) + (fs::exists(folder, ec) ? " is not a folder" : " does not exist"));
    else
      ScanFolder(folder, "", node, excludes, folder, 0);
  }
  if (const toml::node* add = t->get("add")) {
    const toml::array* entries = add->as_array();
    if (!entries) {
      Error(add, "files.add", "must be an array of tables ([[files.add]])");
      return;
    }
    // Entries are numbered from 0 in messages, and a bad entry is skipped so that the others are
    // still checked.
    for (size_t i = 0; i < entries->size(); ++i) {
      const std::string entry = "files.add[" + std::to_string(i) + "]";
      const toml::node& n = *entries->get(i);
      const toml::table* e = n.as_table();
      if (!e) {
        Error(&n, entry, "must be a table with 'from' and optionally 'group' and 'name'");
        continue;
      }
      OnlyKeys(*e, entry, {"from", "group", "name"});
      // The three values are read before the first exit, so wrong types in any of them are
      // reported together.
      std::optional<std::string> from = String(*e, entry, "from", true);
      std::optional<std::string> group = String(*e, entry, "group", false);
      std::optional<std::string> name = String(*e, entry, "name", false);
      if (!from) continue;
      const fs::path p = Resolve(*from);
      std::error_code ec;
      if (!fs::is_regular_file(p, ec)) {
        Error(e->get("from"), entry + ".from",
              Quote(*from) + (fs::exists(p, ec) ? " is not a regular file" : " does not exist"));
        continue;
      }
      // Without a group the file goes directly into the installation directory.
      const std::string dir = group.value_or("");
      if (!RelativeWindowsPath(e->get("group"), entry + ".group", dir, true)) continue;
      PlannedFile file;
      // The name on the building machine serves unless the manifest gives another. followLinks
      // keeps its default here, since the publisher named this file directly.
      file.name = name.value_or(p.filename().string());
      file.from = p;
      file.shown = *from;
      file.where = entry;
      std::string why;
      if (!TimesOf(p, file.times, why)) {
        Error(e->get("from"), entry + ".from", Quote(*from) + " " + why);
        continue;
      }
      AddFile(GroupFor(dir, e, entry + ".group"), std::move(file), e);
    }
  }
}

// Reads the program group's name and the list of links. The targets are kept in UTF-8 for
// CrossCheck, which runs once the files are known; here just their form and length are checked.
void ManifestReader::ReadShortcuts(const toml::table& root) {
  const toml::table* t = Table(root.get("shortcuts"), "shortcuts", false);
  if (!t) return;
  OnlyKeys(*t, "shortcuts", {"group", "link"});
  std::string groupUtf8;
  in_.source.shortcutGroupName = Field936(*t, "shortcuts", "group", false, kNameField - 1, &groupUtf8);
  if (t->get("group")) RelativeWindowsPath(t->get("group"), "shortcuts.group", groupUtf8, true);
  const toml::node* links = t->get("link");
  if (!links) return;
  const toml::array* a = links->as_array();
  if (!a) {
    Error(links, "shortcuts.link", "must be an array of tables ([[shortcuts.link]])");
    return;
  }
  // The index equal to the limit is the first entry too many, so the message points at it. The
  // entries are not read further, which keeps one mistake from giving a long list of messages.
  if (a->size() > static_cast<size_t>(kMaxShortcuts)) {
    Error(a->get(kMaxShortcuts), "shortcuts.link",
          std::to_string(a->size()) + " shortcuts; the package holds at most " + std::to_string(kMaxShortcuts));
    return;
  }
  for (size_t i = 0; i < a->size(); ++i) {
    const std::string entry = "shortcuts.link[" + std::to_string(i) + "]";
    const toml::node& n = *a->get(i);
    const toml::table* e = n.as_table();
    if (!e) {
      Error(&n, entry, "must be a table with 'name', 'target', 'icon' and 'location'");
      continue;
    }
    OnlyKeys(*e, entry, {"name", "target", "icon", "location"});
    SourceShortcut sc;
    sc.location = -1;  // until a sound one is read
    std::string name, target, icon;
    sc.linkName = Field936(*e, entry, "name", true, kPathField - 1, &name);
    if (e->get("name")) {
      // Lower gives the form in which '.lnk' reads '.LNK', so both spellings pass. The length is
      // tested first because size() - 4 would wrap for a shorter name.
      const std::string problem = WindowsNameProblem(name);
      if (!problem.empty())
        Error(e->get("name"), entry + ".name", Quote(name) + " " + problem);
      else if (name.size() < 4 || Lower(name.substr(name.size() - 4)) != ".LNK")
        Warning(e->get("name"), entry + ".name",
                Quote(name) +
                    " does not end in '.lnk'; the setup program adds no extension, so Windows will not "
                    "take the file for a shortcut");
    }
    // Path checks make sense just for a target that converted. The count taken here shows whether
    // Field936 has already refused it.
    const size_t before = diag_.errors();
    sc.target = Field936(*e, entry, "target", true, kPathField - 1, &target);
    // Added even when the target was refused, so that each table read here has its entry in the
    // list.
    targetsUtf8_.push_back(target);
    // An empty target is allowed and means the uninstaller, so the length is then checked with the
    // uninstaller's name in its place.
    if (e->get("target") && diag_.errors() == before &&
        RelativeWindowsPath(e->get("target"), entry + ".target", target, true))
      JoinedPathFits(e->get("target"), entry + ".target", target.empty() ? std::string(kUninstallerName) : sc.target,
                     target.empty() ? "卸载.exe" : target);
    // Taken again, because an error in the target must not keep the icon from being checked.
    const size_t beforeIcon = diag_.errors();
    sc.icon = Field936(*e, entry, "icon", false, kPathField - 1, &icon);
    if (!icon.empty() && diag_.errors() == beforeIcon &&
        RelativeWindowsPath(e->get("icon"), entry + ".icon", icon, true))
      JoinedPathFits(e->get("icon"), entry + ".icon", sc.icon, icon);
    // The two places may be given by name or as the numbers 0 and 1; numbers are stored as they
    // are. Anything else is an error and leaves the location at -1.
    const toml::node* loc = e->get("location");
    if (!loc) {
      Error(e, entry, "needs a 'location': \"desktop\" or \"programs\" (the program group)");
    } else if (loc->is_string() && loc->as_string()->get() == "desktop") {
      sc.location = kDesktop;
    } else if (loc->is_string() &&
               (loc->as_string()->get() == "programs" || loc->as_string()->get() == "program_group")) {
      sc.location = kProgramGroup;
    } else if (loc->is_integer() && (loc->as_integer()->get() == 0 || loc->as_integer()->get() == 1)) {
      sc.location = static_cast<int32_t>(loc->as_integer()->get());
    } else {
      Error(loc, entry + ".location",
            "must be \"desktop\" or \"programs\" (the program group); the setup program makes no shortcut anywhere "
            "else");
    }
    // Two links of one name in one place: the second would replace the
    // first, and the uninstaller would be told to remove the file twice.
    if (sc.location < 0) {
      sc.location = 0;  // refused above; nothing is written
    } else if (!name.empty()) {
      // The place is part of the key: 'Demo.lnk' at location 0 gives '0|DEMO.LNK', so the same
      // name may be used once in each of the two places.
      const std::string key = std::to_string(sc.location) + "|" + Lower(name);
      auto [it, fresh] = shortcutNames_.emplace(key, i);
      if (!fresh)
        Error(e->get("name"), entry + ".name",
              Quote(name) + " is also the name of shortcuts.link[" + std::to_string(it->second) + "] " +
                  (sc.location == kDesktop ? "on the desktop" : "in the program group") +
                  " (Windows does not tell upper and lower case apart)");
    }
    in_.source.shortcuts.push_back(std::move(sc));
  }
}

// Reads the list of copy rules. Both paths are needed, must lie below the installation directory
// and must fit behind it; a variant is accepted but brings a warning.
void ManifestReader::ReadCopyRules(const toml::table& root) {
  const toml::node* node = root.get("copy_rules");
  if (!node) return;
  const toml::array* a = node->as_array();
  if (!a) {
    Error(node, "copy_rules", "must be an array of tables ([[copy_rules]])");
    return;
  }
  if (a->size() > static_cast<size_t>(kMaxCopyRules)) {
    Error(a->get(kMaxCopyRules), "copy_rules",
          std::to_string(a->size()) + " copy rules; the package holds at most " + std::to_string(kMaxCopyRules));
    return;
  }
  for (size_t i = 0; i < a->size(); ++i) {
    const std::string entry = "copy_rules[" + std::to_string(i) + "]";
    const toml::node& n = *a->get(i);
    const toml::table* e = n.as_table();
    if (!e) {
      Error(&n, entry, "must be a table with 'from', 'to' and optionally 'variant'");
      continue;
    }
    OnlyKeys(*e, entry, {"from", "to", "variant"});
    SourceCopyRule rule;
    // The two keys go through the same steps, and the count is taken anew for each, so a fault in
    // 'from' does not hide one in 'to'.
    for (const char* key : {"from", "to"}) {
      std::string utf8;
      const size_t before = diag_.errors();
      std::string bytes = Field936(*e, entry, key, true, kPathField - 1, &utf8);
      // An empty path is refused here, unlike a shortcut's target, where it has a meaning.
      if (e->get(key) && diag_.errors() == before && RelativeWindowsPath(e->get(key), entry + "." + key, utf8, false))
        JoinedPathFits(e->get(key), entry + "." + key, bytes, utf8);
      (std::strcmp(key, "from") == 0 ? rule.from : rule.to) = bytes;
    }
    rule.variant = Field936(*e, entry, "variant", false, kVariantField - 1);
    if (!rule.variant.empty())
      Warning(e->get("variant"), entry + ".variant",
              "is not empty; the setup program applies only rules with an empty variant, so this one never runs");
    in_.source.copyRules.push_back(std::move(rule));
  }
}

// Reads the folders given for removal. They are relative to the installation directory, and the
// checks on them decide what may be deleted on a user's machine, so relaxing them needs care.
void ManifestReader::ReadRemoval(const toml::table& root) {
  const toml::table* t = Table(root.get("removal"), "removal", false);
  if (!t) return;
  OnlyKeys(*t, "removal", {"paths"});
  const toml::node* node = t->get("paths");
  if (!node) return;
  const toml::array* a = node->as_array();
  if (!a) {
    Error(node, "removal.paths", "must be an array of folders relative to the installation directory");
    return;
  }
  if (a->size() > static_cast<size_t>(kMaxRemovePaths)) {
    Error(a->get(kMaxRemovePaths), "removal.paths",
          std::to_string(a->size()) + " folders; the package holds at most " + std::to_string(kMaxRemovePaths));
    return;
  }
  for (size_t i = 0; i < a->size(); ++i) {
    const std::string entry = "removal.paths[" + std::to_string(i) + "]";
    const toml::node& n = *a->get(i);
    if (!n.is_string()) {
      Error(&n, entry, "must be a string");
      continue;
    }
    const std::string utf8 = n.as_string()->get();
    // Stays empty when the conversion fails. The entry is added to the list all the same, but the
    // recorded error keeps Read from succeeding.
    std::string bytes;
    // An empty entry or one that climbs out would delete the installation
    // directory itself or something outside it.
    if (To936(&n, entry, utf8, kPathField - 1, bytes) && RelativeWindowsPath(&n, entry, utf8, false))
      JoinedPathFits(&n, entry, bytes, utf8);
    in_.source.removePaths.push_back(bytes);
  }
}

// Checks that the uninstaller's own path fits, which is needed even when the manifest has no
// [uninstaller] table; that is why the check stands before the early return.
void ManifestReader::ReadUninstaller(const toml::table& root) {
  // The uninstaller is written as installDir\卸载.exe.
  if (installDirOk_) JoinedPathFits(root.get("product"), "product.install_dir", kUninstallerName, "卸载.exe");
  const toml::table* t = Table(root.get("uninstaller"), "uninstaller", false);
  if (!t) return;
  OnlyKeys(*t, "uninstaller", {"path"});
  // Without a path the value already in the input stays as it was.
  if (std::optional<std::string> p = String(*t, "uninstaller", "path", false))
    in_.uninstallerPath = Resolve(*p).string();
}

// Compares planned files with planned folders after both are complete: the file 'Data' clashes
// with the folder 'data'. Two files of one name are found earlier, in AddFile.
void ManifestReader::FilesBesideFolders() {
  // Windows cannot hold a file and a folder of one name, in any case.
  std::map<std::string, std::string> folders;  // folded path -> as the manifest has it
  for (const PlannedGroup& g : groups_) {
    // Each parent counts as a folder too: the group 'a\b' enters 'a' and 'a\b', even if no group
    // is named 'a'. The break belongs after the insertion, because the round without a further
    // backslash enters the full path.
    for (size_t cut = g.dir.find('\\'); !g.dir.empty(); cut = g.dir.find('\\', cut + 1)) {
      const std::string prefix = g.dir.substr(0, cut);
      // emplace keeps the first spelling of a folder, and messages show that one.
      folders.emplace(Lower(prefix), prefix);
      if (cut == std::string::npos) break;
    }
  }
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

// Looks for the main program and the shortcut targets among the planned files. A miss is a warning
// and not an error, so the build goes on unless warnings are strict.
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
  // Compared with the names as well as the paths, so 'app.exe' is found in any folder, while
  // 'bin\app.exe' must match the place exactly apart from case.
  if (!mainUtf8_.empty() && !names.count(Lower(mainUtf8_)) && !paths.count(Lower(mainUtf8_)))
    Warning(root["product"]["main_program"].node(), "product.main_program",
            Quote(mainUtf8_) + " names no file that the package installs");
  // Looking up a key that is missing gives a null node here, so a manifest without shortcuts needs
  // no test of its own.
  const toml::node* links = root["shortcuts"]["link"].node();
  for (size_t i = 0; i < targetsUtf8_.size(); ++i) {
    const std::string& target = targetsUtf8_[i];
    // Targets are compared as whole paths, since a shortcut must lead to one certain place; an
    // empty one means the uninstaller.
    if (target.empty() || paths.count(Lower(target))) continue;
    Warning(links && links->is_array() ? links->as_array()->get(i) : nullptr,
            "shortcuts.link[" + std::to_string(i) + "].target",
            Quote(target) + " names no file that the package installs");
  }
}

// Reads the planned files into memory and builds the groups of the package. The first half fills
// one result slot per file, possibly from several threads; the second half walks the slots in
// planned order on the calling thread and reports failures there.
bool ManifestReader::ReadContents() {
  // Reading is mostly the system's work and the first touches of fresh
  // memory, and it comes before any packing: with several readers the files
  // are read at once, each into its place. What is reported, and in which
  // order, does not depend on the readers.
  struct Read {
    // Points into groups_, which must not change until the function is done.
    const PlannedFile* file;
    Bytes content;
    std::string why;
    bool ok = false;
  };
  // Filled in the order of groups and files, which the second half relies on when it counts k
  // along. It is complete before a thread starts, so no slot moves while one is being written.
  std::vector<Read> reads;
  for (const PlannedGroup& g : groups_)
    for (const PlannedFile& f : g.files) reads.push_back({&f, {}, {}, false});
  // Each fetch_add hands out a different index, so no two threads write the same slot. Relaxed
  // order is enough: the counter carries no data, and join makes the results visible to this
  // thread.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < reads.size();) {
      Read& r = reads[k];
      ReadOptions how;
      how.followLinks = r.file->followLinks;
      // Hands over the size and time noted at the listing, so a file that has changed since then
      // is refused.
      how.listedSize = r.file->times.size;
      how.listedMtime = r.file->times.mtime;
      r.ok = ReadWholeFile(fs::path(r.file->from).string(), r.content, r.why, how);
    }
  };
  std::vector<std::thread> pool;
  // The calling thread reads as well, so one thread fewer is started: 8 readers and 3 files give
  // two threads and the caller.
  for (unsigned t = 1; t < readers_ && t < reads.size(); ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer readers: slower, the same input
    }
  }
  work();
  // Must come before the slots are looked at, and also before the threads go out of scope, since
  // destroying a running thread ends the program.
  for (std::thread& t : pool) t.join();

  size_t k = 0;
  for (const PlannedGroup& g : groups_) {
    SourceGroup sg;
    sg.dirName = g.dir936;
    for (const PlannedFile& f : g.files) {
      Read& r = reads[k++];
      // The group is closed when another file arrives and finds it full: 512 files stay one group,
      // and the 513th opens a second with the same folder name. This must agree with the count
      // made in Read.
      if (sg.files.size() == static_cast<size_t>(kMaxFilesPerGroup)) {
        in_.source.groups.push_back(std::move(sg));
        sg = SourceGroup{};
        sg.dirName = g.dir936;
      }
      if (!r.ok) {
        // Reporting goes on to the next file, so that unreadable files are found together.
        diag_.Error(f.shown, r.why);
        continue;
      }
      SourceFile sf;
      sf.name = f.name936;
      sf.created = f.times.created;
      sf.accessed = f.times.accessed;
      sf.written = f.times.written;
      // Moved and not copied, so the contents are not in memory twice.
      sf.content = std::move(r.content);
      in_.fileBytes += sf.content.size();
      ++in_.fileCount;
      sg.files.push_back(std::move(sf));
    }
    // Also adds a group without files, which is how an empty folder reaches the package.
    in_.source.groups.push_back(std::move(sg));
  }
  return !diag_.failed();
}

// Runs the whole reading: parse, sections, limits, checks between sections, contents. A text that
// does not parse ends it at once; errors in the sections are collected and stop it before the
// contents are read.
bool ManifestReader::Read() {
  try {
    // With a text given, path_ is passed along just as its name, and no manifest file is opened.
    doc_ = text_ ? toml::parse(*text_, path_) : toml::parse_file(path_);
  } catch (const toml::parse_error& e) {
    // The more special exception is caught first because it alone carries a position; the handler
    // for std::exception would otherwise take it too.
    const auto& b = e.source().begin;
    diag_.Error(path_ + (b ? ":" + std::to_string(b.line) + ":" + std::to_string(b.column) : std::string()),
                std::string(e.description()));
    return false;
  } catch (const std::exception& e) {
    diag_.Error(path_, e.what());
    return false;
  }
  const toml::table& root = doc_;
  OnlyKeys(root, "", {"product", "pages", "files", "times", "shortcuts", "copy_rules", "removal", "uninstaller"});
  // The order matters: the product sets the installation directory for the length checks, the
  // times must be known when files are planned, and the uninstaller's check needs the directory as
  // well.
  ReadProduct(root);
  ReadPages(root);
  ReadTimes(root);
  ReadFiles(root);
  ReadShortcuts(root);
  ReadCopyRules(root);
  ReadRemoval(root);
  ReadUninstaller(root);

  // A group holds at most 512 files; a folder with more becomes several
  // groups of the same folder name, one after the other, which install into
  // the one folder.
  size_t groupCount = 0;
  for (const PlannedGroup& g : groups_) {
    // Adding one less than the limit rounds the division up: with 512 per group, 1024 files make 2
    // groups and 1025 make 3. A group without files is written too and counts as 1.
    const size_t chunks = g.files.empty() ? 1 : (g.files.size() + kMaxFilesPerGroup - 1) / kMaxFilesPerGroup;
    // Catches the one folder at which the count goes from within the limit to above it, so that
    // the message can name it.
    if (groupCount <= static_cast<size_t>(kMaxGroups) && groupCount + chunks > static_cast<size_t>(kMaxGroups))
      firstOver_ = &g;
    groupCount += chunks;
  }
  if (groupCount > static_cast<size_t>(kMaxGroups))
    diag_.Error(firstOver_->where, "the files make " + std::to_string(groupCount) +
                                       " groups (one per folder, and one more for every 512 files of a folder); the "
                                       "package holds at most " +
                                       std::to_string(kMaxGroups) + " (the limit is passed at the folder " +
                                       Quote(firstOver_->dir.empty() ? "(installation directory)" : firstOver_->dir) +
                                       ")");
  // Both checks need the complete list of files, and they run even after earlier errors, so that
  // their findings appear in the same run.
  FilesBesideFolders();
  CrossCheck(root);
  // Reading contents can take long and would be wasted on a manifest that is refused anyway.
  if (diag_.failed()) return false;
  return ReadContents();
}

}  // namespace

// Reads a file whole and makes sure it did not change meanwhile. On failure why holds the end of a
// sentence, to which the caller adds the name. out may still hold bytes after a failure, so the
// return value decides whether to use it.
bool ReadWholeFile(const std::string& p, Bytes& out, std::string& why, const ReadOptions& options) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a link; links in the folders
  // above it are still followed.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | (options.followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    // Saved at once, because the lstat below may overwrite errno.
    const int err = errno;
    // ELOOP can also mean too many links along the path, so lstat looks whether the file itself is
    // one before the message says so.
    struct stat st;
    if (err == ENOENT)
      why = "does not exist";
    else if (err == ELOOP && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      why = "is a symbolic link; links in the source folder are not followed";
    else
      why = std::string("cannot be opened: ") + std::strerror(err);
    return false;
  }
  struct stat before, after;
  // Asks about the open descriptor and not the path, so the answer is about the very file that is
  // read, even if the name is given to another meanwhile.
  bool ok = ::fstat(fd, &before) == 0;
  if (ok && !S_ISREG(before.st_mode)) {
    ::close(fd);
    why = "is not a regular file";
    return false;
  }
  // Read in large pieces straight into a buffer of the file's size (one
  // byte more, so that its end is seen without growing it): reading runs
  // before any packing starts, so its speed is part of every build.
  out.assign(ok && before.st_size > 0 ? static_cast<size_t>(before.st_size) + 1 : 65536, 0);
  // For a file of 1000 bytes the buffer has 1001: the first read can bring 1000, and the next,
  // with room for one byte, returns 0 and shows the end.
  size_t used = 0;
  while (ok) {
    // Reached when the file holds more than its stated size, or states none. Without room the read
    // would ask for 0 bytes and its answer would look like the end of the file.
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    // A signal broke into the read before it brought anything; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot be read: ") + std::strerror(errno);
      ::close(fd);
      out.clear();
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  // Cuts off the spare byte and whatever was not filled.
  out.resize(used);
  // Taken after the last read and before the close, so that a change at any moment of the reading
  // lies between the two looks.
  ok = ok && ::fstat(fd, &after) == 0;
  ::close(fd);
  if (!ok) {
    why = std::string("cannot be examined: ") + std::strerror(errno);
    return false;
  }
  // A file that is being written while it is read would go into the setup
  // torn, with times that belong to neither version.
  const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  // Three comparisons: the file before against after the reading, the bytes read against its final
  // size, and the file against its state when it was listed. The last one is left out when
  // listedSize is negative.
  const bool changed = before.st_size != after.st_size || !same(before.st_mtim, after.st_mtim) ||
                       static_cast<uint64_t>(after.st_size) != out.size() ||
                       (options.listedSize >= 0 && (options.listedSize != after.st_size ||
                                                   options.listedMtime.tv_sec != after.st_mtim.tv_sec ||
                                                   options.listedMtime.tv_nsec != after.st_mtim.tv_nsec));
  if (changed) {
    why = "changed while the build read it (its size or modification time is not what it was); build again "
          "when nothing writes to it";
    return false;
  }
  return true;
}

// Looks at the path first, so that a missing manifest or a folder gets a plain message instead of
// one from the parser. On false the input may be partly filled and should not be used.
bool LoadBuildInput(const std::string& path, BuildInput& input, Diagnostics& diag, unsigned readers) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    diag.Error(path, fs::exists(path, ec) ? "is not a file" : "does not exist");
    return false;
  }
  ManifestReader reader(path, input, diag);
  reader.SetReaders(readers);
  return reader.Read();
}

// Takes the manifest's text from memory, so the path need not exist; its folder still anchors
// relative paths. The reader keeps a pointer to the text, which is enough because Read ends before
// this call returns. Contents are read by the calling thread alone.
bool LoadBuildInputText(const std::string& path, const std::string& text, BuildInput& input, Diagnostics& diag) {
  ManifestReader reader(path, input, diag);
  reader.SetText(&text);
  return reader.Read();
}

}  // namespace setupkit
