#pragma once
// Rounding to the nearest integer in the calling thread's rounding mode (to
// nearest, ties to even, as the engine sets up every thread). A value
// outside the result's range, or NaN, gives the processor's "integer
// indefinite", the most negative value, as the hardware conversion does.

#include <cstdint>

int32_t krwRoundFloat(float value);
int64_t krwRoundDouble(double value);
