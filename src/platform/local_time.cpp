/*
 * Converts the current time with localtime_r and returns its tm_gmtoff; a failed conversion counts
 * as UTC.
 */
#include "platform/local_time.h"

#include <time.h>

namespace platform {

int32_t GetLocalTimeOffsetSeconds() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

}  // namespace platform
