// Stored file times (Windows SYSTEMTIME values, taken as UTC) turned into the
// system's time stamps, with the checks SystemTimeToFileTime makes.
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

// "2022-05-14 10:30:03.250" (23 characters for a valid time), or "invalid".
void FormatStoredTime(const StoredTime& t, char out[48]);

}  // namespace setupkit
