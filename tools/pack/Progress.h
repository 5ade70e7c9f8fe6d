// A progress bar on stderr for long builds: drawn only on a terminal (or
// when asked), at most ten times a second, and not at all for builds that
// finish within a moment.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace setupkit {

enum class ProgressMode { kNever, kAuto, kAlways };

class ProgressBar {
 public:
  ProgressBar(std::FILE* out, ProgressMode mode, uint64_t total);
  ~ProgressBar() { Finish(); }
  // Adds n finished bytes; safe to call from any thread.
  void Advance(uint64_t n);
  // Clears the bar's line so that later messages start on a clean line.
  void Finish();
  bool enabled() const { return enabled_; }

 private:
  void Draw(uint64_t done);

  std::FILE* out_;
  bool enabled_;
  uint64_t total_;
  std::atomic<uint64_t> done_{0};
  std::mutex drawing_;
  std::chrono::steady_clock::time_point start_, last_;
  bool drawn_ = false;
  bool finished_ = false;
};

}  // namespace setupkit
