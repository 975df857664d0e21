#include "codec/colour_matrix.h"

namespace {

// Rows by output plane, columns blue, green, red; kept in double precision.
constexpr double kMatrix[3][3] = {
    {1.0 / 8, 7.0 / 12, 7.0 / 24},
    {1.0 / 2, -1.0 / 3, -1.0 / 6},
    {-1.0 / 12, -7.0 / 18, 17.0 / 36},
};

}  // namespace

void kavroConvertRGBToYUV(float* p0, float* p1, float* p2, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const double b = p0[i], g = p1[i], r = p2[i];
    p0[i] = static_cast<float>(b * kMatrix[0][0] + g * kMatrix[0][1] + r * kMatrix[0][2]);
    p1[i] = static_cast<float>(b * kMatrix[1][0] + g * kMatrix[1][1] + r * kMatrix[1][2]);
    p2[i] = static_cast<float>(b * kMatrix[2][0] + g * kMatrix[2][1] + r * kMatrix[2][2]);
  }
}
