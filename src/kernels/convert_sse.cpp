// SSE2 forms of the conversion routines.
#include <emmintrin.h>

#include <cstring>

#include "kernels/simd.h"

namespace kernels::sse {

// Pixels are widened to 16-bit lanes and handled four at a time, then singly. Alpha 255 leaves a
// colour byte unchanged and alpha 0 gives 0; colour 200 under alpha 127 becomes 200 × 128 / 256 =
// 100.
void PremultiplyRow(uint8_t* row, int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set_epi16(0, 1, 1, 1, 0, 1, 1, 1);
  const __m128i alpha_lanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i keep_alpha = _mm_set_epi16(256, 0, 0, 0, 256, 0, 0, 0);
  auto two = [&](__m128i pixels) {
    // (A + 1, A + 1, A + 1, 256) per pixel: the alpha lane multiplies by 256
    // and so comes back unchanged.
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    __m128i factor = _mm_or_si128(_mm_andnot_si128(alpha_lanes, _mm_add_epi16(a, one)), keep_alpha);
    // The largest product, 255 × 256 = 65280, fits only an unsigned lane, so the shift must be the
    // logical one.
    return _mm_srli_epi16(_mm_mullo_epi16(pixels, factor), 8);
  };
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
    __m128i lo = two(_mm_unpacklo_epi8(p, zero)), hi = two(_mm_unpackhi_epi8(p, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * x), _mm_packus_epi16(lo, hi));
  }
  // The last one to three pixels use the same lambda, so a pixel's result does not depend on its
  // position, and nothing past the row is touched.
  for (; x < width; ++x) {
    uint32_t value;
    std::memcpy(&value, row + 4 * x, 4);
    __m128i p = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(value)), zero);
    value = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(two(p), zero)));
    std::memcpy(row + 4 * x, &value, 4);
  }
}

// width counts output pixels, so both source rows must hold 2 × width pixels. Sums are cut, not
// rounded: 10, 11, 11, 11 add up to 43 and give 10.
void AverageQuadsRow(uint8_t* out, const uint8_t* row0, const uint8_t* row1, int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  // Two output pixels from four source pixels of each row.
  for (; x + 2 <= width; x += 2) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 8 * x));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 8 * x));
    __m128i sum_lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    __m128i sum_hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    // Lanes 0-3 and 4-7 of each half are the two horizontal neighbours.
    __m128i lo = _mm_add_epi16(sum_lo, _mm_srli_si128(sum_lo, 8));
    __m128i hi = _mm_add_epi16(sum_hi, _mm_srli_si128(sum_hi, 8));
    // Only the low half of lo and hi holds complete sums; four bytes reach at most 1020, well
    // inside a lane.
    __m128i both = _mm_srli_epi16(_mm_unpacklo_epi64(lo, hi), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packus_epi16(both, zero));
  }
  for (; x < width; ++x)
    for (int c = 0; c < 4; ++c)
      out[4 * x + c] = static_cast<uint8_t>((row0[8 * x + c] + row0[8 * x + 4 + c] + row1[8 * x + c] + row1[8 * x + 4 + c]) >> 2);
}

}  // namespace kernels::sse
