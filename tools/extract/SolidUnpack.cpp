/*
 * Opens the solid stream of a setup package and decodes all of it to find the first place where it
 * is damaged. SolidSource::Open settles once whether the block reader or the single SolidReader
 * serves the stream, and the later calls follow that choice. CheckSolidStream then reads the
 * files, the uninstaller and the end in stored order, and stops at the first failure.
 */
#include "tools/extract/SolidUnpack.h"

#include <new>
#include <thread>

#include "tools/extract/Display.h"
#include "tools/extract/ExtractPlan.h"

namespace setupkit::cli {

// hardware_concurrency may return 0 when the count is unknown; that counts as one thread. 16
// processors give 8.
int SolidThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n > 8 ? 8 : static_cast<int>(n);
}

bool SolidSource::Open(const std::string& path, const SetupPackage& pkg, std::string& why, int threads) {
  switch (blocks_.Begin(path, pkg.solid, threads, why)) {
    case ParallelSolidReader::Start::kStarted: parallel_ = true; return true;
    case ParallelSolidReader::Start::kFailed: return false;
    // parallel_ stays false, so the members set up below serve the reads.
    case ParallelSolidReader::Start::kSequential: break;
  }
  if (!in_.Open(path.c_str())) {
    why = "cannot be opened";
    return false;
  }
  const uint64_t need = SolidDictionaryBytes(pkg.solid);
  // The nothrow forms give null on failure, so a dictionary too large for memory ends in a reason
  // and not an exception.
  decoder_.reset(new (std::nothrow) Lzma2Decoder);
  dictionary_.reset(new (std::nothrow) uint8_t[need ? need : 1]);
  input_.reset(new (std::nothrow) uint8_t[SolidReader::kInputBytes]);
  if (!decoder_ || !dictionary_ || !input_) {
    why = "not enough memory for the solid stream's dictionary (" + std::to_string(need) + " bytes)";
    return false;
  }
  if (reader_.Begin(in_, pkg.solid, *decoder_, dictionary_.get(), need, input_.get(), SolidReader::kInputBytes) !=
      SolidStatus::kOk) {
    why = reader_.StatusText();
    return false;
  }
  return true;
}

SolidVerdict CheckSolidStream(const std::string& path, const SetupPackage& pkg,
                              const std::function<void(int64_t, int64_t)>& progress, int64_t* files, int threads) {
  SolidVerdict v;
  std::unique_ptr<SolidSource> source(new SolidSource);
  std::string why;
  if (!source->Open(path, pkg, why, threads)) {
    v.ok = false;
    v.what = "the solid stream";
    v.reason = why;
    return v;
  }
  SolidSource& r = *source;
  const int64_t total = static_cast<int64_t>(pkg.solid.unpackedSize);
  int64_t count = 0;
  // Takes the reader's status and position as they stand, so it must run before anything else is
  // read.
  auto fail = [&](const std::string& what) {
    v.ok = false;
    v.what = what;
    v.reason = r.StatusText();
    v.consumed = r.consumed();
    return v;
  };
  for (int32_t g = 0; g < Count(pkg.groupCount, kMaxGroups); ++g) {
    const FileGroup& group = pkg.groups[g];
    for (int32_t f = 0; f < Count(group.fileCount, kMaxFilesPerGroup); ++f) {
      const FileEntry& file = group.files[f];
      // With no output buffer the bytes are only decoded. The stream is read front to back, so a
      // failure here belongs to this file.
      if (r.Read(nullptr, static_cast<size_t>(file.packedSize)) != SolidStatus::kOk) {
        const std::string rel = group.dirName[0] ? std::string(group.dirName) + "\\" + file.name : std::string(file.name);
        return fail("file '" + Show(rel) + "'");
      }
      ++count;
      if (progress) progress(static_cast<int64_t>(r.produced()), total);
    }
  }
  if (r.Read(nullptr, StreamedUninstallerSize(pkg)) != SolidStatus::kOk) return fail("the uninstaller");
  // Success is kDone here, not kOk as for the reads.
  if (r.Finish() != SolidStatus::kDone) return fail("the solid stream");
  if (progress) progress(total, total);
  // Written only on success; after a failure the caller's count is unchanged.
  if (files) *files = count;
  return v;
}

}  // namespace setupkit::cli
