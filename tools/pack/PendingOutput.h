// The setup executable being built: a temporary file beside its final place,
// made before the long packing starts (so that an output that cannot be
// written is known at once) and renamed over the output when complete. A
// reader sees either the old file or the whole new one; on an error, on
// SIGINT, SIGTERM or SIGHUP the temporary file is removed.
#pragma once

#include <string>

#include "package/Writer.h"

namespace setupkit {

class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Makes the temporary file beside `path`; on failure `why` completes
  // "the output '...' ...".
  bool Create(const std::string& path, std::string& why);
  // Writes the data, flushes it to disk and puts the file in place.
  bool Commit(const Bytes& data, std::string& why);

 private:
  void Discard();
  std::string path_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace setupkit
