// setupkit extract: the run. The plan (ExtractPlan) says what goes where,
// the schedule (ExtractSchedule) spreads the files over the threads, the
// report (ExtractReport) tells and counts; here the files are written, and
// the steps after them go through the installation engine.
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
#include "engine/posix/PosixPlatform.h"
#include "package/BlockDecoder.h"
#include "engine/PackageFile.h"
#include "package/Format.h"
#include "package/OwnUninstaller.h"
#include "package/PeImage.h"
#include "package/Solid.h"
#include "package/Stream.h"
#include "res/role.h"
#include "package/Writer.h"
#include "rules/Times.h"
#include "tools/Commands.h"
#include "tools/extract/Display.h"
#include "tools/extract/ExtractPlan.h"
#include "tools/extract/ExtractReport.h"
#include "tools/extract/ExtractSchedule.h"
#include "tools/extract/ParallelUnpack.h"
#include "tools/extract/SolidUnpack.h"
#include "tools/extract/SpreadThread.h"

namespace setupkit::cli {

namespace {

class Extraction {
 public:
  Extraction(const ExtractOptions& o, SetupPackage& pkg) : o_(o), pkg_(pkg) {}

  int Run();

 private:
  int64_t PackedTotal() const;
  void WriteShares(const Schedule& schedule);
  void WriteShare(size_t first, size_t end);
  void WriteLarge(int threads);
  // The solid form: the files in package order from the one stream; the
  // uninstaller kept for the steps after the files when they need it.
  void WriteSolid();
  bool WriteSolidFile(SolidSource& reader, PosixPlatform& platform, const PlannedFile& f, uint8_t* buf,
                      size_t bufSize);
  // Writes one file, unpacked by `decoder` from `in`, or by `parallel` when
  // given.
  void WriteFile(FileInputStream* in, BlockDecoder* decoder, ParallelUnpacker* parallel, PosixPlatform& platform,
                 const PlannedFile& f);
  // The file's output, or null once its failure is reported and its share
  // of the progress counted.
  OutputFile* CreateOutput(PosixPlatform& platform, const PlannedFile& f);
  // A written file's stored times, checked; then it counts as written.
  void SetTimes(PosixPlatform& platform, const PlannedFile& f);
  void CheckTimes(const PlannedFile& f);
  // 0, or -1 when the output folder cannot be used.
  int AfterFiles();
  int Finish(int after);

