// The SSE2 row loops of the frame operations: sixteen bytes at a time, the
// rest by the portable loops.
#include "codec/frame_image_loops.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

namespace codec::sse2 {
namespace {

const FrameLoops& kPortable = kPortableFrameLoops;

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// (a + b) >> 1 per byte: pavgb rounds up, so take back the odd halves.
__m128i AverageDown(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

__m128i Average(__m128i a, __m128i b, FilterRounding rounding) {
  return rounding == FilterRounding::Up ? _mm_avg_epu8(a, b) : AverageDown(a, b);
}

// Rows of a frame go past the cache: streaming stores into the 16-byte
// aligned middle of the destination, plain copies at the ends.
void CopyRow(uint8_t* dst, const uint8_t* src, size_t bytes) {
  if (dst == src) return;
  const bool overlapping = dst < src + bytes && src < dst + bytes;
  if (overlapping || bytes < 32) {
    kPortable.copyRow(dst, src, bytes);
    return;
  }
  const size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
  std::memcpy(dst, src, head);
  size_t i = head;
  for (; i + 16 <= bytes; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), Load(src + i));
  std::memcpy(dst + i, src + i, bytes - i);
}

void AverageRow(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t bytes) {
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) Store(dst + i, AverageDown(Load(a + i), Load(b + i)));
  kPortable.averageRow(dst + i, a + i, b + i, bytes - i);
}

// ref + 2 (dst - 128) in 16-bit lanes, packed back with unsigned saturation.
__m128i ApplyDifferenceHalf(__m128i difference, __m128i reference) {
  const __m128i doubled = _mm_slli_epi16(_mm_sub_epi16(difference, _mm_set1_epi16(128)), 1);
  return _mm_add_epi16(reference, doubled);
}

void ApplyDifferenceRow(uint8_t* dst, const uint8_t* ref, size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i d = Load(dst + i);
    const __m128i r = ref != nullptr ? Load(ref + i) : zero;
    const __m128i low = ApplyDifferenceHalf(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(r, zero));
    const __m128i high = ApplyDifferenceHalf(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(r, zero));
    Store(dst + i, _mm_packus_epi16(low, high));
  }
  kPortable.applyDifferenceRow(dst + i, ref != nullptr ? ref + i : nullptr, bytes - i);
}

uint32_t SumAbsoluteDifferenceRow(const uint8_t* a, const uint8_t* b, int32_t pixels, int32_t bytesPerPixel,
                                  bool countFourth) {
  // Sixteen bytes hold whole pixels of 4 bytes; 24-bit pixels count every
  // byte, so there any 48 bytes (sixteen pixels) go at once.
  const int32_t pixelsPerStep = bytesPerPixel == 4 ? 4 : 16;
  const int32_t bytesPerStep = bytesPerPixel == 4 ? 16 : 48;
  const __m128i mask = bytesPerPixel == 4 && !countFourth ? _mm_set1_epi32(0x00FFFFFF) : _mm_set1_epi32(-1);
  __m128i total = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + pixelsPerStep <= pixels; x += pixelsPerStep, a += bytesPerStep, b += bytesPerStep) {
    for (int32_t offset = 0; offset < bytesPerStep; offset += 16) {
      const __m128i p = _mm_and_si128(Load(a + offset), mask);
      const __m128i q = _mm_and_si128(Load(b + offset), mask);
      total = _mm_add_epi64(total, _mm_sad_epu8(p, q));
    }
  }
  const uint64_t vectorSum = static_cast<uint64_t>(_mm_cvtsi128_si64(total)) +
                             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
  return static_cast<uint32_t>(vectorSum) +
         kPortable.sumAbsoluteDifferenceRow(a, b, pixels - x, bytesPerPixel, countFourth);
}

void FilterHorizontalRow(uint8_t* out, const uint8_t* in, int32_t width, FilterRounding rounding) {
  const size_t bytes = static_cast<size_t>(width) * 4;
  if (width < 6) {
    kPortable.filterHorizontalRow(out, in, width, rounding);
    return;
  }
  std::memcpy(out, in, 4);
  // Inner bytes i = 4 .. bytes - 5 read in[i - 4] and in[i + 4].
  size_t i = 4;
  for (; i + 20 <= bytes; i += 16) {
    const __m128i sides = Average(Load(in + i - 4), Load(in + i + 4), rounding);
    Store(out + i, Average(sides, Load(in + i), rounding));
  }
  for (; i + 4 < bytes; ++i) {
    const int add = rounding == FilterRounding::Up ? 1 : 0;
    const int sides = (in[i - 4] + in[i + 4] + add) >> 1;
    out[i] = static_cast<uint8_t>((sides + in[i] + add) >> 1);
  }
  std::memcpy(out + bytes - 4, in + bytes - 4, 4);
}

void FilterVerticalRow(uint8_t* out, const uint8_t* b0, const uint8_t* b1, const uint8_t* b2, size_t bytes,
                       FilterRounding rounding) {
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) Store(out + i, Average(Average(Load(b0 + i), Load(b2 + i), rounding), Load(b1 + i), rounding));
  kPortable.filterVerticalRow(out + i, b0 + i, b1 + i, b2 + i, bytes - i, rounding);
}

void FinishRows() { _mm_sfence(); }

}  // namespace

const FrameLoops kFrameLoops = {
    CopyRow,
    AverageRow,
    ApplyDifferenceRow,
    SumAbsoluteDifferenceRow,
    FilterHorizontalRow,
    FilterVerticalRow,
    FinishRows,
};

}  // namespace codec::sse2

#endif  // __SSE2__
