// The file stream's read-ahead against the memory stream over the same
// bytes: whatever the mix of reads and seeks, both deliver the same bytes,
// positions and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "package/Stream.h"

namespace setupkit {
namespace {

TEST(FileInputStream, ReadsAndSeeksAsTheMemoryStreamDoes) {
  std::vector<uint8_t> data(3 * FileInputStream::kReadAhead + 1234);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
  char path[] = "/tmp/setupkit-stream-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);

  const uint32_t piece = FileInputStream::kReadAhead;
  const uint32_t size = static_cast<uint32_t>(data.size());
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    FileInputStream file(path);
    MemoryInputStream memory(data.data(), data.size());
    ASSERT_EQ(file.Size(), memory.Size());
    for (int step = 0; step < 60 && !memory.Failed(); ++step) {
      const uint32_t what = rng() % 8;
      if (what < 2) {
        // Anywhere, past the end included; backwards too.
        const int64_t to = rng() % (size + 100);
        EXPECT_EQ(file.Seek(to), memory.Seek(to));
      } else if (what == 2) {
        const int64_t hop = rng() % 5000;
        EXPECT_EQ(file.Skip(hop), memory.Skip(hop));
      } else {
        // Small items, pieces across the read-ahead's edge, and reads of a
        // whole piece or more.
        const uint32_t lengths[] = {1, 4, 16, 70, piece - 1, piece, piece + 3, 2 * piece + 5};
        const uint32_t n = lengths[rng() % 8];
        std::vector<uint8_t> a(n, 0xEE), b(n, 0xEE);
        const bool fileGot = file.Read(a.data(), n), memoryGot = memory.Read(b.data(), n);
        ASSERT_EQ(fileGot, memoryGot) << "read " << n << " at " << memory.Tell();
        if (fileGot) {
          ASSERT_EQ(a, b) << "read " << n;
        }
      }
      ASSERT_EQ(file.Tell(), memory.Tell());
      ASSERT_EQ(file.Failed(), memory.Failed());
    }
  }
  // A failed stream delivers nothing and leaves the destination alone.
  FileInputStream file(path);
  file.Seek(size - 2);
  uint8_t four[4] = {1, 2, 3, 4};
  EXPECT_FALSE(file.Read(four, 4));
  EXPECT_TRUE(file.Failed());
  uint8_t one = 7;
  file.Seek(0);
  EXPECT_FALSE(file.Read(&one, 1));
  EXPECT_EQ(one, 7);
  std::remove(path);
}

}  // namespace
}  // namespace setupkit
