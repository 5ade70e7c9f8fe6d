// setupkit list / info / test / extract: reading setup executables (or bare
// packages) on Linux without running them. The input is untrusted: the
// loader's verdict is checked first, every name is shown escaped, and
// extraction goes through the engine with the POSIX backend, which never
// writes outside the output folder.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/PackageFile.h"
#include "engine/Paths.h"
#include "rules/Times.h"
#include "engine/posix/PosixPlatform.h"
#include "package/BlockDecoder.h"
#include "package/Format.h"
#include "package/Integrity.h"
#include "package/Solid.h"
#include "package/Stream.h"
#include "tools/Commands.h"
#include "tools/extract/Display.h"
#include "tools/extract/Extract.h"
#include "tools/extract/SetupFile.h"
#include "tools/extract/SolidUnpack.h"
#include "tools/extract/SpreadThread.h"

namespace setupkit::cli {

namespace {

// Registers four subcommands that list a setup file, describe it, decode it into nothing or
// extract it. A parsed command runs its callback, which goes through Load, so the code after it
// works on a package the loader accepted or stops on null. Info, test and extract then compare the
// integrity record with the file before they report or write their result. Results go to stdout
// and refusals to stderr, and the exit code travels back through the int reference that
// AddInspectCommands received. Package counts are clamped by Count before they bound a loop, and
// package names pass through Show before they are printed.
struct PackageDeleter {
  void operator()(SetupPackage* p) const { DeleteSetupPackage(p); }
};
using PackagePtr = std::unique_ptr<SetupPackage, PackageDeleter>;

// Loads the package and says why when it cannot be used. Returns null with
// `status` set to the exit code (and `why`, when given, to what was said).
// `beside`, when given, runs on a second thread while the package loads,
// once the file is known to be a regular file (it may read it); it has
// ended when Load returns.
PackagePtr Load(const std::string& path, int& status, const std::function<void()>& beside = nullptr,
                std::string* why = nullptr) {
  // This comes before the second thread starts, so a path that is not acceptable returns here with
  // no thread to join. The status comes from the check itself and is not fixed to kExitBadInput,
  // which lets TestPackage tell "not a setup" from "refused".
  const SetupFileCheck check = CheckSetupFile(path);
  if (!check.ok) {
    std::fprintf(stderr, "setupkit: %s: %s\n", path.c_str(), check.reason.c_str());
    status = check.status;
    if (why) *why = check.reason;
    return nullptr;
  }
  // The pointer owns the package from here on, so a refusal further down frees it through
  // DeleteSetupPackage and only an accepted package reaches the caller.
  PackagePtr pkg(NewSetupPackage());
  if (!pkg) {
    std::fprintf(stderr, "setupkit: not enough memory\n");
    status = kExitFailure;
    if (why) *why = "not enough memory";
    return nullptr;
  }
  std::unique_ptr<SpreadThread> second;
  // With no callback the pointer stays empty and the load runs alone. The thread is started just
  // before the load so that the two overlap.
  if (beside) second = std::make_unique<SpreadThread>(beside);
  LoadVerdict verdict;
  // The tools never draw the page pictures: checked, not kept.
  LoadPackageAny(*pkg, path.c_str(), &verdict, PageImages::kCheckOnly, PackageForms::kClassicOrSolid);
  // The join stands before the verdict is looked at because both the refusal and the success path
  // return below. The callback may write to the caller's variables, as the one in Extract does, so
  // it must have ended on either path.
  if (second) second->Join();
  if (!verdict.ok) {
    std::fprintf(stderr, "setupkit: %s: refused: %s\n", path.c_str(), Show(verdict.reason).c_str());
    status = kExitBadInput;
    if (why) *why = "refused: " + Show(verdict.reason);
    return nullptr;
  }
  return pkg;
}

// The integrity record of a setup executable (a bare package has none).
struct RecordCheck {
  // For a bare package this member keeps its initial value, since CheckRecordOnly returns before
  // it is filled. Code that words the result therefore looks at `bare` first.
  IntegrityCheck check;
  bool bare = false;
  bool refused() const { return IntegrityRefused(check.status); }
  // The words for JSON output. A bare package has no key of its own here: InfoJson and TestPackage
  // put "none" in its place, so in JSON it reads the same as an executable without a record, while
  // Text() keeps the two apart.
  const char* Key() const {
    switch (check.status) {
      case IntegrityStatus::kNoRecord: return "none";
      case IntegrityStatus::kUnknownVersion: return "unknown-version";
      case IntegrityStatus::kMalformed: return "malformed";
      case IntegrityStatus::kIntact: return "intact";
      case IntegrityStatus::kDamaged: return "damaged";
      case IntegrityStatus::kIncomplete: return "incomplete";
      case IntegrityStatus::kWrongLength: return "wrong-length";
      case IntegrityStatus::kReadFailed: return "unreadable";
    }
    // Reached only by a status value that has no case above. A new enumerator needs its own case,
    // or the JSON shows a question mark for it.
    return "?";
  }
  std::string Text() const {
    if (bare) return "none (a bare package)";
    std::string t = IntegrityStatusText(check.status);
    // Two hex digits for each digest byte and one place for the terminator: the 32 bytes of a
    // SHA-256 digest take 64 digits, so 65 characters.
    char hex[2 * kSha256Size + 1];
    if (check.status == IntegrityStatus::kIntact) {
      DigestHex(check.actual, hex);
      t += std::string(", ") + hex;
    } else if (check.status == IntegrityStatus::kDamaged) {
      // One buffer serves both digests, so the recorded one has to be appended to the text before
      // the second DigestHex call overwrites it with the digest that was found.
      DigestHex(check.record.sha256, hex);
      t += std::string(" (recorded ") + hex;
      DigestHex(check.actual, hex);
      t += std::string(", found ") + hex + ")";
    }
    return t;
  }
};

// The record against the package bytes; packageEnd -1 when the package is
// not loaded yet (SettlePackageEnd completes the check then).
RecordCheck CheckRecordOnly(const std::string& path, int64_t packageEnd, bool quiet) {
  RecordCheck r;
  // A file that is not an executable ends here, before it is opened for hashing and before a
  // progress bar exists.
  if (!IsExecutableFile(path.c_str())) {
    r.bare = true;
    return r;
  }
  FileInputStream in(path.c_str());
  ProgressBar bar("checking", quiet);
  // The progress callback has no captures and gets the bar through the void pointer instead. The
  // bar is a local of this function, so the callback must not be kept beyond this call.
  r.check = CheckIntegrity(
      in, packageEnd, [](void* b, int32_t percent) { static_cast<ProgressBar*>(b)->Set(percent); }, &bar);
  bar.Finish();
  return r;
}

void ReportRefusedRecord(const std::string& path, const RecordCheck& r) {
  // Does nothing for a record that is not refused, and leaves the exit code alone: the caller has
  // to test refused() itself and set the status.
  if (r.refused()) std::fprintf(stderr, "setupkit: %s: refused: %s\n", path.c_str(), r.Text().c_str());
}

// Checks the record before anything else reads the file contents. A refused
// package is reported here; the caller ends with kExitBadInput.
RecordCheck CheckRecord(const std::string& path, const SetupPackage& pkg, bool quiet) {
  const RecordCheck r = CheckRecordOnly(path, PackageEnd(pkg), quiet);
  ReportRefusedRecord(path, r);
  return r;
}

// The unpacked size of a stream, from its block headers alone; -1 when the
// headers do not fit the stream's length.
int64_t ContentSize(InputStream& in, int32_t offset, int32_t length) {
  // A stream of zero or negative length counts as empty, not as damaged. The return also keeps a
  // negative length out of the unsigned conversion below, where -1 would become 4294967295.
  if (length <= 0) return 0;
  if (!in.Seek(offset)) return -1;
  int64_t total = 0;
  uint32_t at = 0;
  const uint32_t n = static_cast<uint32_t>(length);
  // Each turn reads one header and skips its data without decoding it. `at` never passes n,
  // because the remaining length is tested before anything is added to it.
  // ParallelUnpacker::Unpack walks the headers by the same rules, so a change to the framing has
  // to be made in both places.
  while (at < n) {
    uint8_t h[kBlockHeaderSize];
    // The length test must come first: it prevents a read past the stream, and it guarantees that
    // the unsigned subtraction of kBlockHeaderSize a few lines down cannot wrap.
    if (n - at < kBlockHeaderSize || !in.Read(h, kBlockHeaderSize)) return -1;
    const uint16_t r = LoadU16(h);
    const uint16_t p = LoadU16(h + 2);
    // The first field is the unpacked size, with 0 standing for a full block of kMaxBlockSize.
    // Equal fields mean the data takes as many bytes as it unpacks to; otherwise the second field
    // is the packed size. With 1000 and 400 the total grows by 1000 and the position by the header
    // plus 400; with 1000 and 1000 both use 1000.
    const uint32_t raw = r ? r : kMaxBlockSize;
    const uint32_t data = r == p ? raw : p;
    // A block that claims more data than the stream has left, or a packed size of 0 beside a
    // different unpacked size, makes the whole size unknown. No partial sum is returned.
    if (data > n - at - kBlockHeaderSize || (r != p && p == 0)) return -1;
    total += raw;
    at += kBlockHeaderSize + data;
    if (!in.Skip(data)) return -1;
  }
  return total;
}

std::string RelativePath(const FileGroup& g, const FileEntry& f) {
  // An empty group name gives the bare file name, without a leading backslash. The result still
  // holds the names as the package stores them, so both callers pass it through Show before it is
  // printed.
  return g.dirName[0] ? std::string(g.dirName) + "\\" + f.name : std::string(f.name);
}

std::string TimeText(const StoredTime& t) {
  char text[48];
  FormatStoredTime(t, text);
  return text;
}

// ISO 8601 in UTC, as programs reading JSON parse times: a year after 9999
// in the expanded form (+ and five digits).
std::string JsonTime(const StoredTime& t) {
  if (!IsValidStoredTime(t)) return "null";
  char text[48];
  // The quotes are part of the format, so the caller pastes the result in as it stands, just like
  // the unquoted null for an invalid time. Year 2024 gives "2024-03-05T07:08:09.010Z", while year
  // 10000 begins with "+10000-". The longer form takes 28 characters with its quotes and fits the
  // buffer.
  std::snprintf(text, sizeof text, t.year > 9999 ? "\"+%05u-%02u-%02uT%02u:%02u:%02u.%03uZ\""
                                                 : "\"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ\"",
                t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds);
  return text;
}

// The words of the manifest ("desktop", "programs"); any other code makes no
// shortcut.
std::string LocationText(int32_t location) {
  // An unknown code is kept in the text, so that a reader can see which value the package holds.
  // InfoJson does the same with its separate locationCode member.
  return location == kDesktop        ? "desktop"
         : location == kProgramGroup ? "programs"
                                     : "none (code " + std::to_string(location) + ", skipped)";
}

// Limits a count taken from the package to the array it indexes: with a cap of 8, -1 becomes 0, 5
// stays 5 and 12 becomes 8. Loops over the package's tables use it as their bound, because an
// index past the cap would leave the array.
int32_t Count(int32_t n, int32_t cap) { return n <= 0 ? 0 : (n < cap ? n : cap); }

// --- list -------------------------------------------------------------------

// One file of the listing: its size (negative: unknown), packed size and
// offset (none in the solid form), times and path.
void AppendJsonFile(const FileEntry& file, const std::string& rel, int64_t size, bool solid, bool more,
                    std::string& out) {
  char nums[160];
  if (solid)
    std::snprintf(nums, sizeof nums, "\"size\": %" PRId64 ", \"packed\": null, \"offset\": null", size);
  else
    std::snprintf(nums, sizeof nums, "\"size\": %s, \"packed\": %d, \"offset\": %d",
                  size < 0 ? "null" : std::to_string(size).c_str(), file.packedSize, file.dataOffset);
  // The comma goes in front of an entry, so `more` says whether the folder already has one. That
  // way the last entry needs no special treatment.
  out += std::string(more ? "," : "") + "\n      {\"name\": " + Json(Show(file.name)) + ", \"path\": " + Json(rel) +
         ", " + nums + ", \"created\": " + JsonTime(file.created) + ", \"accessed\": " + JsonTime(file.accessed) +
         ", \"written\": " + JsonTime(file.written) + "}";
}

void AppendFileLine(const FileEntry& file, const std::string& rel, int64_t size, bool solid, std::string& out) {
  // The buffer holds only the columns of limited width. The path can be of any length and is
  // appended as a string afterwards, so it is not cut off.
  char line[96];
  std::snprintf(line, sizeof line, "%10s  %10s  %-23s  ", size < 0 ? "?" : std::to_string(size).c_str(),
                solid ? "-" : std::to_string(file.packedSize).c_str(), TimeText(file.written).c_str());
  out += line + rel + "\n";
}

void List(const std::string& path, bool json, int& status) {
  // A successful load does not touch status, and nothing below sets it. The value the caller
  // started with is therefore the exit code of a good listing.
  PackagePtr pkg = Load(path, status);
  if (!pkg) return;
  FileInputStream in(path.c_str());
  int64_t files = 0, bytes = 0, packed = 0;
  bool unknown = false;
  // The rows are collected here and printed at the end, because the plain listing opens with
  // totals that are known only after the last file.
  std::string out;
  if (json) {
    out += "{\n  \"product\": " + Json(Show(pkg->productName)) + ",\n  \"version\": " + Json(Show(pkg->version)) +
           ",\n  \"groups\": [";
  }
  // A folder of more than 512 files is several groups of the same name in a
  // row: shown as the one folder it installs into.
  int folders = 0;
  int32_t inFolder = 0;  // files listed so far in the current folder
  for (int32_t g = 0; g < Count(pkg->groupCount, kMaxGroups); ++g) {
    const FileGroup& group = pkg->groups[g];
    // Only the group directly before is compared. Groups of the same name with another folder
    // between them are shown as separate folders. The first group never counts as continued, so it
    // always opens a folder.
    const bool continued = g > 0 && std::strcmp(group.dirName, pkg->groups[g - 1].dirName) == 0;
    if (!continued) {
      ++folders;
      if (json) {
        // Closes the folder before, which exists for any group but the first. The bracket gets a
        // line of its own only if files were listed, so an empty folder reads as "files": [] on
        // one line.
        if (g) out += inFolder > 0 ? "\n    ]}," : "]},";
        out += "\n    {\"directory\": " + Json(Show(group.dirName)) + ", \"files\": [";
      }
      inFolder = 0;
    }
    // An empty folder would otherwise leave no trace in the plain listing. The look at the next
    // group holds the line back when the same folder goes on there: with "data" holding 0 files
    // and then "data" holding 3, only the three file rows appear.
    if (!json && !continued && group.fileCount <= 0 && group.dirName[0] &&
        !(g + 1 < Count(pkg->groupCount, kMaxGroups) && std::strcmp(group.dirName, pkg->groups[g + 1].dirName) == 0)) {
      out += "          -           -  -                        " + Show(group.dirName) + "\\\n";
    }
    // inFolder runs on across groups of the same folder, unlike f, which restarts. The first file
    // of a continued group thus still gets its comma in the JSON.
    for (int32_t f = 0; f < Count(group.fileCount, kMaxFilesPerGroup); ++f, ++inFolder) {
      const FileEntry& file = group.files[f];
      // In the solid form the record holds the file's size; its bytes are
      // packed together with all the others.
      const bool solid = pkg->solid.present;
      const int64_t size = solid ? file.packedSize : ContentSize(in, file.dataOffset, file.packedSize);
      ++files;
      if (!solid) packed += file.packedSize;
      // One file of unknown size makes the total unknown: the sum is then shown as null or "?" and
      // not as a figure that is too small.
      if (size < 0) unknown = true; else bytes += size;
      const std::string rel = Show(RelativePath(group, file));
      if (json)
        AppendJsonFile(file, rel, size, solid, inFolder > 0, out);
      else
        AppendFileLine(file, rel, size, solid, out);
    }
  }
  // Closes the last folder, which no later group does. Without any group no folder was opened, so
  // nothing may be closed.
  if (json && Count(pkg->groupCount, kMaxGroups) > 0) out += inFolder > 0 ? "\n    ]}" : "]}";
  // The solid form's packed total is the whole stream (files and uninstaller).
  if (pkg->solid.present) packed = static_cast<int64_t>(pkg->solid.packedSize);
  if (json) {
    char totals[160];
    std::snprintf(totals, sizeof totals, "\n  ],\n  \"files\": %" PRId64 ",\n  \"size\": %s,\n  \"packed\": %" PRId64 "%s\n}\n",
                  files, unknown ? "null" : std::to_string(bytes).c_str(), packed,
                  pkg->solid.present ? ",\n  \"form\": \"solid\"" : "");
    std::fputs((out + totals).c_str(), stdout);
    return;
  }
  const int groups = static_cast<int>(Count(pkg->groupCount, kMaxGroups));
  // The two counts differ only when at least one folder spans several groups. Three groups of
  // which two share a folder read as "2 folders in 3 groups"; with no such folder it is just "3
  // groups".
  const std::string where = folders == groups ? std::to_string(groups) + (groups == 1 ? " group" : " groups")
                                              : std::to_string(folders) + (folders == 1 ? " folder" : " folders") +
                                                    " in " + std::to_string(groups) + " groups";
  std::printf("%s %s: %s, %" PRId64 " file%s, %s bytes (%" PRId64 " packed%s)\n", Show(pkg->productName).c_str(),
              Show(pkg->version).c_str(), where.c_str(), files, files == 1 ? "" : "s",
              unknown ? "?" : std::to_string(bytes).c_str(), packed,
              !pkg->solid.present                                   ? ""
              : pkg->solid.features & kSolidFeatureOwnUninstaller ? " in one solid stream; the uninstaller is the setup program's own"
                                                                  : " in one solid stream with the uninstaller");
  std::printf("      size      packed  written (UTC)            path\n%s", out.c_str());
  if (unknown) std::printf("(?: the stream's block headers do not add up; run 'setupkit test')\n");
}

// --- info -------------------------------------------------------------------

// What `info` shows besides the package: counts and checks made once.
struct InfoFacts {
  int64_t files = 0;
  int64_t uninstallerBytes = -1;  // unknown when the block headers do not add up
  RecordCheck record;
};

// Version 3's feature bits by name, each quoted with q, joined by sep.
std::string SolidFeatureNames(const SolidStream& st, const char* q, const char* sep) {
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{kSolidFeatureSharedPictures, "shared pictures"},
                {kSolidFeatureOwnUninstaller, "own uninstaller"},
                {kSolidFeatureCatalogs, "catalogs"}};
  std::string out;
  // Bits without an entry in the table are passed over silently, so a new feature shows up only
  // once it is added there. With shared pictures and catalogs set, a double quote for q and ", "
  // for sep, the result is "shared pictures", "catalogs", ready to stand inside a JSON array.
  for (const auto& n : kNames)
    if (st.features & n.bit) out += (out.empty() ? "" : sep) + std::string(q) + n.name + q;
  return out;
}

void InfoJson(const SetupPackage& p, const InfoFacts& facts) {
  const ShortcutTable& sc = p.shortcuts;
  const int64_t files = facts.files, uninstallerBytes = facts.uninstallerBytes;
  const RecordCheck& record = facts.record;
  // The object is built whole and written in one call. Show is applied before Json, so strings
  // carry the same escapes as in the text form and are then quoted for JSON.
  std::string o = "{\n";
  o += "  \"product\": " + Json(Show(p.productName)) + ",\n";
  o += "  \"version\": " + Json(Show(p.version)) + ",\n";
  o += "  \"publisher\": " + Json(Show(p.publisher)) + ",\n";
  o += "  \"installDir\": " + Json(Show(p.installDir)) + ",\n";
  o += "  \"mainProgram\": " + Json(Show(p.mainProgram)) + ",\n";
  o += "  \"sourceDir\": " + Json(Show(p.sourceDir)) + ",\n";
  o += "  \"pageTextBytes\": [";
  for (int s = 0; s < kPageSlots; ++s) o += (s ? ", " : "") + std::to_string(p.pageTexts[s].size());
  o += "],\n  \"pageImageBytes\": [";
  for (int s = 0; s < kPageSlots; ++s) o += (s ? ", " : "") + std::to_string(p.pageImageSizes[s]);
  o += "],\n  \"groups\": " + std::to_string(Count(p.groupCount, kMaxGroups)) + ",\n  \"files\": " +
       std::to_string(files) + ",\n";
  o += "  \"programGroup\": " + Json(Show(sc.groupName)) + ",\n  \"shortcuts\": [";
  for (int32_t i = 0; i < Count(sc.count, kMaxShortcuts); ++i) {
    const ShortcutEntry& e = sc.entries[i];
    o += std::string(i ? "," : "") + "\n    {\"link\": " + Json(Show(e.linkName)) + ", \"target\": " +
         Json(Show(e.target)) + ", \"icon\": " + Json(Show(e.icon)) + ", \"location\": " +
         Json(e.location == kDesktop ? "desktop" : e.location == kProgramGroup ? "programs" : "none") +
         ", \"locationCode\": " + std::to_string(e.location) + "}";
  }
  // Testing the raw count agrees with the loop above, since Count gives 0 exactly when the number
  // is zero or negative. An empty list therefore closes as [] on the same line.
  o += std::string(sc.count > 0 ? "\n  " : "") + "],\n  \"copyRules\": [";
  for (int32_t i = 0; i < Count(p.copyRuleCount, kMaxCopyRules); ++i) {
    const CopyRule& r = p.copyRules[i];
    o += std::string(i ? "," : "") + "\n    {\"from\": " + Json(Show(r.from)) + ", \"to\": " + Json(Show(r.to)) +
         ", \"variant\": " + Json(Show(r.variant)) + ", \"applied\": " +
         (std::strcmp(r.variant, p.selectedVariant) == 0 ? "true" : "false") + "}";
  }
  o += std::string(p.copyRuleCount > 0 ? "\n  " : "") + "],\n  \"removals\": [";
  for (int32_t i = 0; i < Count(p.removeCount, kMaxRemovePaths); ++i) {
    // A null result means the entry is accepted; otherwise it is the reason for refusing it. A
    // refused entry is still listed, with its reason beside it.
    const char* why = CheckRemovalEntry(p.removePaths[i], IsLeadByte936);
    o += std::string(i ? "," : "") + "\n    {\"path\": " + Json(Show(p.removePaths[i])) + ", \"refused\": " +
         (why ? Json(why) : std::string("null")) + "}";
  }
  // Both branches also close the removals array. In the solid form the uninstaller has no offset
  // or packed size of its own, and uninstallerSize is its unpacked size; in the classic form the
  // same field is the packed size and the unpacked one comes from the block headers.
  if (p.solid.present)
    o += std::string(p.removeCount > 0 ? "\n  " : "") + "],\n  \"uninstaller\": {\"name\": " +
         Json(Show(p.uninstallerName)) + ", \"offset\": null, \"packed\": null, \"size\": " +
         std::to_string(p.uninstallerSize) + ", \"own\": " +
         (p.solid.features & kSolidFeatureOwnUninstaller ? "true" : "false") + "},\n";
  else
    o += std::string(p.removeCount > 0 ? "\n  " : "") + "],\n  \"uninstaller\": {\"name\": " +
         Json(Show(p.uninstallerName)) + ", \"offset\": " + std::to_string(p.uninstallerOffset) + ", \"packed\": " +
         std::to_string(p.uninstallerSize) + ", \"size\": " +
         (uninstallerBytes < 0 ? std::string("null") : std::to_string(uninstallerBytes)) + "},\n";
  const SolidStream& st = p.solid;
  o += std::string("  \"form\": ") + (st.present ? "\"solid\"" : "\"classic\"") + ",\n";
  if (st.present)
    o += "  \"solid\": {\"dictionary\": " + std::to_string(st.dictionary) + ", \"filter\": " +
         (st.filter == kSolidFilterX86 ? "\"x86\"" : st.filter == kSolidFilterCode ? "\"x86-64 code\"" : "\"none\"") +
         ", \"offset\": " + std::to_string(st.offset) +
         ", \"packed\": " + std::to_string(st.packedSize) + ", \"size\": " + std::to_string(st.unpackedSize) +
         ", \"version\": " + std::to_string(st.version) + ", \"features\": [" + SolidFeatureNames(st, "\"", ", ") +
         "], \"catalogs\": " + std::to_string(st.catalogRangeCount) + "},\n";
  o += "  \"integrity\": " + Json(record.bare ? "none" : record.Key()) + "\n}\n";
  std::fputs(o.c_str(), stdout);
}

void InfoText(const SetupPackage& p, const InfoFacts& facts) {
  const ShortcutTable& sc = p.shortcuts;
  const int64_t files = facts.files, uninstallerBytes = facts.uninstallerBytes;
  const RecordCheck& record = facts.record;
  std::printf("product name:   %s\n", Show(p.productName).c_str());
  std::printf("version:        %s\n", Show(p.version).c_str());
  std::printf("publisher:      %s\n", Show(p.publisher).c_str());
  std::printf("install dir:    %s\n", Show(p.installDir).c_str());
  std::printf("main program:   %s\n", Show(p.mainProgram).c_str());
  std::printf("source dir:     %s\n", Show(p.sourceDir).c_str());
  std::printf("page texts:     ");
  for (int s = 0; s < kPageSlots; ++s) std::printf("%s%zu", s ? ", " : "", p.pageTexts[s].size());
  std::printf(" bytes\npage images:    ");
  for (int s = 0; s < kPageSlots; ++s) std::printf("%s%d", s ? ", " : "", static_cast<int>(p.pageImageSizes[s]));
  const int groups = static_cast<int>(Count(p.groupCount, kMaxGroups));
  std::printf(" bytes\nfiles:          %" PRId64 " in %d group%s\n", files, groups, groups == 1 ? "" : "s");
  std::printf("program group:  %s\n", Show(sc.groupName).c_str());
  std::printf("shortcuts:      %d\n", static_cast<int>(Count(sc.count, kMaxShortcuts)));
  for (int32_t i = 0; i < Count(sc.count, kMaxShortcuts); ++i) {
    const ShortcutEntry& e = sc.entries[i];
    // An empty target stands for the uninstaller and an empty icon for the target's own, so both
    // are spelled out here. The JSON form leaves them as empty strings.
    std::printf("  %d  %-9s %s -> %s, icon %s\n", static_cast<int>(i), LocationText(e.location).c_str(),
                Show(e.linkName).c_str(), e.target[0] ? Show(e.target).c_str() : "(the uninstaller)",
                e.icon[0] ? Show(e.icon).c_str() : "(the target)");
  }
  std::printf("copy rules:     %d\n", static_cast<int>(Count(p.copyRuleCount, kMaxCopyRules)));
  for (int32_t i = 0; i < Count(p.copyRuleCount, kMaxCopyRules); ++i) {
    const CopyRule& r = p.copyRules[i];
    std::printf("  %d  %s -> %s", static_cast<int>(i), Show(r.from).c_str(), Show(r.to).c_str());
    if (r.variant[0]) std::printf("  (variant \"%s\": not applied)", Show(r.variant).c_str());
    std::printf("\n");
  }
  std::printf("removal list:   %d\n", static_cast<int>(Count(p.removeCount, kMaxRemovePaths)));
  for (int32_t i = 0; i < Count(p.removeCount, kMaxRemovePaths); ++i) {
    const char* why = CheckRemovalEntry(p.removePaths[i], IsLeadByte936);
    std::printf("  %d  %s%s%s%s\n", static_cast<int>(i), Show(p.removePaths[i]).c_str(), why ? "  (refused: " : "",
                why ? why : "", why ? ")" : "");
  }
  const SolidStream& st = p.solid;
  if (st.present) {
    std::printf("uninstaller:    %s, %d bytes, %s\n", Show(p.uninstallerName).c_str(),
                static_cast<int>(p.uninstallerSize),
                st.features & kSolidFeatureOwnUninstaller ? "the setup program's own" : "in the solid stream");
    std::printf("form:           solid: one LZMA2 stream%s, dictionary %u bytes, %" PRIu64 " bytes packed into %" PRIu64
                " at offset %" PRId64 "\n",
                st.filter == kSolidFilterX86    ? " with the x86 branch filter"
                : st.filter == kSolidFilterCode ? " with the x86-64 operand filter on code ranges"
                                                : "",
                st.dictionary, st.unpackedSize, st.packedSize, st.offset);
    // The catalog count is built in a temporary string that lives until printf has returned, which
    // is why its pointer may be passed here. One catalog gives " (1 message catalog)", three give
    // " (3 message catalogs)".
    if (st.features)
      std::printf("features:       %s%s\n", SolidFeatureNames(st, "", ", ").c_str(),
                  st.features & kSolidFeatureCatalogs
                      ? (" (" + std::to_string(st.catalogRangeCount) + " message catalog" +
                         (st.catalogRangeCount == 1 ? ")" : "s)"))
                            .c_str()
                      : "");
  } else {
    std::printf("uninstaller:    %s, %s bytes, packed into %d at offset %d\n", Show(p.uninstallerName).c_str(),
                uninstallerBytes < 0 ? "?" : std::to_string(uninstallerBytes).c_str(),
                static_cast<int>(p.uninstallerSize), static_cast<int>(p.uninstallerOffset));
    std::printf("form:           classic: every file packed in blocks of its own\n");
  }
  std::printf("integrity:      %s\n", record.Text().c_str());
}

void Info(const std::string& path, bool json, int& status) {
  PackagePtr pkg = Load(path, status);
  if (!pkg) return;
  const SetupPackage& p = *pkg;
  FileInputStream in(path.c_str());
  // The unpacked size of the uninstaller is stored directly in the solid form. In the classic form
  // it has to be added up from the block headers, and -1 stands for headers that do not fit.
  InfoFacts facts{0, p.solid.present ? p.uninstallerSize : ContentSize(in, p.uninstallerOffset, p.uninstallerSize),
                  CheckRecord(path, p, true)};
  for (int32_t g = 0; g < Count(p.groupCount, kMaxGroups); ++g)
    facts.files += Count(p.groups[g].fileCount, kMaxFilesPerGroup);
  // A refused record changes only the exit code. The description is still printed, and its
  // integrity entry tells what is wrong.
  if (facts.record.refused()) status = kExitBadInput;
  if (json)
    InfoJson(p, facts);
  else
    InfoText(p, facts);
}

// --- test -------------------------------------------------------------------

// What `test` found, for its JSON: the same facts its messages tell.
struct TestOutcome {
  // This and the other plain pointers of the struct are set to string literals only, so nothing
  // has to be freed and they stay valid as long as the program runs.
  const char* result = "ok";  // "ok", "damaged", "refused", "not a setup", "failed"
  std::string message;        // what stderr said, without "setupkit: FILE: "
  const char* form = nullptr; // "classic" or "solid" once the package is loaded
  int64_t files = 0, bytes = 0;
  const char* uninstaller = nullptr;  // "in the package", "the setup program's own", ...
  std::string integrity;
  // The first damage: the item, the decoder's reason and its file offset.
  std::string damagedItem, damage;
  int64_t damageOffset = -1;