  const ExtractOptions& o_;
  SetupPackage& pkg_;
  Bytes solidUninstaller_;
  bool solidUninstallerOk_ = false;
  std::unique_ptr<Reporter> reporter_;
  std::vector<PlannedFile> files_;
  std::vector<PosixPlatform::Shortcut> shortcuts_;
};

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

OutputFile* Extraction::CreateOutput(PosixPlatform& platform, const PlannedFile& f) {
  const int32_t refusedBefore = platform.refusedCount();
  OutputFile* out = platform.CreateOutputFile(f.path936.c_str());
  if (!out) {
    reporter_->PlatformFailure(f.shown, Printable(platform.LastFailure()), platform.refusedCount() > refusedBefore,
                               "cannot be written: ");
    reporter_->Progress(f.packed);
  }
  return out;
}

void Extraction::SetTimes(PosixPlatform& platform, const PlannedFile& f) {
  const FileEntry& file = pkg_.groups[f.group].files[f.index];
  if (!platform.SetFileTimes(f.path936.c_str(), file.created, file.accessed, file.written)) {
    reporter_->Failed(f.shown, "times not set: " + Printable(platform.LastFailure()));
    return;
  }
  CheckTimes(f);
  reporter_->Written();
}

void Extraction::WriteFile(FileInputStream* in, BlockDecoder* decoder, ParallelUnpacker* parallel,
                           PosixPlatform& platform, const PlannedFile& f) {
  const FileEntry& file = pkg_.groups[f.group].files[f.index];
  OutputFile* out = CreateOutput(platform, f);
  if (!out) return;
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
  SetTimes(platform, f);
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

// Writes one file from the solid stream; false when the stream is damaged
// (every later file is then reported as not written).
bool Extraction::WriteSolidFile(SolidSource& reader, PosixPlatform& platform, const PlannedFile& f, uint8_t* buf,
                                size_t bufSize) {
  const FileEntry& file = pkg_.groups[f.group].files[f.index];
  const size_t size = static_cast<size_t>(file.packedSize > 0 ? file.packedSize : 0);
  if (f.skip) {
    reporter_->Progress(f.packed);
    return reader.Read(nullptr, size) == SolidStatus::kOk;
  }
  OutputFile* out = CreateOutput(platform, f);
  if (!out) return reader.Read(nullptr, size) == SolidStatus::kOk;
  bool written = true;
  size_t left = size;
  while (left > 0) {
    const size_t n = left < bufSize ? left : bufSize;
    if (reader.Read(buf, n) != SolidStatus::kOk) break;
    if (written && !out->Write(buf, static_cast<uint32_t>(n))) written = false;
    left -= n;
  }
  reporter_->Progress(f.packed);
  const bool closed = out->Close();
  if (reader.status() != SolidStatus::kOk) {
    reporter_->Damaged(f.shown, reader.StatusText());
    return false;
  }
  if (!written || !closed) {
    reporter_->Failed(f.shown, "could not be written in full: " + Printable(platform.LastFailure()));
    return true;
  }
  SetTimes(platform, f);
  return true;
}

void Extraction::WriteSolid() {
  std::unique_ptr<SolidSource> source(new SolidSource);
  std::string why;
  PosixPlatform platform(pkg_.installDir, o_.dir.c_str());
  const bool opened = platform.Open() && source->Open(o_.file, pkg_, why, o_.jobs > 0 ? o_.jobs : SolidThreads());
  SolidSource& reader = *source;
  constexpr size_t kBuf = 1 << 20;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kBuf]);
  bool sound = opened;
  for (const PlannedFile& f : files_) {
    if (sound) sound = WriteSolidFile(reader, platform, f, buf.get(), kBuf);
    else if (!f.skip) reporter_->Failed(f.shown, opened ? "not written: the solid stream is damaged before it"
                                                          : "not written: the package or the folder cannot be opened");
  }
  if (!sound || !(o_.uninstaller || o_.asInstall)) return;
  if (pkg_.solid.features & kSolidFeatureOwnUninstaller) {
    // Not in the stream, which ends after the files: the setup program's
    // own, taken and checked before anything was written.
    solidUninstaller_ = o_.ownUninstaller;
    solidUninstallerOk_ = reader.Finish() == SolidStatus::kDone && !solidUninstaller_.empty();
  } else {
    solidUninstaller_.resize(static_cast<size_t>(pkg_.uninstallerSize > 0 ? pkg_.uninstallerSize : 0));
    solidUninstallerOk_ = reader.Read(solidUninstaller_.data(), solidUninstaller_.size()) == SolidStatus::kOk &&
                          reader.Finish() == SolidStatus::kDone;
  }
  if (!solidUninstallerOk_) reporter_->Damaged(Show(pkg_.uninstallerName), reader.StatusText());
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
  // The files were written by the extraction before this run.
  options.removeWhole = true;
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
  // The solid form: the engine gets the uninstaller, decoded already, as a
  // classic stream of stored blocks, and the package as a classic one.
  Bytes stored;
  MemoryInputStream memory(nullptr, 0);
  const SolidStream solid = pkg_.solid;
  const int32_t uninstallerSize = pkg_.uninstallerSize;
  if (solid.present) {
    if (options.uninstaller && !solidUninstallerOk_) options.uninstaller = false;
    stored = PackStream(solidUninstaller_, StoreBlock);
    memory = MemoryInputStream(stored.data(), stored.size());
    request.stream = &memory;
    request.options = options;
    pkg_.solid.present = false;
    pkg_.uninstallerOffset = 0;
    pkg_.uninstallerSize = static_cast<int32_t>(stored.size());
  }
  RunInstall(request, platform, &report);
  if (solid.present) {
    pkg_.solid = solid;
    pkg_.uninstallerSize = uninstallerSize;
  }
  shortcuts_ = platform.shortcuts();
  return 0;
}

int64_t Extraction::PackedTotal() const {
  int64_t total = 0;
  for (int32_t g = 0; g < Count(pkg_.groupCount, kMaxGroups); ++g)
    for (int32_t f = 0; f < Count(pkg_.groups[g].fileCount, kMaxFilesPerGroup); ++f)
      total += pkg_.groups[g].files[f].packedSize > 0 ? pkg_.groups[g].files[f].packedSize : 0;
  return total;
}

// Each share on a thread of its own with its own stream, decoder and folder;
// the last on this thread.
void Extraction::WriteShares(const Schedule& schedule) {
  std::vector<std::unique_ptr<SpreadThread>> threads;
  for (size_t j = 0; j < schedule.shares.size(); ++j) {
    const Share share = schedule.shares[j];
    if (j + 1 == schedule.shares.size())
      WriteShare(share.first, share.end);
    else
      threads.push_back(std::make_unique<SpreadThread>([this, share] { WriteShare(share.first, share.end); }));
  }
  for (auto& t : threads) t->Join();
}

int Extraction::Run() {
  const int64_t total = PackedTotal();
  reporter_ = std::make_unique<Reporter>(o_.quiet, total);
  {
    PosixPlatform platform(pkg_.installDir, o_.dir.c_str());
    if (!platform.Open()) {
      std::fprintf(stderr, "setupkit: cannot use '%s': %s\n", o_.dir.c_str(), Printable(platform.LastFailure()).c_str());
      return kExitFailure;
    }
    files_ = PlanExtraction(o_, pkg_, platform, *reporter_);
  }
  if (pkg_.solid.present) {
    WriteSolid();
    return Finish(AfterFiles());
  }
  const size_t asked = static_cast<size_t>(ExtractThreads(o_));
  const Schedule schedule = ScheduleFiles(files_, total, asked);
  WriteShares(schedule);
  if (schedule.anyLarge) WriteLarge(static_cast<int>(asked));
  // Plain extraction writes the files only: the engine's later steps (the
  // installation directory, links, copies, removals, the uninstaller) and
  // their 255-byte paths belong to an installation.
  return Finish(o_.uninstaller || o_.asInstall ? AfterFiles() : 0);
}

// The closing lines and the exit code, once the engine's steps are done.
int Extraction::Finish(int after) {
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
    if (files_.empty() && !o_.uninstaller && !o_.asInstall)
      std::printf("the package holds no files: nothing to extract\n");
    PrintExtracted(tally, o_.dir, o_.uninstaller || o_.asInstall);
  }
  return FinishWithExitCode(tally);
}

}  // namespace

