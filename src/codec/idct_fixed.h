#pragma once
// The lossy decoder's 8 x 8 inverse DCT in integers: 16-bit coefficients,
// 16-bit cosine factors, 32-bit sums, a rounding shift between the two
// passes and one at the end that takes the quarter. Every variant
// (portable, SSE2, AVX2) computes the same integers, so the samples do not
// depend on the processor.
//
// The transform of one direction, n the sample and u the frequency:
//   x[n] = (sum over u of X[u] * factor[u][n] + bias) >> shift
// with factor[u][n] = round(2^b cos((2n + 1) u pi / 16)), 2^b for u = 0:
//   down the columns b = 14, bias 2^8, shift 9, which leaves 32 times the
//     exact values, five bits below the point to carry to the rows; the
//     values are kept whole, however large;
//   along the rows b = 13, shift 20 (a quarter of the 2^18 scale the two
//     passes leave), bias 2^19 - 1 + bit 2 of X[0][0]: a sum halfway
//     between two samples rounds up or down as that bit says, so a block
//     of the first coefficient alone rounds its quarter to even, as the
//     float transform does (FlatBlockSample), and other halfway sums go
//     either way alike.
//
// The SIMD kernels hold the columns' values in 16 bits and their sums in
// 32. The first coefficient X[0][0] adds exactly 32 X[0][0] to every value
// of column 0 (16384 is a multiple of 2^9), so they leave it out of the
// columns and add X[0][0] * 2^18 to the sums along the rows instead. Then
// the values fit 16 bits when every column's other coefficients add up to
// at most kFixedIDCTColumnBound in magnitude ((16384 * 1023 + 2^8) >> 9 is
// 32736), and the row sums fit 32 bits when besides |X[0][0]| is at most
// kFixedIDCTFirstBound (32736 * 45683 + 2047 * 2^18 + 2^19 is below 2^31,
// 45683 the largest sum of a sample's row factor magnitudes). Coded
// pictures' blocks are far inside both bounds; other blocks take the
// portable code, which sums in 64 bits.

#include <cstddef>
#include <cstdint>

namespace codec {

struct BlockBytes;

// round(2^b cos(k pi / 16)) for k = 0 .. 7, b = 14 and 13.
inline constexpr int16_t kFixedIDCTColumnCosines[8] = {16384, 16069, 15137, 13623, 11585, 9102, 6270, 3196};
inline constexpr int16_t kFixedIDCTRowCosines[8] = {8192, 8035, 7568, 6811, 5793, 4551, 3135, 1598};

// Factor [u][n]: frequency u at sample n, from the cosines by the
// symmetries of the cosine, so every sign and magnitude is exactly the one
// the SIMD kernels pair up.
struct FixedIDCTFactors {
  int16_t at[8][8];
};
constexpr FixedIDCTFactors MakeFixedIDCTFactors(const int16_t (&cosines)[8]) {
  FixedIDCTFactors factors{};
  for (int u = 0; u < 8; ++u) {
    for (int n = 0; n < 8; ++n) {
      int k = ((2 * n + 1) * u) % 32;  // cos(k pi / 16)
      if (k > 16) k = 32 - k;
      factors.at[u][n] = k > 8 ? static_cast<int16_t>(-cosines[16 - k]) : (k == 8 ? int16_t{0} : cosines[k]);
    }
  }
  return factors;
}
inline constexpr FixedIDCTFactors kFixedIDCTColumnFactors = MakeFixedIDCTFactors(kFixedIDCTColumnCosines);
inline constexpr FixedIDCTFactors kFixedIDCTRowFactors = MakeFixedIDCTFactors(kFixedIDCTRowCosines);

inline constexpr int kFixedIDCTColumnShift = 9;
inline constexpr int kFixedIDCTRowShift = 20;
inline constexpr int kFixedIDCTColumnBound = 1023;
inline constexpr int kFixedIDCTFirstBound = 2047;

// The portable transform: the samples saturated to 16 bits in place, or to
// bytes (-128 .. 127 when isSigned, else 0 .. 255), row r of 8 at
// out + r * stride.
void FixedInverseDCT8x8Samples(int16_t* block);
void FixedInverseDCT8x8Bytes(const int16_t* block, uint8_t* out, ptrdiff_t stride, bool isSigned);

namespace sse2 {
void FixedInverseDCT8x8Samples(int16_t* block);
void FixedInverseDCT8x8Bytes(const int16_t* block, uint8_t* out, ptrdiff_t stride, bool isSigned);
}  // namespace sse2

namespace avx2 {
// Only where ProcessorRunsAVX2(); AVX-512 processors take these as well.
void FixedInverseDCT8x8Bytes(const int16_t* block, uint8_t* out, ptrdiff_t stride, bool isSigned);
// Two blocks a call, one in each 128-bit half of the registers.
void FixedInverseDCT8x8BytesPair(const int16_t* first, const BlockBytes& firstBytes, const int16_t* second,
                                 const BlockBytes& secondBytes);
}  // namespace avx2

}  // namespace codec
