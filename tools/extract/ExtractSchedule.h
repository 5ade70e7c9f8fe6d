// How `setupkit extract` spreads the writing over its threads: the files in
// runs of table order of about equal packed size, one run per thread, and
// the files too large for any one run unpacked afterwards with their blocks
// split among all the threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/extract/ExtractPlan.h"

namespace setupkit::cli {

// Files [first, end) of the plan, in table order.
struct Share {
  size_t first = 0, end = 0;
};

struct Schedule {
  std::vector<Share> shares;  // one per thread; the last runs on the calling thread
  bool anyLarge = false;      // some files are marked large, for after the shares
};

// Marks the large files of `files` (when `asked` > 1) and cuts the rest into
// shares; `total` is the packed size of all the package's files.
Schedule ScheduleFiles(std::vector<PlannedFile>& files, int64_t total, size_t asked);

}  // namespace setupkit::cli
