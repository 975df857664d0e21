// The portable integer inverse DCT, which the SIMD kernels must match bit
// for bit.
#include "codec/idct_fixed.h"

#include <algorithm>

namespace codec {
namespace {

// The eight sums of one direction, from the values at[u * step] and the
// direction's factors: the even frequencies' part and the odd ones' part
// of sample n give sample 7 - n as well, whose factors are the same with
// the odd ones negated. In 64 bits, which any block's sums fit.
template <class Value>
void Sums(const Value* at, ptrdiff_t step, const FixedIDCTFactors& factors, int64_t bias, int64_t* sums) {
  for (int n = 0; n < 4; ++n) {
    int64_t even = bias, odd = 0;
    for (int u = 0; u < 8; u += 2) even += int64_t{at[u * step]} * factors.at[u][n];
    for (int u = 1; u < 8; u += 2) odd += int64_t{at[u * step]} * factors.at[u][n];
    sums[n] = even + odd;
    sums[7 - n] = even - odd;
  }
}

// Down the columns into rows[y][u], then along each row: samples[y][x]
// before saturation. Column values stay below 2^23 (32768 * 91366 / 2^9,
// 91366 the largest sum of the column factors' magnitudes), and samples
// below 2^19.
void Transform(const int16_t* block, int32_t* samples) {
  int32_t rows[64];
  int64_t sums[8];
  for (int c = 0; c < 8; ++c) {
    Sums(block + c, 8, kFixedIDCTColumnFactors, int64_t{1} << (kFixedIDCTColumnShift - 1), sums);
    for (int y = 0; y < 8; ++y) rows[8 * y + c] = static_cast<int32_t>(sums[y] >> kFixedIDCTColumnShift);
  }
  const int64_t rowBias = (int64_t{1} << (kFixedIDCTRowShift - 1)) - 1 + ((block[0] >> 2) & 1);
  for (int y = 0; y < 8; ++y) {
    Sums(rows + 8 * y, 1, kFixedIDCTRowFactors, rowBias, sums);
    for (int x = 0; x < 8; ++x) samples[8 * y + x] = static_cast<int32_t>(sums[x] >> kFixedIDCTRowShift);
  }
}

int16_t Saturate16(int32_t value) { return static_cast<int16_t>(std::clamp(value, -32768, 32767)); }

}  // namespace

void FixedInverseDCT8x8Samples(int16_t* block) {
  int32_t samples[64];
  Transform(block, samples);
  for (int i = 0; i < 64; ++i) block[i] = Saturate16(samples[i]);
}

void FixedInverseDCT8x8Bytes(const int16_t* block, uint8_t* out, ptrdiff_t stride, bool isSigned) {
  int32_t samples[64];
  Transform(block, samples);
  const int32_t low = isSigned ? -128 : 0, high = isSigned ? 127 : 255;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) out[y * stride + x] = static_cast<uint8_t>(std::clamp(samples[8 * y + x], low, high));
}

}  // namespace codec