  void Damaged(const std::string& what, const std::string& why, int64_t offset) {
    // Sets all the damage fields together, so the JSON cannot show an item without its reason. The
    // message leaves out the byte positions that stderr shows; the file offset goes into its own
    // field.
    result = "damaged";
    damagedItem = what;
    damage = why;
    damageOffset = offset;
    message = what + " is damaged: " + why;
  }
};

void PrintTestJson(const std::string& path, const TestOutcome& t, int status) {
  // Absent values become null: an empty string for the owned texts, a null pointer for the
  // literals.
  const auto text = [](const std::string& v) { return v.empty() ? std::string("null") : Json(v); };
  const auto word = [](const char* v) { return v ? Json(v) : std::string("null"); };
  std::string o = "{\n  \"file\": " + Json(path) + ",\n  \"result\": " + Json(t.result) +
                  ",\n  \"exitCode\": " + std::to_string(status) + ",\n  \"message\": " + text(t.message) +
                  ",\n  \"form\": " + word(t.form);
  // `form` is set only after a successful load, so its presence decides whether the counts appear
  // at all. A file the loader refused has none to show.
  if (t.form) {
    o += ",\n  \"files\": " + std::to_string(t.files) + ",\n  \"bytes\": " + std::to_string(t.bytes) +
         ",\n  \"uninstaller\": " + word(t.uninstaller);
  }
  o += ",\n  \"integrity\": " + text(t.integrity) + ",\n  \"damage\": ";
  // The item's name tells whether damage was found. A refusal, for example over the record or the
  // uninstaller, leaves it empty and gives "damage": null beside a result of "refused".
  if (t.damagedItem.empty())
    o += "null";
  else
    o += "{\"item\": " + Json(t.damagedItem) + ", \"reason\": " + Json(t.damage) + ", \"offset\": " +
         std::to_string(t.damageOffset) + "}";
  std::fputs((o + "\n}\n").c_str(), stdout);
}

// The solid stream decoded into nothing, file by file, so that damage is
// named by the file it falls in.
void TestSolid(const std::string& path, const SetupPackage& pkg, const RecordCheck& record, bool quiet,
               bool summary, TestOutcome& out, int& status) {
  ProgressBar bar("testing", quiet);
  int64_t files = 0;
  const SolidVerdict v = CheckSolidStream(
      path, pkg,
      [&](int64_t done, int64_t total) { bar.Set(total > 0 ? static_cast<int32_t>(done * 100 / total) : 100); },
      &files);
  bar.Finish();
  // Taken over before the verdict is tested, so the JSON of a damaged stream has the count as
  // well.
  out.files = files;
  if (!v.ok) {
    // `consumed` counts from the start of the stream, so its offset is added to get a place in the
    // file: a stream at 5000 that stops after 1200 bytes is reported at 6200.
    const int64_t at = pkg.solid.offset + static_cast<int64_t>(v.consumed);
    std::fprintf(stderr, "setupkit: %s: %s is damaged: %s (solid stream byte %" PRIu64 ", file offset %" PRId64 ")\n",
                 path.c_str(), v.what.c_str(), v.reason.c_str(), v.consumed, at);
    out.Damaged(v.what, v.reason, at);
    status = kExitBadInput;
    return;
  }
  out.bytes = static_cast<int64_t>(pkg.solid.unpackedSize);
  out.uninstaller = "in the package";
  // The setup program's own uninstaller: checked against the record where
  // there is a setup program; a bare package cannot have it.
  std::string own;
  // There are three outcomes: the uninstaller is found as recorded, it is refused because an
  // executable does not hold the recorded one, or the file is a bare package, which passes with a
  // remark. IsExecutableFile is asked only after OwnUninstaller has failed, to tell the last two
  // apart.
  if (pkg.solid.features & kSolidFeatureOwnUninstaller) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (OwnUninstaller(path, pkg, bytes, why)) {
      own = "; the uninstaller: the setup program's own, as recorded";
      out.uninstaller = "the setup program's own";
    } else if (IsExecutableFile(path.c_str())) {
      std::fprintf(stderr, "setupkit: %s: refused: %s\n", path.c_str(), why.c_str());
      out.result = "refused";
      out.message = "refused: " + why;
      out.uninstaller = "not the one recorded";
      status = kExitBadInput;
      return;
    } else {
      own = "; the uninstaller: the setup program's own, not in a bare package";
      out.uninstaller = "not in a bare package";
    }
  }
  if (summary)
    std::printf("%s: ok: 10 page streams, %" PRId64 " files%s in one solid stream, %" PRIu64
                " bytes unpacked%s; integrity record: %s\n",
                path.c_str(), files, own.empty() ? " and the uninstaller" : "", pkg.solid.unpackedSize, own.c_str(),
                record.Text().c_str());
  status = kExitOk;
}

