// What `setupkit extract` tells: one line per failure or warning on stderr,
// the progress bar, the tally that sorts every failure as refused, damaged or
// other, the closing lines and the exit code they make.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "tools/extract/Display.h"

namespace setupkit::cli {

// Platform messages are UTF-8 already (names under the folder); only
// control characters are escaped.
std::string Printable(const char* utf8);

// Counts that add up: every failure is refused, damaged or other.
struct Tally {
  int64_t written = 0, refused = 0, damaged = 0, other = 0, warnings = 0;
  int64_t failures() const { return refused + damaged + other; }
};

// Shared by the threads that write; every method may be called from any.
class Reporter {
 public:
  Reporter(bool quiet, int64_t total) : bar_("extracting", quiet), total_(total) {}
  void Refused(const std::string& where, const std::string& why) { Say(where, "refused: " + why, &tally_.refused); }
  void Damaged(const std::string& where, const std::string& why) { Say(where, why, &tally_.damaged); }
  void Failed(const std::string& where, const std::string& why) { Say(where, why, &tally_.other); }
  void Warning(const std::string& where, const std::string& why) {
    Say(where, "warning: " + why, &tally_.warnings);
  }
  // A failure the platform (or the engine through it) reported in `why`:
  // refused when it says so, else a failure of the system, told as
  // `failedAs` + why (failedAs "cannot be made: ", or empty).
  void PlatformFailure(const std::string& where, const std::string& why, bool refused, const std::string& failedAs);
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

// "N files extracted into DIR[, with the uninstaller]" on stdout.
void PrintExtracted(const Tally& tally, const std::string& dir, bool withUninstaller);

// The exit code of an extraction that ran to its end: ok without failures;
// the package's fault (exit 3) when anything was refused or damaged; else the
// system's (exit 1). With failures, their count closes stderr.
int FinishWithExitCode(const Tally& tally);

}  // namespace setupkit::cli
