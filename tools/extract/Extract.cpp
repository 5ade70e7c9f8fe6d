// The files are written by the extractor itself, not by the installation
// engine: the engine builds paths in the setup program's 255-byte buffers,
// and a folder on Linux has no such limit. Only --as-install applies it, as
// the installation would. Names are checked once, for the whole package,
// before anything is written: a name that may not be written, a file and a
// folder of the same name, or (with --as-install) a path the setup program
// could not build is the package's fault and is refused (exit 3).
#include "tools/extract/Extract.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/Paths.h"
#include "engine/Times.h"
#include "engine/posix/PosixPlatform.h"
#include "package/BlockDecoder.h"
#include "package/Format.h"
#include "package/Stream.h"
#include "tools/Commands.h"
#include "tools/extract/Display.h"
#include "tools/extract/ParallelUnpack.h"
#include "tools/extract/SpreadThread.h"

namespace setupkit::cli {

namespace {

int32_t Count(int32_t n, int32_t cap) { return n <= 0 ? 0 : (n < cap ? n : cap); }

// Platform messages are UTF-8 already (names under the folder); only
// control characters are escaped.
std::string Printable(const char* utf8) {
  std::string out;
  for (const char* p = utf8; *p; ++p) {
    const uint8_t b = static_cast<uint8_t>(*p);
    if (b < 0x20 || b == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += *p;
    }
  }
  return out;
}

// Splits a package path at its separators (both, as Windows takes them),
// keeping double-byte characters whole; empty and "." parts are dropped as
// the system drops them.
std::vector<std::string> Components(const char* path) {
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0;; ++i) {
    const uint8_t b = static_cast<uint8_t>(path[i]);
    if (b && IsLeadByte936(b) && path[i + 1]) {
      part += path[i];
      part += path[++i];
      continue;
    }
    if (b == 0 || IsSeparator(static_cast<char>(b))) {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
      if (b == 0) return parts;
      continue;
    }
    part += static_cast<char>(b);
  }
}

bool HasSeparator(const char* name) {
  for (size_t i = 0; name[i]; ++i) {
    const uint8_t b = static_cast<uint8_t>(name[i]);
    if (IsLeadByte936(b) && name[i + 1]) {
      ++i;
      continue;
    }
    if (IsSeparator(static_cast<char>(b))) return true;
  }
  return false;
}

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? sep : "") + parts[i];
  return s;
}

// One file of the package and where it goes.
struct PlannedFile {
  int32_t group = 0, index = 0;
  std::string path936;  // installDir + "\" + components, for the platform
  std::string shown;    // DIR/... in UTF-8, for messages
  bool skip = false;    // refused or its folder failed: not written
  bool large = false;   // unpacked after the shares, its blocks split among the threads
  int64_t packed = 0;
};

// Counts that add up: every failure is refused, damaged or other.
struct Tally {
  int64_t written = 0, refused = 0, damaged = 0, other = 0, warnings = 0;
  int64_t failures() const { return refused + damaged + other; }
};

class Reporter {
 public:
  Reporter(bool quiet, int64_t total) : bar_("extracting", quiet), total_(total) {}
  void Refused(const std::string& where, const std::string& why) { Say(where, "refused: " + why, &tally_.refused); }
  void Damaged(const std::string& where, const std::string& why) { Say(where, why, &tally_.damaged); }
  void Failed(const std::string& where, const std::string& why) { Say(where, why, &tally_.other); }
  void Warning(const std::string& where, const std::string& why) {
    Say(where, "warning: " + why, &tally_.warnings);
  }
  void Written() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++tally_.written;
  }
  void Progress(int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ += bytes;
    bar_.Set(total_ > 0 ? static_cast<int32_t>(done_ * 100 / total_) : 100);
  }
  void Finish() { bar_.Finish(); }
  const Tally& tally() const { return tally_; }

 private:
  void Say(const std::string& where, const std::string& what, int64_t* counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    bar_.Finish();
    std::fprintf(stderr, "setupkit: %s: %s\n", where.c_str(), what.c_str());
    ++*counter;
  }
  std::mutex mutex_;
  ProgressBar bar_;
  int64_t total_;
  int64_t done_ = 0;
  Tally tally_;
};

class Extraction {
 public:
  Extraction(const ExtractOptions& o, const SetupPackage& pkg) : o_(o), pkg_(pkg) {}

  int Run();

