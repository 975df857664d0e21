// The SSE variant of the sample loops: runs of 8 elements in vector
// registers, the rest by the portable loop. Conversions to integers clamp in
// float first (NaN to 0), so the processor's conversion never sees a value
// out of range: on its own it turns those, and NaN, into the most negative
// integer, which saturation would then pass on as the lowest sample.
#include "codec/variants.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace codec::sse2 {
namespace {

// Eight floats at p, clamped and rounded to int32 in the current mode.
void ConvertEight(const float* p, __m128 low, __m128 high, __m128i* first, __m128i* second) {
  __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
  a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
  b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
  *first = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(a, low), high));
  *second = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(b, low), high));
}

void StoreEightFloats(float* dst, __m128i first, __m128i second) {
  _mm_storeu_ps(dst, _mm_cvtepi32_ps(first));
  _mm_storeu_ps(dst + 4, _mm_cvtepi32_ps(second));
}

}  // namespace

void BytesToFloats(float* dst, const uint8_t* src, uint32_t count) {
  const __m128i zero = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)), zero);
    StoreEightFloats(dst + i, _mm_unpacklo_epi16(words, zero), _mm_unpackhi_epi16(words, zero));
  }
  portable::BytesToFloats(dst + i, src + i, count - i);
}

void SignedBytesToFloats(float* dst, const int8_t* src, uint32_t count) {
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
    // Each byte into the high half of its word, then shifted down with sign.
    const __m128i words = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
    StoreEightFloats(dst + i, _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16),
                     _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16));
  }
  portable::SignedBytesToFloats(dst + i, src + i, count - i);
}

void FloatsToBytes(uint8_t* dst, const float* src, uint32_t count) {
  const __m128 low = _mm_set1_ps(0.0f), high = _mm_set1_ps(255.0f);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i first, second;
    ConvertEight(src + i, low, high, &first, &second);
    const __m128i words = _mm_packs_epi32(first, second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(words, words));
  }
  portable::FloatsToBytes(dst + i, src + i, count - i);
}

void FloatsToSignedBytes(int8_t* dst, const float* src, uint32_t count) {
  const __m128 low = _mm_set1_ps(-128.0f), high = _mm_set1_ps(127.0f);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i first, second;
    ConvertEight(src + i, low, high, &first, &second);
    const __m128i words = _mm_packs_epi32(first, second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi16(words, words));
  }
  portable::FloatsToSignedBytes(dst + i, src + i, count - i);
}

void StoreFloatsAsInt16(int16_t* dst, ptrdiff_t step, const float* src, uint32_t count) {
  const __m128 low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i first, second;
    ConvertEight(src + i, low, high, &first, &second);
    const __m128i words = _mm_packs_epi32(first, second);
    int16_t* out = dst + static_cast<ptrdiff_t>(i) * step;
    if (step == 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
    } else {
      alignas(16) int16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), words);
      for (int k = 0; k < 8; ++k) out[k * step] = lanes[k];
    }
  }
  portable::StoreFloatsAsInt16(dst + static_cast<ptrdiff_t>(i) * step, step, src + i, count - i);
}

void ScaleFloats(float* p, float x, uint32_t count) {
  const __m128 factor = _mm_set1_ps(x);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_ps(p + i, _mm_mul_ps(_mm_loadu_ps(p + i), factor));
    _mm_storeu_ps(p + i + 4, _mm_mul_ps(_mm_loadu_ps(p + i + 4), factor));
  }
  portable::ScaleFloats(p + i, x, count - i);
}

void MultiplyFloats(float* p, const float* q, uint32_t count) {
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_ps(p + i, _mm_mul_ps(_mm_loadu_ps(p + i), _mm_loadu_ps(q + i)));
    _mm_storeu_ps(p + i + 4, _mm_mul_ps(_mm_loadu_ps(p + i + 4), _mm_loadu_ps(q + i + 4)));
  }
  portable::MultiplyFloats(p + i, q + i, count - i);
}

}  // namespace codec::sse2

#endif  // __SSE2__