// quiet: no progress; summary: the closing line on stdout.
void TestPackage(const std::string& path, bool quiet, bool summary, TestOutcome& out, int& status) {
  PackagePtr pkg = Load(path, status, nullptr, &out.message);  // the loader has unpacked the ten page streams already
  if (!pkg) {
    // The result word is derived from the exit code that Load chose, so a new exit code there
    // reads as "failed" until it is given a word here.
    out.result = status == kExitNotSetup ? "not a setup" : status == kExitBadInput ? "refused" : "failed";
    return;
  }
  out.form = pkg->solid.present ? "solid" : "classic";
  const RecordCheck record = CheckRecord(path, *pkg, quiet);
  // Filled in before the refusal is tested, so that the JSON of a refused package also names the
  // state of its record.
  out.integrity = record.bare ? "none" : record.Key();
  if (record.refused()) {
    out.result = "refused";
    out.message = "refused: " + record.Text();
    status = kExitBadInput;
    return;
  }
  if (pkg->solid.present) {
    TestSolid(path, *pkg, record, quiet, summary, out, status);
    return;
  }
  FileInputStream in(path.c_str());
  std::unique_ptr<BlockDecoder> decoder(new BlockDecoder);
  int64_t files = 0, total = 0, done = 0, bytes = 0;
  // Only the packed sizes of the files are added up, not the uninstaller's. The bar therefore
  // stands at 100 while the uninstaller is still being tested. With 300 of 1200 packed bytes done
  // it shows 25.
  for (int32_t g = 0; g < Count(pkg->groupCount, kMaxGroups); ++g)
    for (int32_t f = 0; f < Count(pkg->groups[g].fileCount, kMaxFilesPerGroup); ++f)
      total += pkg->groups[g].files[f].packedSize;
  ProgressBar bar("testing", quiet);

  // Each stream into nothing; the first damage ends the test.
  auto check = [&](const std::string& what, int32_t offset, int32_t size) {
    NullOutputStream sink;
    in.Seek(offset);
    decoder->UnpackToFile(in, sink, size > 0 ? static_cast<uint32_t>(size) : 0u);
    // Counted before the status is examined, so after damage the total includes what the broken
    // stream produced up to that point.
    bytes += sink.Written();
    out.bytes = bytes;
    // Both sides are needed: a failed read may leave the decoder without an error of its own. In
    // that case the reason below is given as kReadFailed.
    if (decoder->status() == DecodeStatus::kOk && !in.Failed()) return true;
    // The bar is ended first so that the message does not land on its line. Since false makes the
    // caller return at once, the Finish at the end of the function is not reached after damage.
    bar.Finish();
    const char* why = DecodeStatusText(decoder->status() == DecodeStatus::kOk ? DecodeStatus::kReadFailed
                                                                               : decoder->status());
    const int64_t at = static_cast<int64_t>(offset) + decoder->errorOffset();
    std::fprintf(stderr, "setupkit: %s: %s is damaged: %s (block at stream byte %u, file offset %" PRId64 ")\n",
                 path.c_str(), what.c_str(), why, decoder->errorOffset(), at);
    out.Damaged(what, why, at);
    status = kExitBadInput;
    return false;
  };
  for (int32_t g = 0; g < Count(pkg->groupCount, kMaxGroups); ++g) {
    const FileGroup& group = pkg->groups[g];
    for (int32_t f = 0; f < Count(group.fileCount, kMaxFilesPerGroup); ++f) {
      const FileEntry& file = group.files[f];
      if (!check("file '" + Show(RelativePath(group, file)) + "'", file.dataOffset, file.packedSize)) return;
      // Raised only after the file has passed, so after damage it holds the number of files before
      // the damaged one.
      out.files = ++files;
      done += file.packedSize;
      bar.Set(total > 0 ? static_cast<int32_t>(done * 100 / total) : 100);
    }
  }
  if (!check("the uninstaller", pkg->uninstallerOffset, pkg->uninstallerSize)) return;
  bar.Finish();
  out.uninstaller = "in the package";
  if (summary)
    std::printf("%s: ok: 10 page streams, %" PRId64 " files and the uninstaller, %" PRId64
                " bytes unpacked; integrity record: %s\n",
                path.c_str(), files, bytes, record.Text().c_str());
  status = kExitOk;
}