 private:
  std::string Under(const std::vector<std::string>& utf8Parts) const {
    return utf8Parts.empty() ? o_.dir : o_.dir + "/" + Join(utf8Parts, "/");
  }
  void Plan(PosixPlatform& platform);
  bool MakeFolders(PosixPlatform& platform, const std::vector<std::string>& parts936, const std::string& shown);
  void WriteShare(size_t first, size_t end);
  void WriteLarge(int threads);
  // Writes one file, unpacked by `decoder` from `in`, or by `parallel` when
  // given.
  void WriteFile(FileInputStream* in, BlockDecoder* decoder, ParallelUnpacker* parallel, PosixPlatform& platform,
                 const PlannedFile& f);
  void CheckTimes(const PlannedFile& f);
  // 0, or -1 when the output folder cannot be used.
  int AfterFiles();

  const ExtractOptions& o_;
  const SetupPackage& pkg_;
  std::unique_ptr<Reporter> reporter_;
  std::vector<PlannedFile> files_;
  std::vector<PosixPlatform::Shortcut> shortcuts_;
};

// Decides, for every file, its place under the folder or why it has none,
// and makes the groups' folders.
void Extraction::Plan(PosixPlatform& platform) {
  const std::string base = pkg_.installDir;
  std::map<std::string, size_t> filePaths;  // UTF-8 relative path -> index in files_
  std::set<std::string> folderPaths;        // every folder the package makes, with its parents
  struct Group {
    bool ok = false;
    std::vector<std::string> parts936, partsUtf8;
  };
  std::vector<Group> groups(static_cast<size_t>(Count(pkg_.groupCount, kMaxGroups)));
  for (size_t g = 0; g < groups.size(); ++g) {
    const FileGroup& group = pkg_.groups[g];
    Group& out = groups[g];
    const std::string shown = "folder '" + Show(group.dirName) + "'";
    if (const char* why = CheckRelativePath(group.dirName, PathRules::kPortableName, IsLeadByte936)) {
      reporter_->Refused(shown, why);
      continue;
    }
    out.parts936 = Components(group.dirName);
    bool converted = true;
    for (const std::string& part : out.parts936) {
      std::string utf8;
      if (!platform.ToUtf8(part.data(), part.size(), utf8)) converted = false;
      out.partsUtf8.push_back(utf8);
    }
    if (!converted) {
      reporter_->Refused(shown, "a name that is not code page 936 text");
      continue;
    }
    out.ok = true;
    std::string prefix;
    for (const std::string& part : out.partsUtf8) {
      prefix += (prefix.empty() ? "" : "/") + part;
      folderPaths.insert(prefix);
    }
  }

  for (size_t g = 0; g < groups.size(); ++g) {
    const FileGroup& group = pkg_.groups[g];
    const Group& gr = groups[g];
    for (int32_t i = 0; i < Count(group.fileCount, kMaxFilesPerGroup); ++i) {
      const FileEntry& file = group.files[i];
      PlannedFile f;
      f.group = static_cast<int32_t>(g);
      f.index = i;
      f.packed = file.packedSize > 0 ? file.packedSize : 0;
      const std::string rel936 = group.dirName[0] ? std::string(group.dirName) + "\\" + file.name : file.name;
      const std::string shownName = "file '" + Show(rel936) + "'";
      std::string nameUtf8;
      f.skip = true;
      if (!gr.ok) {
        reporter_->Refused(shownName, "its folder is refused");
      } else if (!file.name[0]) {
        reporter_->Refused(shownName, "empty file name");
      } else if (const char* why = CheckRelativePath(file.name, PathRules::kPortableName, IsLeadByte936)) {
        reporter_->Refused(shownName, why);
      } else if (HasSeparator(file.name)) {
        reporter_->Refused(shownName, "the name of a file holds a folder separator ('\\' or '/')");
      } else if (!platform.ToUtf8(file.name, std::strlen(file.name), nameUtf8)) {
        reporter_->Refused(shownName, "a name that is not code page 936 text");
      } else {
        f.skip = false;
      }
      std::vector<std::string> partsUtf8 = gr.partsUtf8;
      partsUtf8.push_back(nameUtf8);
      f.shown = f.skip ? shownName : Under(partsUtf8);
      if (!f.skip) {
        const std::string rel = Join(partsUtf8, "/");
        f.path936 = base;
        for (const std::string& part : gr.parts936) f.path936 += "\\" + part;
        f.path936 += "\\" + std::string(file.name);
        if (o_.asInstall) {
          // The setup program joins the installation directory, the group's
          // folder and the name in a 255-byte buffer.
          const size_t installed = std::strlen(pkg_.installDir) + 1 + (group.dirName[0] ? std::strlen(group.dirName) + 1 : 0) +
                                   std::strlen(file.name);
          if (installed > kPathCapacity - 1) {
            reporter_->Refused(f.shown, "its installed path would be " + std::to_string(installed) +
                                            " bytes; the setup program's paths hold at most " +
                                            std::to_string(kPathCapacity - 1));
            f.skip = true;
          }
        }
        if (!f.skip && folderPaths.count(rel)) {
          reporter_->Refused(f.shown, "the package also makes a folder of this name");
          f.skip = true;
        }
        if (!f.skip) {
          auto [it, fresh] = filePaths.emplace(rel, files_.size());
          if (!fresh) {
            // The later file wins, as in an installation; the earlier one is
            // not written (two threads must not write one file).
            files_[it->second].skip = true;
            reporter_->Warning(f.shown, "the package holds two files of this path; the later one is written");
            it->second = files_.size();
          }
        }
      }
      files_.push_back(std::move(f));
    }
  }

  // The folders, every group's (empty groups too), before any file.
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!groups[g].ok || groups[g].parts936.empty()) continue;
    if (!MakeFolders(platform, groups[g].parts936, Under(groups[g].partsUtf8))) {
      for (PlannedFile& f : files_)
        if (f.group == static_cast<int32_t>(g)) f.skip = true;
    }
  }
}

