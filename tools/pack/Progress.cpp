/*
 * Counts finished bytes from many threads and now and then redraws one line of text. The count is
 * atomic, while drawing_ guards last_, drawn_ and finished_.
 */
#include "tools/pack/Progress.h"

#include <unistd.h>

namespace setupkit {

namespace {
constexpr auto kFirstDraw = std::chrono::milliseconds(300);
constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
}  // namespace

ProgressBar::ProgressBar(std::FILE* out, ProgressMode mode, uint64_t total)
    : out_(out),
      enabled_(mode == ProgressMode::kAlways || (mode == ProgressMode::kAuto && isatty(fileno(out)))),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

void ProgressBar::Advance(uint64_t n) {
  // fetch_add returns the count before this call, so n is added again.
  const uint64_t done = done_.fetch_add(n) + n;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kFirstDraw) return;
  // A thread that finds another one drawing moves on instead of waiting; its bytes are already
  // counted.
  std::unique_lock<std::mutex> lock(drawing_, std::try_to_lock);
  if (!lock.owns_lock() || finished_ || (drawn_ && now - last_ < kInterval)) return;
  last_ = now;
  Draw(done);
}

void ProgressBar::Draw(uint64_t done) {
  // An empty total counts as complete, which avoids dividing by zero; 50 of 200 bytes gives 25%
  // and 7 marks.
  const int percent = total_ ? static_cast<int>(done * 100 / total_) : 100;
  const int filled = total_ ? static_cast<int>(done * kBarWidth / total_) : kBarWidth;
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = 0;
  std::fprintf(out_, "\rpacking [%s] %3d%%  %.1f of %.1f MiB ", bar, percent, done / 1048576.0, total_ / 1048576.0);
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::Finish() {
  std::lock_guard<std::mutex> lock(drawing_);
  // Set under the lock, so no later Advance can draw again.
  finished_ = true;
  if (!drawn_) return;
  std::fprintf(out_, "\r%70s\r", "");
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace setupkit
