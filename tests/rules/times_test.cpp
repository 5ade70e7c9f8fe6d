// Stored times turned into the system's time stamps and back.
#include <gtest/gtest.h>

#include <cstring>

#include "rules/Times.h"

namespace setupkit {
namespace {

// Checks conversions between stored calendar times, file times and Unix seconds against fixed
// values. File times count 100-nanosecond ticks from 1601; Unix times count seconds from 1970,
// with the fraction in nanoseconds. The first test starts from stored times and also covers
// refused dates and the text form. The second starts from Unix seconds and converts the result
// back to the same seconds.
TEST(StoredTime, ConvertsAsSystemTimeToFileTimeDoes) {
  uint64_t ft = 0;
  ASSERT_TRUE(StoredTimeToFileTime(StoredTime{1601, 1, 1, 1, 0, 0, 0, 0}, &ft));
  EXPECT_EQ(ft, 0u);
  ASSERT_TRUE(StoredTimeToFileTime(StoredTime{1970, 1, 4, 1, 0, 0, 0, 0}, &ft));
  EXPECT_EQ(ft, 116444736000000000u);
  ASSERT_TRUE(StoredTimeToFileTime(StoredTime{2021, 3, 0, 4, 5, 6, 7, 890}, &ft));
  // The ticks from 1601 to 1970, then the whole seconds at 10,000,000 ticks each, then 890 ms as
  // 8,900,000 ticks.
  EXPECT_EQ(ft, 116444736000000000u + 1614834367ull * 10000000u + 8900000u);
  int64_t s = 0;
  int32_t ns = 0;
  ASSERT_TRUE(StoredTimeToUnix(StoredTime{2000, 2, 9 /* day of week ignored */, 29, 23, 59, 59, 999}, &s, &ns));
  EXPECT_EQ(s, 951868799);
  EXPECT_EQ(ns, 999000000);
  ASSERT_TRUE(StoredTimeToUnix(StoredTime{1601, 1, 0, 1, 0, 0, 0, 0}, &s, &ns));
  EXPECT_EQ(s, -11644473600);

  // After the all-zero time, each entry breaks one limit; 1900 has no 29 February because it
  // divides by 100 but not by 400.
  const StoredTime invalid[] = {
      {0, 0, 0, 0, 0, 0, 0, 0},        {1600, 12, 0, 31, 0, 0, 0, 0}, {30828, 1, 0, 1, 0, 0, 0, 0},
      {2021, 13, 0, 1, 0, 0, 0, 0},    {2021, 2, 0, 29, 0, 0, 0, 0},  {1900, 2, 0, 29, 0, 0, 0, 0},
      {2021, 4, 0, 31, 0, 0, 0, 0},    {2021, 1, 0, 1, 24, 0, 0, 0},  {2021, 1, 0, 1, 0, 60, 0, 0},
      {2021, 1, 0, 1, 0, 0, 60, 0},    {2021, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const StoredTime& t : invalid) EXPECT_FALSE(StoredTimeToFileTime(t, &ft)) << t.year << "-" << t.month;
  char text[48];
  FormatStoredTime(invalid[0], text);
  EXPECT_STREQ(text, "invalid");
  FormatStoredTime(StoredTime{2021, 3, 0, 4, 5, 6, 7, 890}, text);
  EXPECT_STREQ(text, "2021-03-04 05:06:07.890");
}

TEST(StoredTime, UnixTimesComeBackAsTheyWereStored) {
  struct Case {
    int64_t seconds;
    StoredTime want;
  } cases[] = {
      {0, {1970, 1, 4, 1, 0, 0, 0, 250}},                      // a Thursday
      {951868799, {2000, 2, 2, 29, 23, 59, 59, 250}},          // a leap day
      {-11644473600, {1601, 1, 1, 1, 0, 0, 0, 250}},           // the first day a file time holds
      {-1, {1969, 12, 3, 31, 23, 59, 59, 250}},                // before 1970, a Wednesday
  };
  for (const Case& c : cases) {
    StoredTime t{};
    // The 250 ms count forward from the second, so -1 gives 23:59:59.250.
    ASSERT_TRUE(UnixToStoredTime(c.seconds, 250, &t)) << c.seconds;
    // Comparing the whole struct also checks the computed day of the week.
    EXPECT_EQ(std::memcmp(&t, &c.want, sizeof t), 0) << c.seconds << ": " << t.year << "-" << t.month << "-" << t.day
                                                     << " dow " << t.dayOfWeek;
    int64_t s = 0;
    int32_t ns = 0;
    ASSERT_TRUE(StoredTimeToUnix(t, &s, &ns));
    EXPECT_EQ(s, c.seconds);
  }
  StoredTime t{};
  EXPECT_FALSE(UnixToStoredTime(-11644473601, 0, &t));  // 1600-12-31
  EXPECT_FALSE(UnixToStoredTime(DaysFromCivil(30828, 1, 1) * 86400, 0, &t));
}

}  // namespace
}  // namespace setupkit