// With json the messages on stderr stay; the JSON on stdout replaces the
// closing line, for whatever the outcome.
void Test(const std::string& path, bool quiet, bool json, int& status) {
  TestOutcome outcome;
  // The summary is dropped for JSON because both go to stdout, and a closing line would spoil the
  // document. Progress depends on quiet alone and still shows with --json.
  TestPackage(path, quiet, !quiet && !json, outcome, status);
  if (json) PrintTestJson(path, outcome, status);
}

// --- extract ----------------------------------------------------------------

void Extract(const ExtractOptions& o, int& status) {
  // With a second thread the record is checked while the package loads;
  // its result counts only for a package the loader accepted, and still
  // before anything is written.
  RecordCheck record;
  PackagePtr pkg;
  if (ExtractThreads(o) > 1) {
    // The lambda writes `record` from the second thread without a lock. That works because Load
    // joins the thread before it returns and nothing here touches the variable until then. If Load
    // refuses the package, the function ends without reading it.
    pkg = Load(o.file, status, [&] { record = CheckRecordOnly(o.file, -1, o.quiet); });
    if (!pkg) return;
    // Must run before the record is reported or tested: the check was made without knowing where
    // the package ends, and only the loaded package can tell.
    SettlePackageEnd(record.check, PackageEnd(*pkg));
    ReportRefusedRecord(o.file, record);
  } else {
    pkg = Load(o.file, status);
    if (!pkg) return;
    record = CheckRecord(o.file, *pkg, o.quiet);
  }
  if (record.refused()) {
    std::fprintf(stderr, "setupkit: nothing was extracted\n");
    status = kExitBadInput;
    return;
  }
  // A solid stream is only known sound once decoded whole, and damage may lie
  // in its last bytes: without a record that vouches for the package's bytes
  // it is decoded into nothing first, so that damage refuses it before
  // anything is written.
  if (pkg->solid.present && record.check.status != IntegrityStatus::kIntact) {
    // The threads are those asked for with -j, or SolidThreads() without that option. No progress
    // callback is passed, so this pass shows no bar.
    const SolidVerdict v = CheckSolidStream(o.file, *pkg, nullptr, nullptr, o.jobs > 0 ? o.jobs : SolidThreads());
    if (!v.ok) {
      std::fprintf(stderr, "setupkit: %s: refused: %s is damaged: %s\nsetupkit: nothing was extracted\n",
                   o.file.c_str(), v.what.c_str(), v.reason.c_str());
      status = kExitBadInput;
      return;
    }
  }
  // The names an installation is refused for refuse the extraction too,
  // before the folder is made.
  NameProblem problem;
  // Comes after the checks of the contents and before RunExtract, so a package with several
  // problems is refused for its record or its damage first.
  if (FindNameProblem(*pkg, IsLeadByte936, &problem)) {
    std::fprintf(stderr, "setupkit: %s: refused: %s\nsetupkit: nothing was extracted\n", Show(problem.subject).c_str(),
                 problem.reason);
    status = kExitBadInput;
    return;
  }
  // The setup program's own uninstaller, when it is asked for: it must be
  // had, and be the one recorded, before anything is written.
  if ((pkg->solid.features & kSolidFeatureOwnUninstaller) && (o.uninstaller || o.asInstall)) {
    // The options are copied because the caller's are const, and the copy carries the
    // uninstaller's bytes to RunExtract. When neither option asks for the uninstaller, this block
    // is skipped and a missing one does not stop the extraction.
    ExtractOptions with = o;
    std::string why;
    if (!OwnUninstaller(o.file, *pkg, with.ownUninstaller, why)) {
      std::fprintf(stderr, "setupkit: %s: refused: %s\nsetupkit: nothing was extracted\n", o.file.c_str(),
                   why.c_str());
      status = kExitBadInput;
      return;
    }
    status = RunExtract(with, *pkg);
    return;
  }
  status = RunExtract(o, *pkg);
}

}  // namespace

