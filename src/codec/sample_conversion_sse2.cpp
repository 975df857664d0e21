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

const SampleLoops& kPortable = kPortableSampleLoops;

// Eight floats at p, clamped to [low, high], rounded in the current mode
// and packed to signed 16-bit words.
__m128i ConvertEight(const float* p, __m128 low, __m128 high) {
  __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
  a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
  b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
  return _mm_packs_epi32(_mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(a, low), high)),
                         _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(b, low), high)));
}

void StoreEightFloats(float* dst, __m128i first, __m128i second) {
  _mm_storeu_ps(dst, _mm_cvtepi32_ps(first));
  _mm_storeu_ps(dst + 4, _mm_cvtepi32_ps(second));
}

void BytesToFloats(float* dst, const uint8_t* src, uint32_t count) {
  const __m128i zero = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)), zero);
    StoreEightFloats(dst + i, _mm_unpacklo_epi16(words, zero), _mm_unpackhi_epi16(words, zero));
  }
  kPortable.bytesToFloats(dst + i, src + i, count - i);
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
  kPortable.signedBytesToFloats(dst + i, src + i, count - i);
}

// Runs of eight clamped words, narrowed to bytes by Pack (saturating, so
// already-clamped words pass unchanged); returns how many were done.
template <class Pack>
uint32_t ByteRuns(void* dst, const float* src, uint32_t count, float low, float high, Pack pack) {
  const __m128 lows = _mm_set1_ps(low), highs = _mm_set1_ps(high);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i words = ConvertEight(src + i, lows, highs);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(static_cast<uint8_t*>(dst) + i), pack(words, words));
  }
  return i;
}

void FloatsToBytes(uint8_t* dst, const float* src, uint32_t count) {
  const uint32_t i =
      ByteRuns(dst, src, count, 0.0f, 255.0f, [](__m128i a, __m128i b) { return _mm_packus_epi16(a, b); });
  kPortable.floatsToBytes(dst + i, src + i, count - i);
}

void FloatsToSignedBytes(int8_t* dst, const float* src, uint32_t count) {
  const uint32_t i =
      ByteRuns(dst, src, count, -128.0f, 127.0f, [](__m128i a, __m128i b) { return _mm_packs_epi16(a, b); });
  kPortable.floatsToSignedBytes(dst + i, src + i, count - i);
}

void StoreFloatsAsInt16(int16_t* dst, ptrdiff_t step, const float* src, uint32_t count) {
  const __m128 low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i words = ConvertEight(src + i, low, high);
    int16_t* out = dst + static_cast<ptrdiff_t>(i) * step;
    if (step == 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
    } else {
      alignas(16) int16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), words);
      for (int k = 0; k < 8; ++k) out[k * step] = lanes[k];
    }
  }
  kPortable.storeFloatsAsInt16(dst + static_cast<ptrdiff_t>(i) * step, step, src + i, count - i);
}

// p[i] *= factor(i), eight at a time.
template <class Factor>
uint32_t MultiplyRuns(float* p, uint32_t count, Factor factor) {
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_ps(p + i, _mm_mul_ps(_mm_loadu_ps(p + i), factor(i)));
    _mm_storeu_ps(p + i + 4, _mm_mul_ps(_mm_loadu_ps(p + i + 4), factor(i + 4)));
  }
  return i;
}

void ScaleFloats(float* p, float x, uint32_t count) {
  const __m128 factor = _mm_set1_ps(x);
  const uint32_t i = MultiplyRuns(p, count, [factor](uint32_t) { return factor; });
  kPortable.scaleFloats(p + i, x, count - i);
}

void MultiplyFloats(float* p, const float* q, uint32_t count) {
  const uint32_t i = MultiplyRuns(p, count, [q](uint32_t at) { return _mm_loadu_ps(q + at); });
  kPortable.multiplyFloats(p + i, q + i, count - i);
}

}  // namespace

const SampleLoops kSampleLoops = {
    BytesToFloats,      SignedBytesToFloats, FloatsToBytes,  FloatsToSignedBytes,
    StoreFloatsAsInt16, ScaleFloats,         MultiplyFloats,
};

}  // namespace codec::sse2

#endif  // __SSE2__
