// Unpacks one large file with several threads. Blocks are independent, so
// the stream is cut at block boundaries into ranges of about equal packed
// size; each thread reads its range with its own handle on the package and
// its own decoder and writes the content at its place in the file.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Platform.h"
#include "package/BlockDecoder.h"

namespace setupkit {

class ParallelUnpacker final {
 public:
  ParallelUnpacker(std::string packagePath, int threads) : path_(std::move(packagePath)), threads_(threads) {}
  // Returns what one decoder would: kOk only when the whole stream arrived.
  DecodeStatus Unpack(OutputFile& out, int32_t offset, int32_t size);

 private:
  std::string path_;
  int threads_;
};

}  // namespace setupkit
