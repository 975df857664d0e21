// The archive entry cipher's block permutation with byte shuffles: for each
// bit j of the output bytes, two shuffles gather the input byte that holds
// each output byte's bit j from the block's two halves, and a masked compare
// turns the bit wanted into bit j. Sixteen output bytes a step, the same
// bytes as the portable loop.
#include "base/bshf_crypt.h"

#if defined(__SSSE3__)

#include <tmmintrin.h>

namespace base::ssse3 {

void PermuteBshfBlock(const BshfBlockPlan& plan, const uint8_t* input, uint8_t* output) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 16));
  // A shuffle index with its top bit set gives zero: byte indices 0 to 15
  // biased by 0x70 select from the low half only, and with the top bit
  // flipped indices 16 to 31 select from the high half only.
  const __m128i bias = _mm_set1_epi8(0x70);
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i out[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
  for (uint32_t j = 0; j < 8; ++j) {
    const __m128i bit = _mm_set1_epi8(static_cast<char>(0x80u >> j));
    for (uint32_t half = 0; half < 2; ++half) {
      const __m128i index =
          _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.byte_of[j] + 16 * half)), bias);
      const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.bit_of[j] + 16 * half));
      const __m128i gathered =
          _mm_or_si128(_mm_shuffle_epi8(low, index), _mm_shuffle_epi8(high, _mm_xor_si128(index, flip)));
      const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(gathered, mask), mask);
      out[half] = _mm_or_si128(out[half], _mm_and_si128(set, bit));
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output), out[0]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 16), out[1]);
}

}  // namespace base::ssse3

#endif