int ExtractThreads(const ExtractOptions& o) {
  if (o.jobs > 0) return o.jobs;
  return std::thread::hardware_concurrency() > 1 ? 2 : 1;
}

bool OwnUninstaller(const std::string& file, const SetupPackage& pkg, std::vector<uint8_t>& out, std::string& why) {
  out.clear();
  // The setup program is what comes before the package.
  std::vector<uint8_t> stub(PACKAGE_OFFSET);
  FileInputStream in(file.c_str());
  if (!IsExecutableFile(file.c_str()) || !in.Read(stub.data(), PACKAGE_OFFSET)) {
    why = "the uninstaller is not in this package: the package names the setup program's own, and a bare package "
          "has no setup program in front of it";
    return false;
  }
  uint32_t offset = 0, length = 0;
  if (!FindPeResource(stub.data(), stub.size(), kPeRcData, SETUPKIT_OWN_UNINSTALLER_ID, offset, length)) {
    why = "the package names the setup program's own uninstaller, but the setup program in front of it carries none";
    return false;
  }
  uint8_t* bytes = UnpackOwnUninstaller(stub.data() + offset, length, static_cast<uint32_t>(pkg.uninstallerSize));
  const bool same = IsRecordedUninstaller(pkg, bytes, static_cast<size_t>(pkg.uninstallerSize));
  if (same) out.assign(bytes, bytes + pkg.uninstallerSize);
  delete[] bytes;
  if (!same) why = kOtherSetupProgram;
  return same;
}

int RunExtract(const ExtractOptions& o, SetupPackage& pkg) {
  Extraction extraction(o, pkg);
  return extraction.Run();
}

}  // namespace setupkit::cli
