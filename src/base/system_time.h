#pragma once
// SYSTEMTIME: a broken-down date and time, as file times are handed to
// callers (in local time). File times themselves count 100 ns units since
// 1601-01-01 00:00 UTC.

#include <cstdint>

struct SYSTEMTIME {
  uint16_t wYear;          // 1601..30827
  uint16_t wMonth;         // 1..12
  uint16_t wDayOfWeek;     // 0 Sunday..6 Saturday; ignored when converting to a file time
  uint16_t wDay;           // 1..31
  uint16_t wHour;          // 0..23
  uint16_t wMinute;        // 0..59
  uint16_t wSecond;        // 0..59
  uint16_t wMilliseconds;  // 0..999
};

namespace base {

// File time (UTC) to local broken-down time, shifted by the local offset in
// force now. False when the result lies outside the years SYSTEMTIME holds.
bool FileTimeToLocalSystemTime(uint64_t file_time, SYSTEMTIME& local);

// Local broken-down time to a file time (UTC). False for a field out of
// range (a 31st of April too) or a time before 1601 once shifted to UTC.
bool LocalSystemTimeToFileTime(const SYSTEMTIME& local, uint64_t& file_time);

}  // namespace base
