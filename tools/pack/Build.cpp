#include "tools/pack/Build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "package/Format.h"
#include "package/Integrity.h"
#include "package/ProductId.h"
#include "package/PeImage.h"
#include "package/Writer.h"
#include "tools/Commands.h"
#include "tools/pack/Encoder.h"
#include "tools/pack/Manifest.h"
#include "tools/pack/PendingOutput.h"
#include "tools/pack/ProgramRole.h"
#include "tools/pack/SolidEncoder.h"

namespace fs = std::filesystem;

namespace setupkit {

namespace {

constexpr const char* kTool = "setupkit build";

// Positions in the package are kept as signed 32-bit values.
constexpr uint64_t kMaxExecutable = 0x7FFFFFFF;

std::string Size(uint64_t bytes) {
  char buf[32];
  if (bytes < 10 * 1024)
    std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
  else if (bytes < 10 * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f KiB", bytes / 1024.0);
  else
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / 1048576.0);
  return buf;
}

// Reads a Windows program named by an option or by default. `how` names
// where the path came from, for the message.
bool ReadProgram(const std::string& path, const std::string& role, const std::string& how, Bytes& out,
                 Diagnostics& diag, ProgramRole wanted) {
  std::string why;
  if (!ReadWholeFile(path, out, why)) {
    diag.Error(how, "the " + role + " '" + path + "' " + why);
    return false;
  }
  PeLayout pe;
  if (!ParsePeLayout(out.data(), out.size(), pe)) {
    diag.Error(how, "the " + role + " '" + path + "' is not a Windows program");
    return false;
  }
  // Both programs are small Windows executables; each carries a marker of
  // its role so that one is never packed in place of the other.
  const ProgramRole found = FindProgramRole(out);
  if (found != wanted) {
    std::string what = "'" + path + "' is " + DescribeRole(found) + ", not " + DescribeRole(wanted);
    if (found != ProgramRole::kNone)
      what += " (are --stub and --uninstaller swapped?)";
    else
      what += " (build " + std::string(wanted == ProgramRole::kSetup ? "ui/setup.exe" : "uninstall/uninstall.exe") +
              " with this project, or name it with " + (wanted == ProgramRole::kSetup ? "--stub" : "--uninstaller") +
              ")";
    diag.Error(how, what);
    return false;
  }
  return true;
}

// The setup program the package goes behind: named, or the default build.
void ReadStub(const BuildOptions& o, Diagnostics& diag, Bytes& stub) {
  const std::string stubPath = o.stub.empty() ? o.defaultStub : o.stub;
  if (o.stub.empty() && !fs::exists(stubPath)) {
    diag.Error("--stub", "the default setup program '" + stubPath +
                             "' has not been built; build it (cmake --preset win32 && cmake --build --preset win32) "
                             "or name one with --stub PATH");
  } else if (ReadProgram(stubPath, "setup program", "--stub", stub, diag, ProgramRole::kSetup) && stub.size() > PACKAGE_OFFSET) {
    diag.Error("--stub", "the setup program '" + stubPath + "' is " + std::to_string(stub.size()) +
                             " bytes long; it must end before the package, which starts at byte " +
                             std::to_string(PACKAGE_OFFSET));
  }
}

// The uninstaller: --uninstaller, else the manifest's, else the default build.
void ReadUninstaller(const BuildOptions& o, const BuildInput& input, Diagnostics& diag, Bytes& uninstaller) {
  std::string uninstallerPath = o.uninstaller, uninstallerHow = "--uninstaller";
  if (uninstallerPath.empty() && !input.uninstallerPath.empty()) {
    uninstallerPath = input.uninstallerPath;
    uninstallerHow = o.manifest + ": uninstaller.path";
  }
  if (uninstallerPath.empty() && !fs::exists(o.defaultUninstaller)) {
    diag.Error("--uninstaller", "the default uninstaller '" + o.defaultUninstaller +
                                    "' has not been built; build it (cmake --preset win32 && cmake --build --preset "
                                    "win32), name one with --uninstaller PATH or in the manifest ([uninstaller] path)");
    return;
  }
  if (uninstallerPath.empty()) uninstallerPath = o.defaultUninstaller;
  if (ReadProgram(uninstallerPath, "uninstaller", uninstallerHow, uninstaller, diag, ProgramRole::kUninstaller)) {
    PeLayout pe;
    ParsePeLayout(uninstaller.data(), uninstaller.size(), pe);
    if (pe.imageEnd != uninstaller.size())
      diag.Warning(uninstallerHow, "the uninstaller '" + uninstallerPath + "' has " +
                                       std::to_string(uninstaller.size()) + " bytes but its image ends at byte " +
                                       std::to_string(pe.imageEnd) +
                                       "; it looks for its list of shortcuts at the end of its image");
  }
}

// Packs every stream, in the order the package holds them, with progress;
// `raw` receives their unpacked size.
// With pagesOnly (the solid form) only the page texts and pictures.
std::vector<Bytes> PackStreams(const BuildOptions& o, const PackageSource& s, unsigned jobs, std::FILE* err,
                               uint64_t& raw, bool pagesOnly) {
  std::vector<const Bytes*> contents;
  for (const Bytes& t : s.pageTexts) contents.push_back(&t);
  // The solid form packs its pictures itself (LZMA2); their places here stay
  // empty.
  static const Bytes kNone;
  for (const Bytes& img : s.pageImages) contents.push_back(pagesOnly ? &kNone : &img);
  if (!pagesOnly) {
    for (const SourceGroup& g : s.groups)
      for (const SourceFile& f : g.files) contents.push_back(&f.content);
    contents.push_back(&s.uninstaller);
  }
  raw = 0;
  for (const Bytes* c : contents) raw += c->size();
  ProgressBar bar(err, o.quiet ? ProgressMode::kNever : o.progress, raw);
  return PackContents(contents, jobs, [&](uint32_t n) { bar.Advance(n); });
}

// The setup program reads each page stream whole into a fixed area, so the
// packed size counts too: text that will not shrink can outgrow it by its
// block headers. (Warnings were printed already; these are new.)
void CheckPackedPages(const BuildOptions& o, const std::vector<Bytes>& packed, Diagnostics& late) {
  for (int slot = 0; slot < kPageSlots; ++slot) {
    const std::string page = std::string("pages.") + kPageSlotNames[slot];
    if (packed[slot].size() > kTextArea)
      late.Error(o.manifest + ": " + page + ".text", "the text packs into " + std::to_string(packed[slot].size()) +
                                                         " bytes; the setup program reads at most " +
                                                         std::to_string(kTextArea) +
                                                         " packed bytes of a page text (make the text shorter)");
    if (packed[kPageSlots + slot].size() > kImageArea)
      late.Error(o.manifest + ": " + page + ".picture",
                 "the picture packs into " + std::to_string(packed[kPageSlots + slot].size()) +
                     " bytes; the setup program reads at most " + std::to_string(kImageArea) +
                     " packed bytes of a page picture (make the picture smaller)");
  }
}

// The package is written once, straight behind the stub, into a buffer
// reserved for the whole executable: every copy of megabytes into fresh
// memory is time before the output, whatever the number of jobs. Returns the
// package's size.
uint64_t AssembleExecutable(const Bytes& stub, const PackageSource& s, std::vector<Bytes>& packed, Bytes& exe) {
  uint64_t room = PACKAGE_OFFSET + 65536;
  for (const Bytes& p : packed) room += 4 + p.size();
  for (const SourceGroup& g : s.groups) {
    room += 8 + g.dirName.size();
    for (const SourceFile& f : g.files) room += 4 + f.name.size() + 48;
  }
  exe.reserve(static_cast<size_t>(room));
  StartExecutable(stub, exe);  // the stub's length was checked with the programs
  size_t next = 0;
  AppendPackage(exe, s, StreamPacker([&](const Bytes& content) {
                  // Streams come back in the order they were packed in.
                  (void)content;
                  return std::move(packed[next++]);
                }));
  return exe.size() - PACKAGE_OFFSET;
}

// The setup file's icon and version block ([setup]) put into the setup
// program's resources, in front of the package: the program must still end
// before the records that end the padding. Problems go to diag.
void ApplySetupFile(const BuildOptions& o, const BuildInput& input, const Bytes& uninstaller, Bytes& stub,
                    Diagnostics& diag) {
  const SetupFileProperties& p = input.setup;
  const std::string path = o.stub.empty() ? o.defaultStub : o.stub;
  // The setup program's copy of the uninstaller stays only where the package
  // will name it as the one to install.
  const bool solid = (o.compression.empty() ? input.compression : o.compression) == "solid";
  const bool keepOwn = solid && StubCarriesUninstaller(stub, uninstaller);
  Bytes rebuilt;
  std::string why;
  if (!ApplySetupFileProperties(stub, p, keepOwn, rebuilt, why)) {
    diag.Error(o.manifest + ": setup", "the setup program '" + path +
                                           "' cannot take the setup file's icon and version block: " + why);
    return;
  }
  if (rebuilt.size() <= kProductIdRecordOffset) {
    stub = std::move(rebuilt);
    return;
  }
  // The icon before the setup program's copy of the uninstaller: without it
  // the solid stream carries the uninstaller (StubCarriesUninstaller then
  // finds no copy), which costs the package its packed size and nothing else.
  Bytes withoutOwn;
  if (keepOwn && ApplySetupFileProperties(stub, p, false, withoutOwn, why) &&
      withoutOwn.size() <= kProductIdRecordOffset) {
    stub = std::move(withoutOwn);
    return;
  }
  std::string what = "the setup program '" + path + "' with " + (p.icon.empty() ? "this version block" : "this icon") +
                     " would be " + std::to_string(rebuilt.size()) + " bytes, " +
                     std::to_string(rebuilt.size() - kProductIdRecordOffset) + " more than the " +
                     std::to_string(kProductIdRecordOffset) + " it may have (the package starts at byte " +
                     std::to_string(PACKAGE_OFFSET) + ", after " +
                     std::to_string(kProductIdRecordSize + kIntegrityRecordSize) + " bytes of records)";
  if (!p.icon.empty()) {
    uint64_t total = 0;
    const IconImage* largest = &p.icon[0];
    for (const IconImage& m : p.icon) {
      total += m.data.size();
      if (m.data.size() > largest->data.size()) largest = &m;
    }
    what += "; the icon is too large: its " + std::to_string(p.icon.size()) + " images take " +
            std::to_string(total) + " bytes, the largest (" + std::to_string(largest->width) + " x " +
            std::to_string(largest->height) + ", " + std::to_string(largest->bitCount) + " bits) " +
            std::to_string(largest->data.size()) + ": leave some out" +
            (largest->png ? "" : ", or store the largest as PNG as icon editors do for 256 x 256");
  }
  diag.Error(o.manifest + ": setup.icon", what);
}

// The manifest and the programs, all checked in one pass so that one run
// reports everything that needs fixing: kExitOk, or the exit code once the
// problems are printed.
int ReadInputs(const BuildOptions& o, unsigned jobs, BuildInput& input, Bytes& stub, std::FILE* err) {
  Diagnostics diag;
  diag.SetStrict(o.strict);
  const bool manifestOk = LoadBuildInput(o.manifest, input, diag, jobs);
  // The programs are checked even when the manifest failed.
  Bytes uninstaller;
  ReadStub(o, diag, stub);
  ReadUninstaller(o, input, diag, uninstaller);
  if (manifestOk && !diag.failed() && input.setup.given) ApplySetupFile(o, input, uninstaller, stub, diag);
  PrintDiagnostics(err, kTool, diag);
  if (!manifestOk || diag.failed()) {
    PrintNothingWritten(err, kTool, diag);
    return cli::kExitBadInput;
  }
  input.source.uninstaller = std::move(uninstaller);
  return cli::kExitOk;
}

// The solid form: one stream of every file and the uninstaller (content
// bytes) behind the stub; the pages stay packed one by one, readable without
// it. False once a failure of the encoder is printed.
bool AssembleSolidExecutable(const BuildOptions& o, unsigned jobs, const Bytes& stub, const PackageSource& s,
                             std::vector<Bytes>& packed, uint64_t content, Bytes& exe, SolidChoice& choice,
                             std::FILE* err) {
  StartExecutable(stub, exe);
  size_t next = 0;
  std::string failure;
  ProgressBar bar(err, o.quiet ? ProgressMode::kNever : o.progress, content);
  SolidSettings settings;
  settings.jobs = jobs;
  // The stub's own copy of the uninstaller is installed instead of one in
  // the package; another uninstaller goes into the stream.
  settings.ownUninstaller = StubCarriesUninstaller(stub, s.uninstaller);
  const bool encoded =
      WriteSolidPackage(s, StreamPacker([&](const Bytes&) { return std::move(packed[next++]); }), settings, exe,
                        &choice, &failure, [&](uint64_t n) { bar.Advance(n); });
  bar.Finish();
  if (!encoded) std::fprintf(err, "%s: error: %s; nothing was written\n", kTool, failure.c_str());
  return encoded;
}

// The product identifier and the integrity record put into the stub's part,
// and the whole size checked: kExitOk when the executable may be written,
// else the exit code once the reason is printed.
int SealExecutable(const BuildInput& input, size_t stubSize, Bytes& exe, std::FILE* err) {
  if (!input.productId.empty()) {
    // Before the integrity record is stamped, so that whatever it covers
    // sees the identifier in place.
    if (stubSize > kProductIdRecordOffset) {
      std::fprintf(err, "%s: error: product.id: the setup program leaves no room for the identifier (%u bytes before "
                        "byte %u); nothing was written\n",
                   kTool, kProductIdRecordSize + kIntegrityRecordSize, PACKAGE_OFFSET);
      return cli::kExitBadInput;
    }
    EncodeProductIdRecord(input.productId.data(), input.productId.size(), exe.data() + kProductIdRecordOffset);
  }
  const bool stamped = FinishExecutable(stubSize, exe);
  if (!stamped)
    std::fprintf(err, "%s: warning: the setup program leaves no room for the integrity record (%u bytes before byte "
                      "%u); the setup executable is written without it\n",
                 kTool, kIntegrityRecordSize, PACKAGE_OFFSET);
  if (exe.size() > kMaxExecutable) {
    std::fprintf(err,
                 "%s: error: the setup executable would be %s; positions in the package are signed 32-bit "
                 "values, so it may have at most %llu bytes; nothing was written\n",
                 kTool, Size(exe.size()).c_str(), static_cast<unsigned long long>(kMaxExecutable));
    return cli::kExitBadInput;
  }
  return cli::kExitOk;
}

// What was written, how well it packed and how long it took.
struct BuildSummary {
  uint64_t raw = 0;
  uint64_t packageSize = 0;
  bool solid = false;
  SolidChoice choice;
};

void PrintSummary(const BuildOptions& o, const BuildInput& input, const Bytes& exe, const BuildSummary& b,
                  std::chrono::steady_clock::time_point started, std::FILE* err) {
  const PackageSource& s = input.source;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(err, "%s: wrote %s (%s): %zu file%s in %zu group%s; %s packed into %s (%.1f%%) in %.2f s\n", kTool,
               o.output.c_str(), Size(exe.size()).c_str(), input.fileCount, input.fileCount == 1 ? "" : "s",
               s.groups.size(), s.groups.size() == 1 ? "" : "s", Size(b.raw).c_str(), Size(b.packageSize).c_str(),
               b.raw ? 100.0 * b.packageSize / b.raw : 0.0, seconds);
  if (b.solid) {
    const SolidChoice& c = b.choice;
    const std::string filter = c.x86                 ? "x86 branch filter"
                               : c.codeRanges.empty() ? "no filter"
                                                      : "x86-64 operand filter on " +
                                                            std::to_string(c.codeRanges.size()) + " code ranges";
    const size_t catalogs = c.catalogRanges.size();
    std::fprintf(err, "%s: solid form: dictionary %s, %s, lc %u lp %u pb %u, %s, %s, %zu message catalog%s filtered\n",
                 kTool, Size(b.choice.dictionary).c_str(), filter.c_str(), b.choice.lc, b.choice.lp, b.choice.pb,
                 b.choice.segmentSize ? ("segments of " + Size(b.choice.segmentSize)).c_str() : "one segment",
                 b.choice.blockSize ? ("blocks of " + Size(b.choice.blockSize)).c_str() : "a block per segment",
                 catalogs, catalogs == 1 ? "" : "s");
  }
}

}  // namespace

int RunBuild(const BuildOptions& o, std::FILE* err) {
  const auto started = std::chrono::steady_clock::now();
  const unsigned jobs = o.jobs ? o.jobs : DefaultJobs();
  BuildInput input;
  Bytes stub;
  if (const int rc = ReadInputs(o, jobs, input, stub, err)) return rc;

  // The output is made now, before the packing, which can take minutes.
  PendingOutput output;
  std::string why;
  if (!output.Create(o.output, why)) {
    std::fprintf(err, "%s: error: the output '%s' %s\n", kTool, o.output.c_str(), why.c_str());
    return cli::kExitFailure;
  }

  const PackageSource& s = input.source;
  BuildSummary summary;
  summary.solid = (o.compression.empty() ? input.compression : o.compression) == "solid";
  std::vector<Bytes> packed = PackStreams(o, s, jobs, err, summary.raw, summary.solid);
  Diagnostics late;
  late.SetStrict(o.strict);
  CheckPackedPages(o, packed, late);
  if (late.failed()) {
    PrintDiagnostics(err, kTool, late);
    PrintNothingWritten(err, kTool, late);
    return cli::kExitBadInput;
  }

  Bytes exe;
  if (summary.solid) {
    const uint64_t content = SolidContentSize(s);
    summary.raw += content;
    for (const Bytes& img : s.pageImages) summary.raw += img.size();
    if (!AssembleSolidExecutable(o, jobs, stub, s, packed, content, exe, summary.choice, err)) return cli::kExitFailure;
    summary.packageSize = exe.size() - PACKAGE_OFFSET;
  } else {
    summary.packageSize = AssembleExecutable(stub, s, packed, exe);
  }
  if (const int rc = SealExecutable(input, stub.size(), exe, err)) return rc;
  if (!output.Commit(exe, why)) {
    std::fprintf(err, "%s: error: the output '%s' %s\n", kTool, o.output.c_str(), why.c_str());
    return cli::kExitFailure;
  }
  if (!o.quiet) PrintSummary(o, input, exe, summary, started, err);
  return cli::kExitOk;
}

}  // namespace setupkit