bool Extraction::MakeFolders(PosixPlatform& platform, const std::vector<std::string>& parts936,
                             const std::string& shown) {
  std::string path = pkg_.installDir;
  for (const std::string& part : parts936) {
    path += "\\" + part;
    const int32_t refusedBefore = platform.refusedCount();
    if (!platform.CreateDir(path.c_str())) {
      const std::string why = Printable(platform.LastFailure());
      if (platform.refusedCount() > refusedBefore)
        reporter_->Refused(shown, why.compare(0, 9, "refused: ") == 0 ? why.substr(9) : why);
      else
        reporter_->Failed(shown, "cannot be made: " + why);
      return false;
    }
  }
  return true;
}

void Extraction::CheckTimes(const PlannedFile& f) {
  const FileEntry& file = pkg_.groups[f.group].files[f.index];
  struct stat st;
  if (::lstat(f.shown.c_str(), &st) != 0) return;
  const struct {
    const char* what;
    const StoredTime& stored;
    const timespec& got;
  } times[] = {{"write", file.written, st.st_mtim}, {"access", file.accessed, st.st_atim}};
  for (const auto& t : times) {
    char text[48];
    FormatStoredTime(t.stored, text);
    int64_t s = 0;
    int32_t ns = 0;
    if (!StoredTimeToUnix(t.stored, &s, &ns)) {
      reporter_->Warning(f.shown, std::string("its stored ") + t.what + " time is invalid (" + text +
                                      "); the file keeps the time of its extraction");
    } else if (t.got.tv_sec != s || t.got.tv_nsec / 1000000 != ns / 1000000) {
      reporter_->Warning(f.shown, std::string("its stored ") + t.what + " time " + text +
                                      " is outside what the output's file system can hold; it got another one");
    }
  }
}

void Extraction::WriteFile(FileInputStream* in, BlockDecoder* decoder, ParallelUnpacker* parallel,
                           PosixPlatform& platform, const PlannedFile& f) {
  const FileEntry& file = pkg_.groups[f.group].files[f.index];
  const int32_t refusedBefore = platform.refusedCount();
  OutputFile* out = platform.CreateOutputFile(f.path936.c_str());
  if (!out) {
    const std::string why = Printable(platform.LastFailure());
    if (platform.refusedCount() > refusedBefore)
      reporter_->Refused(f.shown, why.compare(0, 9, "refused: ") == 0 ? why.substr(9) : why);
    else
      reporter_->Failed(f.shown, "cannot be written: " + why);
    reporter_->Progress(f.packed);
    return;
  }
  DecodeStatus status;
  if (parallel) {
    status = parallel->Unpack(*out, file.dataOffset, file.packedSize);
  } else {
    in->Seek(file.dataOffset);
    decoder->UnpackToFile(*in, *out, file.packedSize > 0 ? static_cast<uint32_t>(file.packedSize) : 0u);
    status = in->Failed() && decoder->status() == DecodeStatus::kOk ? DecodeStatus::kReadFailed : decoder->status();
  }
  reporter_->Progress(f.packed);
  const bool closed = out->Close();
  if (status == DecodeStatus::kWriteFailed || (status == DecodeStatus::kOk && !closed)) {
    reporter_->Failed(f.shown, "could not be written in full: " + Printable(platform.LastFailure()));
    return;
  }
  if (status != DecodeStatus::kOk) {
    reporter_->Damaged(f.shown, DecodeStatusText(status));
    return;
  }
  if (!platform.SetFileTimes(f.path936.c_str(), file.created, file.accessed, file.written)) {
    reporter_->Failed(f.shown, "times not set: " + Printable(platform.LastFailure()));
    return;
  }
  CheckTimes(f);
  reporter_->Written();
}

