// The manifest's schema: each TOML table read into the package source, with
// its strings converted to code page 936 and its limits checked. Read runs
// the steps; the source folder, the installed names and the problem list
// have files of their own.
#include <algorithm>
#include <cstring>
#include <exception>

#include "package/ProductId.h"
#include "rules/InstallDir.h"
#include "rules/InstallDirWords.h"
#include "rules/NameRules.h"
#include "rules/UsualFolders.h"
#include "tools/pack/Bitmap.h"
#include "tools/pack/IconFile.h"
#include "tools/pack/VersionBlock.h"
#include "tools/pack/PageGeometry.h"
#include "tools/pack/ManifestReader.h"

namespace fs = std::filesystem;

namespace setupkit {

// The nested manifest reader parses the TOML text once, then passes its root table to one step per
// top-level table. Each step converts what it reads into the build input and lists its problems in
// the shared diagnostics. Only a failed parse ends the pass early, so one run can report mistakes
// from several tables. Steps also leave members for later ones: the times are fixed before the
// files are listed, and the installation directory is judged before the uninstaller's path is
// measured. The files' contents are read last, once the checks have added no error. The names here
// are both table keys and slot indexes, so their order matters.
const char* const kPageSlotNames[kPageSlots] = {"welcome", "order_board", "font", "directory", "progress"};

namespace manifest {

// Compares each key with the whole list, case included, and reports at the key's own position. An
// empty entry stands for the root table, where the key is named without a prefix: "prodct" rather
// than ".prodct". An unknown key is an error, not a warning, so it stops the build.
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

// Null means either that the table is missing or that the entry is something else; the second is
// reported even when the table is optional. A caller that must tell the two apart has to ask for
// the node itself, as ReadPages does. A missing table has no node, hence no line number in that
// message.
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

// Nothing is returned both for a missing key and for a value of another type, but an empty string
// in the manifest comes back as a value. A missing required key is reported at the table, since
// there is no node of its own to point at.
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

// The width is checked after conversion because the limit counts stored bytes: "删除" is 6 bytes in
// UTF-8 but 4 in code page 936. On failure `out` keeps what it held and at least one error has
// been reported, so callers need not add their own.
bool ManifestReader::To936(const toml::node* node, const std::string& entry, const std::string& utf8, uint32_t maxBytes,
                           std::string& out) {
  Cp936Result r = ToCodePage936(utf8);
  if (!r.ok) {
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

// An empty result may mean a missing key, an empty string or a failed conversion. Callers that
// must know compare diag_.errors() before and after the call. `utf8` receives the manifest's text
// even when the conversion then fails, and stays as it was when there is no string.
std::string ManifestReader::Field936(const toml::table& table, const std::string& prefix, const char* key,
                                     bool required, uint32_t maxBytes, std::string* utf8) {
  std::optional<std::string> s = String(table, prefix, key, required);
  std::string out;
  if (!s) return out;
  if (utf8) *utf8 = *s;
  To936(table.get(key), prefix + "." + key, *s, maxBytes, out);
  return out;
}

void ManifestReader::ReadProduct(const toml::table& root) {
  const toml::table* t = Table(root.get("product"), "product", true);
  if (!t) return;
  OnlyKeys(*t, "product", {"name", "version", "publisher", "install_dir", "main_program", "source_dir", "id"});
  if (const toml::node* n = t->get("id")) {
    if (!n->is_string()) {
      Error(n, "product.id", "must be a string");
    } else {
      // The identifier is checked and kept as the manifest writes it, without conversion to code
      // page 936. It is stored only when no problem is found, so productId stays empty after an
      // error.
      const std::string& id = n->as_string()->get();
      if (const char* why = ProductIdProblem(id.data(), id.size()))
        Error(n, "product.id", Quote(id) + " " + why);
      else
        in_.productId = id;
    }
  }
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
  // The count shows whether Field936 found a fault. The key is required, so a missing one raises
  // the count as well, and the checks below run only on a value that was read and converted.
  const size_t before = diag_.errors();
  s.installDir = Field936(*t, "product", "install_dir", true, kPathField - 1, &dirUtf8);
  if (diag_.errors() == before && t->get("install_dir")) {
    const toml::node* node = t->get("install_dir");
    if (s.installDir.empty()) {
      // The cast is needed where char is signed: the UTF-8 byte 0xE5 would otherwise be -27, less
      // than 0x20, and Chinese text would be taken for control characters.
      Error(node, "product.install_dir", "is empty");
    } else if (std::any_of(dirUtf8.begin(), dirUtf8.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      Error(node, "product.install_dir", "holds a control character");
    } else {
      // Set only for a directory that is present, converts, is not empty and holds no control
      // character. ReadUninstaller relies on it to decide whether there is a directory worth
      // measuring. A warning from CheckDefaultDir does not take it back.
      installDirOk_ = true;
      CheckDefaultDir(node, dirUtf8, s.installDir);
    }
  }
  s.mainProgram = Field936(*t, "product", "main_program", false, kNameField - 1, &mainUtf8_);
  s.sourceDir = Field936(*t, "product", "source_dir", false, kSourceDirField - 1);
}

// The answer depends on folders of a usual machine, not of the one the product will be installed
// on, so a broken rule gives a warning and the build goes on. The directory goes in twice, in code
// page 936 and in UTF-16, because the rule check takes both forms.
void ManifestReader::CheckDefaultDir(const toml::node* node, const std::string& utf8, const std::string& dir936) {
  // The setup program's own rules (rules/InstallDir.h) on a usual machine's
  // folders (rules/UsualFolders.h): the lengths are checked apart, entry by
  // entry (JoinedPathFits).
  const std::u16string utf16 = ToUtf16(utf8);
  const UsualFolders usual(utf16.c_str());
  const DirProblem problem = CheckInstallDirWith(dir936.c_str(), utf16.c_str(), usual.known());
  const char* rule = nullptr;
  // Each value must either set `rule` or return: the message after the switch appends `rule`,
  // which may not be null there.
  switch (problem) {
    case DirProblem::kRelative:
      rule = "is not a whole path (a drive letter, a colon and a backslash, or a network path)";
      break;
    case DirProblem::kInvalid:
      rule = "has a name in it that Windows cannot create (one with a character such as * ? \" < > |, or one that "
             "ends in a dot or a space)";
      break;
    case DirProblem::kRoot:
      rule = "is the root of a drive or a network share";
      break;
    case DirProblem::kSystem:
      rule = "is in the Windows folder (C:\\Windows on a usual machine)";
      break;
    case DirProblem::kProtected:
      rule = "is a folder of Windows or of the user on a usual machine (such as Program Files, ProgramData, "
             "C:\\Users, a profile or its Desktop, Documents, AppData or Start menu), or holds one";
      break;
    // These end without a message here. ReadProduct has already refused an empty directory, and
    // lengths are reported for the single entry whose joined path is too long.
    case DirProblem::kNone:
    case DirProblem::kEmpty:
    case DirProblem::kTooLong:
    case DirProblem::kTooLongForFiles:
      return;
  }
  Warning(node, "product.install_dir",
          Quote(utf8) + " " + rule + "; the setup program refuses it, on the directory page and with /S: \"" +
              DirProblemWords(problem) + "\"");
}

void ManifestReader::ReadPages(const toml::table& root) {
  // Table says nothing about a missing optional table, so absence is tested first to give one
  // warning for all five screens. A `pages` entry that is not a table falls through to Table and
  // becomes an error.
  if (!root.get("pages")) {
    diag_.Warning(path_, "the manifest has no [pages] table; the five screens show neither text nor picture");
    return;
  }
  const toml::table* pages = Table(root.get("pages"), "pages", false);
  if (!pages) return;
  OnlyKeys(*pages, "pages", {"welcome", "order_board", "font", "directory", "progress", "encoding"});
  // The encoding is settled from the outside in: a page's own key wins over the one in [pages],
  // which wins over "utf-8".
  const std::string encoding = TextEncoding(*pages, "pages", "utf-8");
  for (int slot = 0; slot < kPageSlots; ++slot) {
    const std::string entry = std::string("pages.") + kPageSlotNames[slot];
    const toml::table* page = Table(pages->get(kPageSlotNames[slot]), entry, false);
    if (!page) {
      // `page` is also null when the entry is not a table, which Table has reported. Only a slot
      // that is really absent gets the warning.
      if (!pages->get(kPageSlotNames[slot]))
        Warning(pages, entry, "is not given; that page shows neither text nor picture");
      continue;
    }
    OnlyKeys(*page, entry, {"text", "picture", "encoding"});
    // An empty encoding means the key in [pages] was wrong. It is handed on without looking at the
    // page's own key, and ReadPageText then leaves the text undecoded, so one mistake does not
    // produce a decoding message for each page.
    ReadPageText(slot, *page, entry, encoding.empty() ? encoding : TextEncoding(*page, entry, encoding));
    ReadPagePicture(slot, *page, entry);
  }
}

std::string ManifestReader::TextEncoding(const toml::table& table, const std::string& entry,
                                         const std::string& inherited) {
  const toml::node* node = table.get("encoding");
  if (!node) return inherited;
  // A value that is not a string becomes empty here and so reaches the same error as an unknown
  // name. Case and two other spellings are accepted: "UTF8" is lowered to "utf8" and then becomes
  // "utf-8", and "CP936" becomes "gbk". The rest of the reader compares with those two results
  // only.
  std::string value = node->is_string() ? node->as_string()->get() : std::string();
  // std::tolower is defined for values of unsigned char and EOF only, so a byte above 0x7F must
  // not reach it as a negative char.
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (value == "utf8") value = "utf-8";
  if (value == "cp936") value = "gbk";
  if (value == "utf-8" || value == "gbk") return value;
  Error(node, entry + ".encoding",
        "must be \"utf-8\" (the default) or \"gbk\" (code page 936, which Chinese Windows editors save as "
        "\"ANSI\")");
  return {};
}

// `raw` is a copy of its own because the UTF-8 path cuts the mark off and swaps the bytes into
// `utf8`. The result in `utf8` counts only when true is returned. The declared encoding decides
// how the bytes are read; the other one is tried only to choose the advice in a message.
bool ManifestReader::DecodeTextFile(const std::string& shown, const std::string& what, const std::string& entry,
                                    const std::string& encoding, std::string raw, std::string& utf8) {
  // The comparison is by length as well, so a file shorter than three bytes simply has no mark.
  const bool bom8 = raw.compare(0, 3, "\xEF\xBB\xBF") == 0;
  const auto at = [&](const TextFault& f) {
    return shown + ":" + std::to_string(f.line) + ":" + std::to_string(f.column);
  };
  // Room for "0x", two hexadecimal digits and the closing zero.
  char byte[8];
  if (encoding == "gbk") {
    if (bom8) {
      diag_.Error(shown, what + " starts with UTF-8's byte-order mark, but " + entry +
                             " has encoding = \"gbk\": it is UTF-8 text (leave the encoding out)");
      return false;
    }
    TextFault fault;
    if (!Cp936TextToUtf8(raw, utf8, &fault)) {
      std::snprintf(byte, sizeof byte, "0x%02X", fault.byte);
      // The bytes are tested as UTF-8 to choose the advice: if they pass, the encoding key is the
      // mistake, otherwise the file itself has to be saved anew.
      diag_.Error(at(fault), what + " is not GBK (code page 936) text, as " + entry + " has it: byte " + byte +
                                 " here is no character of it; " +
                                 (IsUtf8(raw, nullptr) ? "it is UTF-8 text: leave the encoding out"
                                                       : "save the text as UTF-8 and leave the encoding out"));
      return false;
    }
    return true;
  }
  // Notepad's "Unicode" and "Unicode big endian".
  if (raw.compare(0, 2, "\xFF\xFE") == 0 || raw.compare(0, 2, "\xFE\xFF") == 0) {
    diag_.Error(shown, what + " is UTF-16 text (it starts with that byte-order mark, as Notepad's \"Unicode\" "
                              "saves text); save it as UTF-8");
    return false;
  }
  // It goes before the check and the conversion, so it does not become part of the page text, and
  // the columns in messages count from the first real character.
  if (bom8) raw.erase(0, 3);  // a byte-order mark is no text
  TextFault fault;
  if (!IsUtf8(raw, &fault)) {
    std::snprintf(byte, sizeof byte, "0x%02X", fault.byte);
    std::string gbk;
    // A file with UTF-8's mark declares what it is, so GBK is not suggested for it. Without one,
    // "中" saved as GBK is the bytes D6 D0: D6 opens a two-byte UTF-8 sequence that D0 cannot
    // continue, yet the pair decodes as GBK, and the message offers both remedies.
    const bool asGbk = !bom8 && Cp936TextToUtf8(raw, gbk, nullptr);
    diag_.Error(at(fault), what + " is not UTF-8 text (byte " + byte +
                               " here is the first that is not valid UTF-8); " +
                               (asGbk ? "it decodes as GBK (code page 936), which Chinese Windows editors save as "
                                        "\"ANSI\": save it as UTF-8, or read it as GBK with encoding = \"gbk\" in " +
                                            entry
                                      : std::string("save it as UTF-8")));
    return false;
  }
  utf8.swap(raw);
  return true;
}

// The text passes through a chain: read, decode to UTF-8, convert to code page 936, look for zero
// bytes, measure. The first link that fails reports and ends it, and pageTexts is filled only at
// the end. A page without a text gets no message here.
void ManifestReader::ReadPageText(int slot, const toml::table& page, const std::string& entry,
                                  const std::string& encoding) {
  if (std::optional<std::string> text = String(page, entry, "text", false)) {
    const toml::node* node = page.get("text");
    Bytes raw;
    std::string why;
    const fs::path p = Resolve(*text);
    const std::string shown = p.lexically_normal().string();
    std::string utf8;
    // The file is read even when the encoding is empty, so a path that cannot be read is reported
    // next to the wrong encoding. Only the decoding is then skipped.
    if (!ReadWholeFile(p.string(), raw, why)) {
      Error(node, entry + ".text", "the page text " + Quote(*text) + " " + why);
    } else if (!encoding.empty() && DecodeTextFile(shown, "the page text of " + entry, entry, encoding,
                                                   std::string(raw.begin(), raw.end()), utf8)) {
      Cp936Result r = ToCodePage936(utf8);
      if (!r.ok) {
        // These messages name the text file with its line and column, where the author has to make
        // the change, and not the manifest.
        for (const Cp936Problem& problem : r.problems)
          diag_.Error(shown + ":" + std::to_string(problem.line) + ":" + std::to_string(problem.column),
                      problem.problem + " (page text of " + entry + ")");
        MoreProblems(node, entry + ".text", r);
      } else if (r.bytes.find('\0') != std::string::npos) {
        const size_t at = utf8.find('\0');
        const size_t line = 1 + std::count(utf8.begin(), utf8.begin() + at, '\n');
        diag_.Error(shown + ":" + std::to_string(line),
                    "holds a zero byte; the setup program would end the text there (page text of " + entry + ")");
      } else if (r.bytes.size() > kMaxPageText) {
        Error(node, entry + ".text",
              Quote(*text) + " is " + std::to_string(r.bytes.size()) +
                  " bytes in code page 936; a page text may have at most " + std::to_string(kMaxPageText));
      } else {
        // The text is stored before its fit is measured: one too long for the screen goes into the
        // package with a warning, while one over kMaxPageText is an error and is not stored.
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
}

// A picture of the wrong size is a warning and is still used; one that cannot be read or fails the
// format check is an error and leaves the slot without an image.
void ManifestReader::ReadPagePicture(int slot, const toml::table& page, const std::string& entry) {
  if (std::optional<std::string> picture = String(page, entry, "picture", false)) {
    const toml::node* node = page.get("picture");
    Bytes raw;
    std::string why;
    if (!ReadWholeFile(Resolve(*picture).string(), raw, why)) {
      Error(node, entry + ".picture", "the picture " + Quote(*picture) + " " + why);
    } else {
      PictureInfo info;
      // An empty string means the picture passed. `info` is filled in the same call, so the size
      // is still at hand after `raw` has been moved into the package source.
      const std::string problem = CheckPagePicture(raw, &info);
      if (!problem.empty()) {
        Error(node, entry + ".picture", "the picture " + Quote(*picture) + " " + problem);
      } else {
        in_.source.pageImages[slot] = std::move(raw);
        // The screens draw a picture as it is, from the top-left corner of
        // their picture area: any other size is cut off or leaves a margin.
        const PixelSize area = PagePictureSize(slot);
        if (info.width != area.width || info.height != area.height) {
          std::string cut, margin;
          // Runs once for the width and once for the height, and a side that fits adds nothing.
          // Suppose a picture of 520 x 300 in an area of 500 x 314: `cut` becomes "the right 20"
          // and `margin` "14 pixels at the bottom". The warning then ends "so the right 20 pixels
          // are cut off, and a margin of 14 pixels at the bottom shows no picture".
          const auto side = [&](int32_t have, int32_t room, const char* where) {
            if (have > room)
              cut += (cut.empty() ? "the " : " and the ") + std::string(where) + " " + std::to_string(have - room);
            else if (have < room)
              margin += (margin.empty() ? std::to_string(room - have) + " pixels"
                                        : " and " + std::to_string(room - have)) +
                        " at the " + where;
          };
          side(info.width, area.width, "right");
          side(info.height, area.height, "bottom");
          // The sizes differ in at least one direction, so `cut` or `margin` holds something and
          // the sentence has an ending.
          std::string what;
          if (!cut.empty()) what = cut + " pixels are cut off";
          if (!margin.empty())
            what += (what.empty() ? "" : ", and ") + std::string("a margin of ") + margin + " shows no picture";
          Warning(node, entry + ".picture",
                  "the picture " + Quote(*picture) + " is " + std::to_string(info.width) + " x " +
                      std::to_string(info.height) + " pixels; " + kPictureAreas[slot].screen +
                      " draws it unscaled from the top-left corner of an area of " + std::to_string(area.width) +
                      " x " + std::to_string(area.height) + " pixels (at 96 DPI), so " + what);
        }
      }
    }
  } else if (!page.get("picture")) {
    // Reached only when the key is absent. A picture entry of another type has already been
    // reported by String.
    Warning(&page, entry, "has no picture; the page shows only its text");
  }
}

// Each of the three times comes from its own key, else from `all`, else stays unset. With all =
// 2024-05-01 and written = 2024-06-01, the created and accessed times are in May and the written
// time is in June.
void ManifestReader::ReadTimes(const toml::table& root) {
  const toml::table* t = Table(root.get("times"), "times", false);
  if (!t) return;
  OnlyKeys(*t, "times", {"all", "created", "accessed", "written"});
  auto read = [&](const char* key) -> std::optional<StoredTime> {
    const toml::node* node = t->get(key);
    if (!node) return std::nullopt;
    const std::string entry = std::string("times.") + key;
    toml::date date{};
    // These zeros serve a plain date, which sets neither: 2024-05-01 alone means midnight UTC.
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
    // The offset is subtracted to reach UTC. For 2024-05-01T09:30:00+08:00 the day count is 19844,
    // or 1714521600 seconds; 9:30 adds 34200 and the 480 minutes of offset take away 28800. The
    // result is 1714527000, which is 01:30 UTC.
    const int64_t seconds = DaysFromCivil(date.year, date.month, date.day) * 86400 + time.hour * 3600 +
                            time.minute * 60 + time.second - offsetMinutes * 60;
    StoredTime st{};
    // The fraction is cut to whole milliseconds, not rounded: 123900000 nanoseconds become 123.
    if (!UnixToStoredTime(seconds, time.nanosecond / 1000000, &st)) {
      Error(node, entry, "lies outside the years 1601 to 30827 that a Windows file time can hold");
      return std::nullopt;
    }
    return st;
  };
  // `all` is read even when the other three keys are given, so a mistake in it is still reported.
  // A faulty key falls back to `all` too, but its error stops the build.
  const std::optional<StoredTime> all = read("all");
  fixedCreated_ = read("created");
  fixedAccessed_ = read("accessed");
  fixedWritten_ = read("written");
  if (!fixedCreated_) fixedCreated_ = all;
  if (!fixedAccessed_) fixedAccessed_ = all;
  if (!fixedWritten_) fixedWritten_ = all;
}

void ManifestReader::ReadFiles(const toml::table& root) {
  const toml::table* t = Table(root.get("files"), "files", false);
  if (!t) return;
  OnlyKeys(*t, "files", {"source", "exclude", "add"});
  // The patterns have to be complete before the scan below, which takes them as an argument. They
  // are not applied to the single files of files.add.
  std::vector<std::string> excludes;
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
    // With an error code these calls do not throw on a folder that cannot be examined; they answer
    // false. That matters because Read catches exceptions only around the parsing.
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      Error(node, "files.source",
            "the folder " + Quote(*source) + (fs::exists(folder, ec) ? " is not a folder" : " does not exist"));
    else
      ScanFolder(folder, "", node, excludes, folder, 0);
  }
  if (const toml::node* add = t->get("add")) ReadAddedFiles(*add);
}

// [[files.add]]: single files, each with its group and name.
void ManifestReader::ReadAddedFiles(const toml::node& add) {
  const toml::array* entries = add.as_array();
  if (!entries) {
    Error(&add, "files.add", "must be an array of tables ([[files.add]])");
    return;
  }
  // A faulty entry is reported and skipped, so the ones after it are still checked. Indexes in
  // messages count from 0, as in files.add[0] for the first.
  for (size_t i = 0; i < entries->size(); ++i) {
    const std::string entry = "files.add[" + std::to_string(i) + "]";
    const toml::node& n = *entries->get(i);
    const toml::table* e = n.as_table();
    if (!e) {
      Error(&n, entry, "must be a table with 'from' and optionally 'group' and 'name'");
      continue;
    }
    OnlyKeys(*e, entry, {"from", "group", "name"});
    std::optional<std::string> from = String(*e, entry, "from", true);
    std::optional<std::string> group = String(*e, entry, "group", false);
    std::optional<std::string> name = String(*e, entry, "name", false);
    // The test waits until all three strings have been read, so a `group` or `name` of the wrong
    // type is reported along with a missing `from`.
    if (!from) continue;
    const fs::path p = Resolve(*from);
    std::error_code ec;
    // The check follows symbolic links, so a link to a regular file is accepted here, in line with
    // the followLinks default of a PlannedFile.
    if (!fs::is_regular_file(p, ec)) {
      Error(e->get("from"), entry + ".from",
            Quote(*from) + (fs::exists(p, ec) ? " is not a regular file" : " does not exist"));
      continue;
    }
    // No group is the same as an empty one: the file goes into the installation directory itself,
    // which is why the path check allows an empty path.
    const std::string dir = group.value_or("");
    if (!RelativeWindowsPath(e->get("group"), entry + ".group", dir, true)) continue;
    PlannedFile file;
    // Without a name the file keeps the one it has at its source, so from = "build/app.exe" is
    // installed as app.exe. The name gets no check here and goes to AddFile as it is.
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

void ManifestReader::ReadShortcuts(const toml::table& root) {
  const toml::table* t = Table(root.get("shortcuts"), "shortcuts", false);
  if (!t) return;
  OnlyKeys(*t, "shortcuts", {"group", "link"});
  std::string groupUtf8;
  in_.source.shortcutGroupName = Field936(*t, "shortcuts", "group", false, kNameField - 1, &groupUtf8);
  // The group may name nested folders, so it is checked as a relative path and not as a single
  // name. An empty one is allowed.
  if (t->get("group")) RelativeWindowsPath(t->get("group"), "shortcuts.group", groupUtf8, true);
  const toml::node* links = t->get("link");
  if (!links) return;
  const toml::array* a = links->as_array();
  if (!a) {
    Error(links, "shortcuts.link", "must be an array of tables ([[shortcuts.link]])");
    return;
  }
  // kMaxShortcuts, as an index from 0, is the first entry too many, and the message points there.
  // The list is then left unread, so its entries add no further messages.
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
    ReadShortcut(*e, i, entry);
  }
}

// One [[shortcuts.link]] entry.
void ManifestReader::ReadShortcut(const toml::table& table, size_t i, const std::string& entry) {
  const toml::table* e = &table;
  OnlyKeys(*e, entry, {"name", "target", "icon", "location"});
  SourceShortcut sc;
  sc.location = -1;  // until a sound one is read
  std::string name, target, icon;
  // The width allowed is that of a path, although the checks below want a single file name. They
  // read the UTF-8 spelling in `name`, not the converted bytes.
  sc.linkName = Field936(*e, entry, "name", true, kPathField - 1, &name);
  if (e->get("name")) {
    const std::string problem = WindowsNameProblem(name);
    if (!problem.empty())
      Error(e->get("name"), entry + ".name", Quote(name) + " " + problem);
    else if (!IsLinkFileName(name.data(), name.size()))
      Error(e->get("name"), entry + ".name",
            Quote(name) +
                " does not end in '.lnk'; the setup program adds no extension, and the uninstaller removes "
                "only '.lnk' files");
  }
  const size_t before = diag_.errors();
  sc.target = Field936(*e, entry, "target", true, kPathField - 1, &target);
  // Each call adds exactly one target here and one shortcut at its end, errors or not. That keeps
  // the two lists equally long, with targetsUtf8_[k] belonging to shortcuts[k]; an early return
  // between them would shift the later ones.
  targetsUtf8_.push_back(target);
  // The error count keeps a target that has already failed from being reported again. An empty
  // target is allowed and stands for the uninstaller, so the length is then measured with the
  // uninstaller's name.
  if (e->get("target") && diag_.errors() == before &&
      RelativeWindowsPath(e->get("target"), entry + ".target", target, true))
    JoinedPathFits(e->get("target"), entry + ".target", target.empty() ? std::string(kUninstallerName) : sc.target,
                   target.empty() ? "卸载.exe" : target);
  const size_t beforeIcon = diag_.errors();
  sc.icon = Field936(*e, entry, "icon", false, kPathField - 1, &icon);
  // The icon is optional, and an empty one is treated like a missing one: neither has a path to
  // check.
  if (!icon.empty() && diag_.errors() == beforeIcon &&
      RelativeWindowsPath(e->get("icon"), entry + ".icon", icon, true))
    JoinedPathFits(e->get("icon"), entry + ".icon", sc.icon, icon);
  // The names must match exactly, lower case included. The integers 0 and 1 are accepted too and
  // stored as they are.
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
    // The location is part of the key, so the same name may stand once on the desktop and once in
    // the program group. "App.lnk" and "APP.LNK" in one place give the same key.
    const std::string key = std::to_string(sc.location) + "|" + Lower(name);
    // emplace leaves an existing entry alone, so it->second is the first shortcut with that name,
    // and a third one is compared with the first as well.
    auto [it, fresh] = shortcutNames_.emplace(key, i);
    if (!fresh)
      Error(e->get("name"), entry + ".name",
            Quote(name) + " is also the name of shortcuts.link[" + std::to_string(it->second) + "] " +
                (sc.location == kDesktop ? "on the desktop" : "in the program group") +
                " (Windows does not tell upper and lower case apart)");
  }
  in_.source.shortcuts.push_back(std::move(sc));
}

void ManifestReader::ReadCopyRules(const toml::table& root) {
  const toml::node* node = root.get("copy_rules");
  if (!node) return;
  const toml::array* a = node->as_array();
  if (!a) {
    Error(node, "copy_rules", "must be an array of tables ([[copy_rules]])");
    return;
  }
  // As with the shortcuts, a list over the limit is refused as a whole, at the first entry beyond
  // it.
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
    // Both ends of the copy go through the same checks: required, not empty, relative to the
    // installation directory and short enough once joined to it. Only the destination is also held
    // against the reserved names, since reading from those files changes nothing.
    for (const char* key : {"from", "to"}) {
      std::string utf8;
      const size_t before = diag_.errors();
      std::string bytes = Field936(*e, entry, key, true, kPathField - 1, &utf8);
      if (e->get(key) && diag_.errors() == before && RelativeWindowsPath(e->get(key), entry + "." + key, utf8, false)) {
        JoinedPathFits(e->get(key), entry + "." + key, bytes, utf8);
        // A copy onto the record or the uninstaller would replace them.
        if (std::strcmp(key, "to") == 0)
          if (const char* why = ReservedRootPathUtf8(utf8.data(), utf8.size()))
            Error(e->get(key), entry + ".to", Quote(utf8) + ": " + why);
      }
      (std::strcmp(key, "from") == 0 ? rule.from : rule.to) = bytes;
    }
    // A rule with a variant is legal in the package format, so it is kept and only warned about.
    rule.variant = Field936(*e, entry, "variant", false, kVariantField - 1);
    if (!rule.variant.empty())
      Warning(e->get("variant"), entry + ".variant",
              "is not empty; the setup program applies only rules with an empty variant, so this one never runs");
    in_.source.copyRules.push_back(std::move(rule));
  }
}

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
    // The entry is checked in its UTF-8 spelling and stored in code page 936, so both forms are
    // carried through the loop.
    const std::string utf8 = n.as_string()->get();
    std::string bytes;
    // An empty entry or one that climbs out would delete the installation
    // directory itself or something outside it.
    if (To936(&n, entry, utf8, kPathField - 1, bytes) && RelativeWindowsPath(&n, entry, utf8, false)) {
      // Measured only after the path has converted and proved relative, so a refused entry does
      // not also draw a message about its length.
      JoinedPathFits(&n, entry, bytes, utf8);
      // The record and the uninstaller are the installation's own.
      if (const char* why = ReservedRootPathUtf8(utf8.data(), utf8.size()))
        Error(&n, entry, Quote(utf8) + ": " + why);
    }
    // After a failed conversion this adds an empty string. The error already listed makes Read
    // return false, so such a list is not handed on as a good result.
    in_.source.removePaths.push_back(bytes);
  }
}

// The length check stands before the table is looked up because the uninstaller is installed under
// its fixed name whether or not the manifest has an [uninstaller] table. It needs installDirOk_,
// so ReadProduct must have run.
void ManifestReader::ReadUninstaller(const toml::table& root) {
  // The uninstaller is written as installDir\卸载.exe.
  if (installDirOk_) JoinedPathFits(root.get("product"), "product.install_dir", kUninstallerName, "卸载.exe");
  const toml::table* t = Table(root.get("uninstaller"), "uninstaller", false);
  if (!t) return;
  OnlyKeys(*t, "uninstaller", {"path"});
  // The path is made relative to the manifest's folder, and nothing here looks whether the file
  // exists.
  if (std::optional<std::string> p = String(*t, "uninstaller", "path", false))
    in_.uninstallerPath = Resolve(*p).string();
}

// Without the table or the key, `compression` stays empty, which counts as classic. A wrong value
// leaves it empty as well, but with an error; the message quotes at most its first 80 bytes.
void ManifestReader::ReadPackageForm(const toml::table& root) {
  const toml::table* t = Table(root.get("package"), "package", false);
  if (!t) return;
  OnlyKeys(*t, "package", {"compression"});
  if (std::optional<std::string> c = String(*t, "package", "compression", false)) {
    if (*c == "classic" || *c == "solid")
      in_.compression = *c;
    else
      Error(t->get("compression"), "package.compression", "is '" + c->substr(0, 80) + "'; it must be \"classic\" or \"solid\"");
  }
}

// [setup]: the setup file's own icon and version block, the texts defaulting
// to [product]'s. They are UTF-16 in the resources, so any character goes.
void ManifestReader::ReadSetup(const toml::table& root) {
  const toml::table* t = Table(root.get("setup"), "setup", false);
  if (!t) return;
  OnlyKeys(*t, "setup",
           {"icon", "product_name", "product_version", "file_version", "company", "description", "copyright"});
  SetupFileProperties& p = in_.setup;
  // Set as soon as the table exists, so an empty [setup] counts as given and takes its texts from
  // [product].
  p.given = true;
  const toml::table* product = root.get("product") ? root.get("product")->as_table() : nullptr;
  // The defaults come from the manifest's UTF-8 strings. The fields ReadProduct has filled hold
  // code page 936 and would be misread here. A missing value or one of another type gives an empty
  // default.
  const auto fromProduct = [&](const char* key) {
    const toml::node* n = product ? product->get(key) : nullptr;
    return n && n->is_string() ? n->as_string()->get() : std::string();
  };
  // Explorer shows a line of each; a control character or a novel is a mistake.
  constexpr size_t kMostCharacters = 255;
  // The fallback serves a key that is missing or is not a string. An empty string that is given
  // counts as a choice: company = "" does not bring the publisher back. The length is counted in
  // UTF-16 units, so a character outside the basic plane counts as two.
  const auto text = [&](const char* key, const std::string& fallback) {
    std::optional<std::string> v = String(*t, "setup", key, false);
    if (!v) return fallback;
    const std::u16string wide = ToUtf16(*v);
    if (std::any_of(v->begin(), v->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      Error(t->get(key), std::string("setup.") + key, Quote(*v) + " holds a control character");
    else if (wide.size() > kMostCharacters)
      Error(t->get(key), std::string("setup.") + key,
            Quote(*v) + " has " + std::to_string(wide.size()) + " characters; at most " +
                std::to_string(kMostCharacters) + " fit a line of the file's details");
    return *v;
  };
  p.productName = text("product_name", fromProduct("name"));
  p.productVersion = text("product_version", fromProduct("version"));
  p.company = text("company", fromProduct("publisher"));
  // The default is built from the name settled above, so product_name has to be read first. The
  // name "示例" gives "示例 安装程序"; without a name the description stays empty too.
  p.description = text("description", p.productName.empty() ? std::string() : p.productName + " 安装程序");
  p.copyright = text("copyright", "");
  // The numbers Explorer shows as the file's version: file_version's, else
  // those the product version begins with.
  if (const toml::node* n = t->get("file_version")) {
    // A file_version that is given must consist of numbers throughout, while a product version
    // need only begin with them: "2.1 beta" serves below as a source of numbers but would be
    // refused here.
    p.fileVersion = text("file_version", "");
    // A value that is not a string has been reported by `text` and came back empty, so the type is
    // tested to avoid a second message.
    if (n->is_string() && !ParseVersionNumbers(p.fileVersion, p.fileNumbers))
      Error(n, "setup.file_version",
            Quote(p.fileVersion) + " is not 1 to 4 numbers of 0 to 65535 joined by dots, such as \"2.1.0.15\"");
  } else {
    p.fileVersion = p.productVersion;
    if (!LeadingVersionNumbers(p.productVersion, p.fileNumbers))
      Warning(t, "setup",
              "the product version " + Quote(p.productVersion) +
                  " has no number; the file's version numbers are 0.0.0.0 (give setup.file_version, such as "
                  "\"1.0.0.0\")");
  }
  if (!LeadingVersionNumbers(p.productVersion, p.productNumbers))
    std::copy(p.fileNumbers, p.fileNumbers + 4, p.productNumbers);
  if (std::optional<std::string> icon = String(*t, "setup", "icon", false)) {
    Bytes raw;
    std::string why;
    if (!ReadWholeFile(Resolve(*icon).string(), raw, why)) {
      Error(t->get("icon"), "setup.icon", "the icon " + Quote(*icon) + " " + why);
    } else {
      // An empty string again means success; the icon then goes into the build through p.icon.
      const std::string problem = ReadIconFile(raw, p.icon);
      if (!problem.empty()) Error(t->get("icon"), "setup.icon", "the icon " + Quote(*icon) + " " + problem);
    }
  }
}

bool ManifestReader::Read() {
  try {
    // The parsed document is kept as a member because the steps pass around pointers to its nodes,
    // and messages take their line and column from them. Given text is parsed under the manifest's
    // path, so positions read the same in both cases.
    doc_ = text_ ? toml::parse(*text_, path_) : toml::parse_file(path_);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    std::string what(e.description());
    // TOML is UTF-8; a manifest saved as "ANSI" fails at its first Chinese
    // character, which says nothing of why.
    Bytes raw;
    std::string why, gbk;
    // The parser's error does not carry the bytes, so the file is read once more to examine its
    // encoding. If that fails the text is empty, and the parser's own description stands without
    // advice.
    std::string text = text_ ? *text_ : ReadWholeFile(path_, raw, why) ? std::string(raw.begin(), raw.end()) : "";
    if (!IsUtf8(text, nullptr))
      what += Cp936TextToUtf8(text, gbk, nullptr)
                  ? "; a manifest is UTF-8 text, and this one decodes as GBK (code page 936), which Chinese Windows "
                    "editors save as \"ANSI\": save it as UTF-8"
                  : "; a manifest is UTF-8 text: save it as UTF-8";
    // The position is added only when the parser knows one.
    diag_.Error(path_ + (b ? ":" + std::to_string(b.line) + ":" + std::to_string(b.column) : std::string()), what);
    return false;
  } catch (const std::exception& e) {
    // The parser's own exception is a std::exception too, so its handler has to come first or the
    // position would be lost.
    diag_.Error(path_, e.what());
    return false;
  }
  const toml::table& root = doc_;
  OnlyKeys(root, "", {"product", "pages", "files", "times", "shortcuts", "copy_rules", "removal", "uninstaller",
                      "package", "setup"});
  // ReadProduct comes first because later steps use its installation directory and main program.
  // ReadTimes has to precede ReadFiles, so that the fixed times are known while files are being
  // listed.
  ReadProduct(root);
  ReadPages(root);
  ReadTimes(root);
  ReadFiles(root);
  ReadShortcuts(root);
  ReadCopyRules(root);
  ReadRemoval(root);
  ReadUninstaller(root);
  ReadPackageForm(root);
  ReadSetup(root);
  // These three look across the whole plan, so they wait until each table has been read.
  // CrossCheck can then compare the files with the main program and the shortcut targets collected
  // on the way.
  CheckGroupCount();
  FilesBesideFolders();
  CrossCheck(root);
  // An error from any step ends the work here, before the contents of the planned files are read.
  // Warnings alone let it continue.
  if (diag_.failed()) return false;
  return ReadContents();
}

}  // namespace manifest

bool LoadBuildInput(const std::string& path, BuildInput& input, Diagnostics& diag, unsigned readers) {
  std::error_code ec;
  // Tested before the parser sees the path, so a wrong path gives a plain message and not a
  // parser's complaint about opening a file.
  if (!fs::is_regular_file(path, ec)) {
    diag.Error(path, fs::exists(path, ec) ? "is not a file" : "does not exist");
    return false;
  }
  manifest::ManifestReader reader(path, input, diag);
  reader.SetReaders(readers);
  return reader.Read();
}

// No file needs to exist at `path`. The reader keeps only a pointer to `text`, which is enough
// because it is used up within this call. The contents are read by one thread, the reader's
// default.
bool LoadBuildInputText(const std::string& path, const std::string& text, BuildInput& input, Diagnostics& diag) {
  manifest::ManifestReader reader(path, input, diag);
  reader.SetText(&text);
  return reader.Read();
}

}  // namespace setupkit
