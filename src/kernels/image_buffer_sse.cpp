// SSE2 forms of the image buffer operations.
#include <emmintrin.h>

#include "kernels/simd.h"

namespace kernels::sse {

// Fills a row with a 48-byte pattern, the shortest that holds both whole 3-byte pixels and whole
// 16-byte stores, without going through the cache. row must be 16-byte aligned and count a
// multiple of 16; StoreFence belongs after the last row.
void StreamFillRow(uint8_t* row, size_t count, const uint8_t pattern[48]) {
  __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
  __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 16));
  __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 32));
  size_t offset = 0;
  for (; offset + 48 <= count; offset += 48) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(row + offset), p0);
    _mm_stream_si128(reinterpret_cast<__m128i*>(row + offset + 16), p1);
    _mm_stream_si128(reinterpret_cast<__m128i*>(row + offset + 32), p2);
  }
  if (offset < count) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(row + offset), p0);
    offset += 16;
  }
  // A 16-byte tail needs p0 alone, a 32-byte tail p1 too.
  if (offset < count) _mm_stream_si128(reinterpret_cast<__m128i*>(row + offset), p1);
}

void StoreFence() { _mm_sfence(); }

}  // namespace kernels::sse