void Extraction::WriteShare(size_t first, size_t end) {
  FileInputStream in(o_.file.c_str());
  std::unique_ptr<BlockDecoder> decoder(new BlockDecoder);
  PosixPlatform platform(pkg_.installDir, o_.dir.c_str());
  if (!platform.Open() || !in.IsOpen()) {
    for (size_t k = first; k < end; ++k)
      if (!files_[k].skip) reporter_->Failed(files_[k].shown, "not written: the package or the folder cannot be opened");
    return;
  }
  for (size_t k = first; k < end; ++k)
    if (!files_[k].skip && !files_[k].large) WriteFile(&in, decoder.get(), nullptr, platform, files_[k]);
}

void Extraction::WriteLarge(int threads) {
  ParallelUnpacker unpacker(o_.file, threads);
  PosixPlatform platform(pkg_.installDir, o_.dir.c_str());
  const bool open = platform.Open();
  for (const PlannedFile& f : files_) {
    if (f.skip || !f.large) continue;
    if (open)
      WriteFile(nullptr, nullptr, &unpacker, platform, f);
    else
      reporter_->Failed(f.shown, "not written: the package or the folder cannot be opened");
  }
}

// The steps after the files, through the engine as an installation runs
// them. Its messages name paths below the installation directory; they are
// shown below the output folder.
int Extraction::AfterFiles() {
  struct Context {
    Reporter* reporter;
    std::string installDir;  // as shown
    std::string dir;
  } ctx{reporter_.get(), Show(pkg_.installDir), o_.dir};
  PosixPlatform platform(pkg_.installDir, o_.dir.c_str());
  if (!platform.Open()) return -1;
  InstallOptions options;
  options.portableNames = true;
  options.firstFile = options.endFile = 0;
  options.shortcuts = true;  // recorded only: their paths go into the trailer
  options.copyRules = options.removals = o_.asInstall;
  options.uninstaller = o_.uninstaller || o_.asInstall;
  InstallReport report;
  report.listenerContext = &ctx;
  report.listener = [](void* c, const InstallFailure& f) {
    Context& self = *static_cast<Context*>(c);
    std::string where = Show(f.path);
    const size_t at = where.find(self.installDir);
    if (at != std::string::npos && !self.installDir.empty()) {
      size_t end = at + self.installDir.size();
      std::string rest = where.substr(end);
      for (char& ch : rest)
        if (ch == '\\') ch = '/';
      where = where.substr(0, at) + self.dir + rest;
    }
    const std::string what = Printable(f.what);
    switch (f.kind) {
      case FailureKind::kRefused:
        // The message says "refused: ..." already; it is shown once.
        self.reporter->Refused(where, what.compare(0, 9, "refused: ") == 0 ? what.substr(9) : what);
        break;
      case FailureKind::kDamaged:
        self.reporter->Damaged(where, what);
        break;
      default:
        self.reporter->Failed(where, what);
        break;
    }
  };
  FileInputStream in(o_.file.c_str());
  InstallRequest request;
  request.package = &pkg_;
  request.stream = &in;
  request.options = options;
  RunInstall(request, platform, &report);
  shortcuts_ = platform.shortcuts();
  return 0;
}

// The exit code of an extraction, by the kind of failure that decides it
// (a refusal over damage over the rest): what the package is to blame for
// is bad input, the rest a failure on this system.
int ExitFor(const Tally& tally) {
  const FailureKind worst = tally.refused > 0   ? FailureKind::kRefused
                            : tally.damaged > 0 ? FailureKind::kDamaged
                            : tally.other > 0   ? FailureKind::kSystem
                                                : FailureKind::kNone;
  static const struct {
    FailureKind kind;
    int code;
  } kExits[] = {
      {FailureKind::kNone, kExitOk},
      {FailureKind::kRefused, kExitBadInput},
      {FailureKind::kDamaged, kExitBadInput},
      {FailureKind::kSystem, kExitFailure},
  };
  for (const auto& e : kExits)
    if (e.kind == worst) return e.code;
  return kExitFailure;
}

