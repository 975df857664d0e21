#pragma once
// Local time: the offset of the local clock from UTC.

#include <cstdint>

namespace platform {

// Seconds the local time is ahead of UTC right now (negative west of
// Greenwich), daylight saving included when it is in force now. File times
// are turned into local time with this one offset whatever their date, so a
// time set and read back comes out the same.
int32_t GetLocalTimeOffsetSeconds();

}  // namespace platform
