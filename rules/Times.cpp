/*
 * Converts between stored calendar times and Unix seconds or file times, using day numbers counted
 * from 1970-01-01 in between. A stored time is validated before its days and seconds are computed,
 * and the file time is built from that result. No state is kept, and a refused conversion leaves
 * the caller's outputs unwritten.
 */
#include "rules/Times.h"

#include <cstdio>

namespace setupkit {

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Shifts the day count to start at 0000-03-01, so a leap day falls at the end of its year, then
// splits it into 400-year eras of 146097 days. Day 0 becomes 719468: era 4, year 369 of it, day
// 306, month index 10, which gives 1970-01-01; January and February belong to the next calendar
// year.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

constexpr int64_t kDaysFrom1601To1970 = 134774;

}  // namespace

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool UnixToStoredTime(int64_t seconds, uint32_t milliseconds, StoredTime* t) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates towards zero, so -1 second must borrow a day: day -1, second 86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  // Checked before the year is narrowed to 16 bits and before anything is stored.
  if (y < 1601 || y > 30827) return false;
  // Adding 7 keeps the sum positive before 1970: day -1 gives 10 % 7 = 3, Wednesday, with Sunday
  // as 0.
  const int64_t weekday = ((days % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
  t->year = static_cast<uint16_t>(y);
  t->month = static_cast<uint16_t>(m);
  t->dayOfWeek = static_cast<uint16_t>(weekday);
  t->day = static_cast<uint16_t>(d);
  t->hour = static_cast<uint16_t>(rest / 3600);
  t->minute = static_cast<uint16_t>(rest / 60 % 60);
  t->second = static_cast<uint16_t>(rest % 60);
  t->milliseconds = static_cast<uint16_t>(milliseconds);
  return true;
}

bool IsValidStoredTime(const StoredTime& t) {
  if (t.year < 1601 || t.year > 30827) return false;
  if (t.month < 1 || t.month > 12) return false;
  // The month check above must come first, because the month indexes the table of lengths.
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return false;
  return t.hour < 24 && t.minute < 60 && t.second < 60 && t.milliseconds < 1000;
}

bool StoredTimeToUnix(const StoredTime& t, int64_t* seconds, int32_t* nanoseconds) {
  if (!IsValidStoredTime(t)) return false;
  *seconds = DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  *nanoseconds = static_cast<int32_t>(t.milliseconds) * 1000000;
  return true;
}

bool StoredTimeToFileTime(const StoredTime& t, uint64_t* fileTime) {
  int64_t s = 0;
  int32_t ns = 0;
  if (!StoredTimeToUnix(t, &s, &ns)) return false;
  *fileTime = static_cast<uint64_t>(s + kDaysFrom1601To1970 * 86400) * 10000000u + static_cast<uint64_t>(ns / 100);
  return true;
}

void FormatStoredTime(const StoredTime& t, char out[48]) {
  if (!IsValidStoredTime(t)) {
    std::snprintf(out, 48, "invalid");
    return;
  }
  std::snprintf(out, 48, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.milliseconds);
}

}  // namespace setupkit
