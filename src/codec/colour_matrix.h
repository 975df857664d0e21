#pragma once
// The lossy image encoder's colour matrix, in place over three planes in the
// image's byte order (blue, green, red):
//   p0 = b/8 + 7g/12 + 7r/24,  p1 = b/2 - g/3 - r/6,  p2 = -b/12 - 7g/18 + 17r/36.
// Grey (b = g = r) becomes (b, 0, 0).

#include <cstdint>

void kavroConvertRGBToYUV(float* p0, float* p1, float* p2, uint32_t count);
