#include <gtest/gtest.h>

#include <vector>

#include "tools/extract/ExtractSchedule.h"

namespace setupkit::cli {
namespace {

std::vector<PlannedFile> Files(const std::vector<int64_t>& packed, const std::vector<bool>& skip = {}) {
  std::vector<PlannedFile> files(packed.size());
  for (size_t i = 0; i < packed.size(); ++i) {
    files[i].packed = packed[i];
    files[i].skip = i < skip.size() && skip[i];
  }
  return files;
}

int64_t Sum(const std::vector<PlannedFile>& files) {
  int64_t total = 0;
  for (const PlannedFile& f : files) total += f.packed;
  return total;
}

// Every file belongs to exactly one share, in table order, whatever the sizes
// and the threads: a gap would leave files unwritten, an overlap would have
// two threads write one file.
TEST(ExtractSchedule, SharesCoverEveryFileOnceInOrder) {
  const struct {
    std::vector<int64_t> packed;
    size_t asked;
    size_t shares;
  } cases[] = {
      {{}, 1, 1},
      {{}, 4, 1},
      {{100}, 2, 1},
      {{100, 100, 100}, 1, 1},
      {{100, 100, 100, 100}, 2, 2},
      {{100, 100}, 8, 2},
      {{0, 0, 0, 0, 0}, 3, 3},
      {{5, 1, 1, 1, 1, 1, 1, 1, 90, 3}, 3, 3},
  };
  for (const auto& c : cases) {
    std::vector<PlannedFile> files = Files(c.packed);
    const Schedule s = ScheduleFiles(files, Sum(files), c.asked);
    ASSERT_EQ(s.shares.size(), c.shares) << "asked " << c.asked << ", " << c.packed.size() << " files";
    size_t next = 0;
    for (const Share& share : s.shares) {
      EXPECT_EQ(share.first, next);
      EXPECT_LE(share.first, share.end);
      next = share.end;
    }
    EXPECT_EQ(next, files.size());
  }
}

TEST(ExtractSchedule, EqualFilesAreSharedEvenly) {
  std::vector<PlannedFile> files = Files(std::vector<int64_t>(8, 1000));
  const Schedule s = ScheduleFiles(files, Sum(files), 2);
  ASSERT_EQ(s.shares.size(), 2u);
  EXPECT_EQ(s.shares[0].end, 4u);
  EXPECT_FALSE(s.anyLarge);
}

// One file that would make its share much longer than the others is left
// out of the shares and unpacked afterwards by all threads; with one thread,
// or when the file is not written at all, nothing is set apart.
TEST(ExtractSchedule, ALargeFileIsSetApartOnlyWhenThreadsCanShareIt) {
  const int64_t big = 64 * 65536;
  {
    std::vector<PlannedFile> files = Files({1000, big, 1000, 1000});
    const Schedule s = ScheduleFiles(files, Sum(files), 2);
    EXPECT_TRUE(s.anyLarge);
    EXPECT_TRUE(files[1].large);
    EXPECT_FALSE(files[0].large || files[2].large || files[3].large);
  }
  {
    std::vector<PlannedFile> files = Files({1000, big, 1000});
    const Schedule s = ScheduleFiles(files, Sum(files), 1);
    EXPECT_FALSE(s.anyLarge);
    EXPECT_FALSE(files[1].large);
  }
  {
    std::vector<PlannedFile> files = Files({1000, big, 1000}, {false, true, false});
    const Schedule s = ScheduleFiles(files, Sum(files), 2);
    EXPECT_FALSE(s.anyLarge);
    EXPECT_FALSE(files[1].large);
  }
  {
    // Below four blocks a file is never worth splitting.
    std::vector<PlannedFile> files = Files({10, 4 * 65536 - 1, 10});
    const Schedule s = ScheduleFiles(files, Sum(files), 2);
    EXPECT_FALSE(s.anyLarge);
  }
}

}  // namespace
}  // namespace setupkit::cli
