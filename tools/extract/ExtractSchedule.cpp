#include "tools/extract/ExtractSchedule.h"

#include <algorithm>

#include "package/BlockDecoder.h"

namespace setupkit::cli {

Schedule ScheduleFiles(std::vector<PlannedFile>& files, int64_t total, size_t asked) {
  Schedule schedule;
  size_t jobs = asked;
  if (jobs > files.size()) jobs = files.empty() ? 1 : files.size();
  // A file that would make one share much longer than the others (one
  // large file, above all) is unpacked after the shares, its blocks split
  // among the threads.
  int64_t shared = total;
  if (asked > 1) {
    const int64_t largeFile = std::max<int64_t>(4 * int64_t{kMaxBlockSize}, total / static_cast<int64_t>(2 * asked));
    for (PlannedFile& f : files) {
      if (f.skip || f.packed < largeFile) continue;
      f.large = schedule.anyLarge = true;
      shared -= f.packed;
    }
  }
  size_t first = 0;
  int64_t acc = 0;
  for (size_t j = 0; j < jobs; ++j) {
    size_t end = first;
    const int64_t goal = shared * static_cast<int64_t>(j + 1) / static_cast<int64_t>(jobs);
    while (end < files.size() && (acc < goal || end == first || j == jobs - 1)) {
      acc += files[end].large ? 0 : files[end].packed;
      ++end;
    }
    schedule.shares.push_back({first, end});
    first = end;
  }
  return schedule;
}

}  // namespace setupkit::cli
