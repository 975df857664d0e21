/*
 * Rounds first and tests the range afterwards, so a value that rounds up to the limit is caught
 * before the cast.
 */
#include "codec/rounding.h"

#include <cmath>
#include <limits>

int32_t krwRoundFloat(float value) {
  const float rounded = std::nearbyint(value);
  // 2^31 is exact in float; NaN fails both tests.
  if (rounded >= -2147483648.0f && rounded < 2147483648.0f) return static_cast<int32_t>(rounded);
  return std::numeric_limits<int32_t>::min();
}

int64_t krwRoundDouble(double value) {
  const double rounded = std::nearbyint(value);
  // 2^63 is excluded because the largest int64_t is 2^63 - 1.
  if (rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0) return static_cast<int64_t>(rounded);
  return std::numeric_limits<int64_t>::min();
}
