// Stored file times (Windows SYSTEMTIME values, taken as UTC) turned into the
// system's time stamps, with the checks SystemTimeToFileTime makes, and a
// Unix time turned into a stored time (the packer's direction).
#pragma once

#include <cstdint>

#include "package/Format.h"

namespace setupkit {

// Accepts what SystemTimeToFileTime accepts: years 1601 to 30827, a real
// month and day, hours, minutes, seconds and milliseconds in range. The day
// of the week is not looked at.
bool IsValidStoredTime(const StoredTime& t);

// 100-nanosecond intervals since 1601-01-01 UTC (a FILETIME). False for an
// invalid time.
bool StoredTimeToFileTime(const StoredTime& t, uint64_t* fileTime);

// Seconds and nanoseconds since 1970-01-01 UTC (negative before). False for
// an invalid time.
bool StoredTimeToUnix(const StoredTime& t, int64_t* seconds, int32_t* nanoseconds);

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d);

// Seconds since 1970-01-01 UTC (negative before) and milliseconds as a stored
// time, day of the week included. False outside the years 1601 to 30827.
bool UnixToStoredTime(int64_t seconds, uint32_t milliseconds, StoredTime* t);

// "2022-05-14 10:30:03.250" (23 characters for a valid time), or "invalid".
void FormatStoredTime(const StoredTime& t, char out[48]);

}  // namespace setupkit
