// The integer inverse DCT of idct_fixed.h with SSE2, a block at a time.
#include "codec/idct_fixed.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "codec/idct_fixed_lanes.h"

namespace codec::sse2 {
namespace {

// The samples as 16-bit values, row r in rows[r]: each column saturated to
// 16 bits, then an 8 x 8 transpose of words. False, and nothing done, for
// a block outside the kernels' bounds.
bool SampleRows(const int16_t* block, __m128i* rows) {
  __m128i in[8];
  for (int r = 0; r < 8; ++r) in[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
  __m128i samples[8][2];
  const bool done = Transform(in, [&](int h, const __m128i* half) {
    for (int x = 0; x < 8; ++x) samples[x][h] = half[x];
  });
  if (!done) return false;
  __m128i columns[8];
  for (int x = 0; x < 8; ++x) columns[x] = _mm_packs_epi32(samples[x][0], samples[x][1]);
  // Words, then pairs of words, then halves.
  __m128i a[8], b[8];
  for (int k = 0; k < 4; ++k) {
    a[2 * k] = _mm_unpacklo_epi16(columns[2 * k], columns[2 * k + 1]);
    a[2 * k + 1] = _mm_unpackhi_epi16(columns[2 * k], columns[2 * k + 1]);
  }
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < 2; ++j) {
      b[4 * k + 2 * j] = _mm_unpacklo_epi32(a[4 * k + j], a[4 * k + j + 2]);
      b[4 * k + 2 * j + 1] = _mm_unpackhi_epi32(a[4 * k + j], a[4 * k + j + 2]);
    }
  }
  // b[k] holds rows 2k and 2k + 1 of columns 0-3, b[k + 4] of columns 4-7.
  for (int k = 0; k < 4; ++k) {
    rows[2 * k] = _mm_unpacklo_epi64(b[k], b[k + 4]);
    rows[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[k + 4]);
  }
  return true;
}

}  // namespace

void FixedInverseDCT8x8Samples(int16_t* block) {
  __m128i rows[8];
  if (!SampleRows(block, rows)) return codec::FixedInverseDCT8x8Samples(block);
  for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), rows[r]);
}

void FixedInverseDCT8x8Bytes(const int16_t* block, uint8_t* out, ptrdiff_t stride, bool isSigned) {
  __m128i rows[8];
  if (!SampleRows(block, rows)) return codec::FixedInverseDCT8x8Bytes(block, out, stride, isSigned);
  __m128i bytes[4];
  for (int k = 0; k < 4; ++k) bytes[k] = PackBytes(rows[2 * k], rows[2 * k + 1], isSigned);
  StoreRowPairs(bytes, 0, 4, out, stride);
}

}  // namespace codec::sse2

#endif  // __SSE2__
