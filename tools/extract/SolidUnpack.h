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

namespace setupkit::cli {

// A SolidReader over a file, with everything it needs.
class SolidSource {
 public:
  // False with a reason when the file cannot be opened, memory runs out or
  // the stream cannot start.
  bool Open(const std::string& path, const SetupPackage& pkg, std::string& why);
  SolidReader& reader() { return reader_; }

 private:
  FileInputStream in_;
  std::unique_ptr<Lzma2Decoder> decoder_;
  std::unique_ptr<uint8_t[]> dictionary_;
  std::unique_ptr<uint8_t[]> input_;
  SolidReader reader_;
};

struct SolidVerdict {
  bool ok = true;
  std::string what;    // the file (or "the uninstaller", "the solid stream") the damage falls in
  std::string reason;
  uint64_t consumed = 0;  // stream bytes read when it was found
};

// Decodes the whole stream into nothing, file by file in package order.
// progress(done, total) gets content bytes.
SolidVerdict CheckSolidStream(const std::string& path, const SetupPackage& pkg,
                              const std::function<void(int64_t, int64_t)>& progress, int64_t* files = nullptr);

}  // namespace setupkit::cli
