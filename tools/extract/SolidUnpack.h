// The solid stream for the tools: the decoder, its dictionary and input
// buffer on the heap, and the whole-stream check that test and extract run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "package/Format.h"
#include "package/Lzma.h"
#include "package/Solid.h"
#include "package/Stream.h"
#include "tools/extract/SolidBlocks.h"

namespace setupkit::cli {

// The solid stream's content over a file, with everything it needs: its
// blocks decoded on `threads` threads when it has several, else one
// SolidReader.
class SolidSource {
 public:
  // False with a reason when the file cannot be opened, memory runs out or
  // the stream cannot start.
  bool Open(const std::string& path, const SetupPackage& pkg, std::string& why, int threads = 1);

  // As SolidReader's.
  SolidStatus Read(uint8_t* out, size_t n) { return parallel_ ? blocks_.Read(out, n) : reader_.Read(out, n); }
  SolidStatus Finish() { return parallel_ ? blocks_.Finish() : reader_.Finish(); }
  SolidStatus status() const { return parallel_ ? blocks_.status() : reader_.status(); }
  const char* StatusText() const { return parallel_ ? blocks_.StatusText() : reader_.StatusText(); }
  uint64_t produced() const { return parallel_ ? blocks_.produced() : reader_.produced(); }
  uint64_t consumed() const { return parallel_ ? blocks_.consumed() : reader_.consumed(); }

 private:
  bool parallel_ = false;
  ParallelSolidReader blocks_;
  FileInputStream in_;
  std::unique_ptr<Lzma2Decoder> decoder_;
  std::unique_ptr<uint8_t[]> dictionary_;
  std::unique_ptr<uint8_t[]> input_;
  SolidReader reader_;
};

// Threads for decoding a solid stream: the machine's processors, at most 8.
int SolidThreads();

struct SolidVerdict {
  bool ok = true;
  std::string what;    // the file (or "the uninstaller", "the solid stream") the damage falls in
  std::string reason;
  uint64_t consumed = 0;  // stream bytes read when it was found
};

// Decodes the whole stream into nothing, file by file in package order, on
// `threads` threads. progress(done, total) gets content bytes.
SolidVerdict CheckSolidStream(const std::string& path, const SetupPackage& pkg,
                              const std::function<void(int64_t, int64_t)>& progress, int64_t* files = nullptr,
                              int threads = SolidThreads());

}  // namespace setupkit::cli
