// The SSE2 byte loops of the lossless block restore.
#include "codec/lossless_loops.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

namespace codec::sse2 {
namespace {

void AddBytes(uint8_t* dst, const uint8_t* src, size_t count) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), sum);
  }
  // Rows of 8-sample blocks are 8 bytes: one 64-bit lane.
  for (; i + 8 <= count; i += 8) {
    const __m128i sum = _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), sum);
  }
  kPortableLosslessLoops.addBytes(dst + i, src + i, count - i);
}

}  // namespace

const LosslessLoops kLosslessLoops = {AddBytes};

}  // namespace codec::sse2

#endif  // __SSE2__