int Extraction::Run() {
  int64_t total = 0;
  for (int32_t g = 0; g < Count(pkg_.groupCount, kMaxGroups); ++g)
    for (int32_t f = 0; f < Count(pkg_.groups[g].fileCount, kMaxFilesPerGroup); ++f)
      total += pkg_.groups[g].files[f].packedSize > 0 ? pkg_.groups[g].files[f].packedSize : 0;
  reporter_ = std::make_unique<Reporter>(o_.quiet, total);
  {
    PosixPlatform platform(pkg_.installDir, o_.dir.c_str());
    if (!platform.Open()) {
      std::fprintf(stderr, "setupkit: cannot use '%s': %s\n", o_.dir.c_str(), Printable(platform.LastFailure()).c_str());
      return kExitFailure;
    }
    Plan(platform);
  }

  // The files are shared out among threads in runs of table order, of about
  // equal packed size; each thread has its own stream, decoder and folder.
  const size_t asked = static_cast<size_t>(ExtractThreads(o_));
  size_t jobs = asked;
  if (jobs > files_.size()) jobs = files_.empty() ? 1 : files_.size();
  // A file that would make one share much longer than the others (one
  // large file, above all) is unpacked after the shares, its blocks split
  // among the threads.
  int64_t shared = total;
  bool anyLarge = false;
  if (asked > 1) {
    const int64_t largeFile = std::max<int64_t>(4 * int64_t{kMaxBlockSize}, total / static_cast<int64_t>(2 * asked));
    for (PlannedFile& f : files_) {
      if (f.skip || f.packed < largeFile) continue;
      f.large = anyLarge = true;
      shared -= f.packed;
    }
  }
  std::vector<std::unique_ptr<SpreadThread>> threads;
  size_t first = 0;
  int64_t acc = 0;
  for (size_t j = 0; j < jobs; ++j) {
    size_t end = first;
    const int64_t goal = shared * static_cast<int64_t>(j + 1) / static_cast<int64_t>(jobs);
    while (end < files_.size() && (acc < goal || end == first || j == jobs - 1)) {
      acc += files_[end].large ? 0 : files_[end].packed;
      ++end;
    }
    if (j + 1 == jobs)
      WriteShare(first, end);
    else
      threads.push_back(std::make_unique<SpreadThread>([this, first, end] { WriteShare(first, end); }));
    first = end;
  }
  for (auto& t : threads) t->Join();
  if (anyLarge) WriteLarge(static_cast<int>(asked));

  const int after = AfterFiles();
  reporter_->Finish();
  if (after < 0) {
    std::fprintf(stderr, "setupkit: cannot use '%s'\n", o_.dir.c_str());
    return kExitFailure;
  }
  const Tally tally = reporter_->tally();
  if (!o_.quiet) {
    if (o_.asInstall) {
      for (const PosixPlatform::Shortcut& s : shortcuts_)
        std::printf("shortcut %s -> %s (in %s, icon %s)\n", Show(s.link).c_str(), Show(s.target).c_str(),
                    Show(s.workingDirectory).c_str(), Show(s.icon).c_str());
    }
    std::printf("%" PRId64 " file%s extracted into %s%s\n", tally.written, tally.written == 1 ? "" : "s",
                o_.dir.c_str(), o_.uninstaller || o_.asInstall ? ", with the uninstaller" : "");
  }
  const int64_t failures = tally.failures();
  if (failures == 0) return kExitOk;
  std::fprintf(stderr, "setupkit: %" PRId64 " failure%s (%" PRId64 " refused, %" PRId64 " damaged, %" PRId64
                       " other)\n",
               failures, failures == 1 ? "" : "s", tally.refused, tally.damaged, tally.other);
  return ExitFor(tally);
}

}  // namespace

int ExtractThreads(const ExtractOptions& o) {
  if (o.jobs > 0) return o.jobs;
  return std::thread::hardware_concurrency() > 1 ? 2 : 1;
}

int RunExtract(const ExtractOptions& o, SetupPackage& pkg) {
  Extraction extraction(o, pkg);
  return extraction.Run();
}

}  // namespace setupkit::cli
