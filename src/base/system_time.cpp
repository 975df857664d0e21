#include "base/system_time.h"

#include <chrono>

#include "platform/local_time.h"

namespace base {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr int64_t kUnitsPerMillisecond = 10'000;
constexpr int64_t kUnitsPerSecond = 1000 * kUnitsPerMillisecond;
constexpr int64_t kUnitsPerDay = 86'400 * kUnitsPerSecond;
// 1601-01-01 as days from 1970-01-01.
constexpr int64_t kFileTimeEpochDays = -134'774;
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

int64_t LocalOffsetUnits() { return int64_t{platform::GetLocalTimeOffsetSeconds()} * kUnitsPerSecond; }

}  // namespace

bool FileTimeToLocalSystemTime(uint64_t file_time, SYSTEMTIME& local) {
  if (file_time > uint64_t{INT64_MAX} / 2) return false;
  const int64_t units = static_cast<int64_t>(file_time) + LocalOffsetUnits();
  if (units < 0) return false;
  const int64_t day_count = units / kUnitsPerDay;
  int64_t rest = units % kUnitsPerDay;
  const sys_days day{days{day_count + kFileTimeEpochDays}};
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  if (year < kFirstYear || year > kLastYear) return false;
  local.wYear = static_cast<uint16_t>(year);
  local.wMonth = static_cast<uint16_t>(static_cast<unsigned>(date.month()));
  local.wDay = static_cast<uint16_t>(static_cast<unsigned>(date.day()));
  local.wDayOfWeek = static_cast<uint16_t>(std::chrono::weekday{day}.c_encoding());
  local.wHour = static_cast<uint16_t>(rest / (3600 * kUnitsPerSecond));
  rest %= 3600 * kUnitsPerSecond;
  local.wMinute = static_cast<uint16_t>(rest / (60 * kUnitsPerSecond));
  rest %= 60 * kUnitsPerSecond;
  local.wSecond = static_cast<uint16_t>(rest / kUnitsPerSecond);
  rest %= kUnitsPerSecond;
  local.wMilliseconds = static_cast<uint16_t>(rest / kUnitsPerMillisecond);
  return true;
}

bool LocalSystemTimeToFileTime(const SYSTEMTIME& local, uint64_t& file_time) {
  if (local.wYear < kFirstYear || local.wYear > kLastYear || local.wHour > 23 || local.wMinute > 59 ||
      local.wSecond > 59 || local.wMilliseconds > 999) {
    return false;
  }
  const year_month_day date{std::chrono::year{local.wYear}, std::chrono::month{local.wMonth},
                            std::chrono::day{local.wDay}};
  if (!date.ok()) return false;
  const int64_t day_count = sys_days{date}.time_since_epoch().count() - kFileTimeEpochDays;
  const int64_t units = day_count * kUnitsPerDay + local.wHour * 3600 * kUnitsPerSecond +
                        local.wMinute * 60 * kUnitsPerSecond + local.wSecond * kUnitsPerSecond +
                        local.wMilliseconds * kUnitsPerMillisecond - LocalOffsetUnits();
  if (units < 0) return false;
  file_time = static_cast<uint64_t>(units);
  return true;
}

}  // namespace base