void AddInspectCommands(CLI::App& app, int& status) {
  // CLI11 stores references to these members and fills them during parsing, after this function
  // has returned. Each callback therefore holds a shared_ptr by value, which keeps its options
  // alive as long as the command exists.
  struct Shared {
    std::string file;
    bool json = false;
    bool quiet = false;
  };
  auto list = std::make_shared<Shared>();
  auto* cmd = app.add_subcommand("list", "List the groups and files of a setup executable (sizes, times)");
  cmd->add_option("file", list->file, "Setup executable or package file")->required();
  cmd->add_flag("--json", list->json, "Print JSON");
  // `status` is captured by reference and written when the callback runs, so the caller's variable
  // has to outlive the parsing.
  cmd->callback([list, &status] { List(list->file, list->json, status); });

  auto info = std::make_shared<Shared>();
  cmd = app.add_subcommand("info", "Show the header strings, shortcuts, copy rules, removal list and uninstaller");
  cmd->add_option("file", info->file, "Setup executable or package file")->required();
  cmd->add_flag("--json", info->json, "Print JSON");
  cmd->callback([info, &status] { Info(info->file, info->json, status); });

  auto test = std::make_shared<Shared>();
  cmd = app.add_subcommand("test", "Unpack every stream without writing anything; report the first damage");
  cmd->add_option("file", test->file, "Setup executable or package file")->required();
  cmd->add_flag("-q,--quiet", test->quiet, "No progress, no summary");
  cmd->add_flag("--json", test->json, "Print the outcome as JSON (whatever it is)");
  cmd->callback([test, &status] { Test(test->file, test->quiet, test->json, status); });

  auto extract = std::make_shared<ExtractOptions>();
  cmd = app.add_subcommand("extract",
                           "Write the files with their times into a folder; never writes outside it");
  cmd->add_option("file", extract->file, "Setup executable or package file")->required();
  cmd->add_option("-d,--dir", extract->dir, "Output folder (created when missing)")->required();
  cmd->add_flag("--uninstaller", extract->uninstaller, "Also write the uninstaller with its trailer");
  cmd->add_flag("--as-install", extract->asInstall,
                "Do what an installation does: also apply the copy rules and the removal list, and write the "
                "uninstaller; shortcuts are listed, not written");
  cmd->add_flag("-q,--quiet", extract->quiet, "No progress, no summary");
  // Values outside 1 to 64 are turned down while parsing, so Extract is not run for them. A
  // positive number in `jobs` is what Extract takes as the user's own choice.
  cmd->add_option("-j,--jobs", extract->jobs,
                  "Threads that unpack files (default: 2 when there are 2 cores; a solid stream's segments: the "
                  "processors, at most 8)")
      ->check(CLI::Range(1, 64));
  cmd->callback([extract, &status] { Extract(*extract, status); });
}

}  // namespace setupkit::cli
