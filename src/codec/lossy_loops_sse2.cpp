// The SSE2 pixel loops of the lossy decoder: eight strip pixels a step for
// the colour conversion, a row of sixteen pixels for the predictions.
#include "codec/lossy_loops.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace codec::sse2 {
namespace {

const LossyLoops& kPortable = kPortableLossyLoops;

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Byte k of each 32-bit pixel of two vectors, as eight 16-bit lanes,
// sign-extended or not.
template <int k, bool isSigned>
__m128i Plane(__m128i first, __m128i second) {
  if constexpr (isSigned) {
    const __m128i a = _mm_srai_epi32(_mm_slli_epi32(first, 24 - 8 * k), 24);
    const __m128i b = _mm_srai_epi32(_mm_slli_epi32(second, 24 - 8 * k), 24);
    return _mm_packs_epi32(a, b);
  } else {
    const __m128i mask = _mm_set1_epi32(0xFF);
    const __m128i a = _mm_and_si128(_mm_srli_epi32(first, 8 * k), mask);
    const __m128i b = _mm_and_si128(_mm_srli_epi32(second, 8 * k), mask);
    return _mm_packs_epi32(a, b);
  }
}

template <bool residual>
void ConvertPixels(uint8_t* bgra, const uint8_t* yuva, size_t pixels) {
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8, bgra += 32, yuva += 32) {
    const __m128i first = Load(yuva), second = Load(yuva + 16);
    const __m128i y = Plane<0, residual>(first, second);
    const __m128i u = Plane<1, true>(first, second);
    const __m128i v = Plane<2, true>(first, second);
    // The alpha byte passes through unchanged, so its lanes are packed to
    // bytes without saturation below.
    const __m128i alpha = Plane<3, false>(first, second);
    const __m128i b = _mm_add_epi16(y, _mm_srai_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(7)), 2));
    const __m128i uv = _mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(3)), _mm_mullo_epi16(v, _mm_set1_epi16(6)));
    const __m128i g = _mm_sub_epi16(y, _mm_srai_epi16(uv, 3));
    const __m128i r = _mm_add_epi16(y, _mm_srai_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(3)), 1));
    __m128i bg, ra;
    if constexpr (residual) {
      bg = _mm_packs_epi16(b, g);
      // Alpha lanes hold 0 .. 255; re-sign them so the signed pack keeps
      // their bytes.
      const __m128i signedAlpha = _mm_srai_epi16(_mm_slli_epi16(alpha, 8), 8);
      ra = _mm_packs_epi16(r, signedAlpha);
    } else {
      bg = _mm_packus_epi16(b, g);
      ra = _mm_packus_epi16(r, alpha);
    }
    const __m128i br = _mm_unpacklo_epi8(bg, ra);  // B0 R0 B1 R1 ...
    const __m128i ga = _mm_unpackhi_epi8(bg, ra);  // G0 A0 G1 A1 ...
    Store(bgra, _mm_unpacklo_epi8(br, ga));
    Store(bgra + 16, _mm_unpackhi_epi8(br, ga));
  }
  if (residual) {
    kPortable.convertResidualPixels(bgra, yuva, pixels - i);
  } else {
    kPortable.convertKeyPixels(bgra, yuva, pixels - i);
  }
}

void FetchPrediction(uint8_t* out, const uint8_t* source, ptrdiff_t stride, int32_t rows, uint32_t halfPixel) {
  for (int32_t y = 0; y < rows; ++y, out += 64, source += stride) {
    const uint8_t* below = source + stride;
    for (int i = 0; i < 64; i += 16) {
      __m128i value = Load(source + i);
      switch (halfPixel & 3) {
        case 0: break;
        case 1: value = _mm_avg_epu8(value, Load(source + i + 4)); break;
        case 2: value = _mm_avg_epu8(value, Load(below + i)); break;
        default:
          value = _mm_avg_epu8(_mm_avg_epu8(value, Load(source + i + 4)),
                               _mm_avg_epu8(Load(below + i), Load(below + i + 4)));
          break;
      }
      Store(out + i, value);
    }
  }
}

void AverageBytes(uint8_t* dst, const uint8_t* other, size_t bytes) {
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) Store(dst + i, _mm_avg_epu8(Load(dst + i), Load(other + i)));
  kPortable.averageBytes(dst + i, other + i, bytes - i);
}

// prediction + 2 residual in 16-bit lanes, packed with unsigned saturation.
void AddResidual(uint8_t* dst, const uint8_t* prediction, const uint8_t* residual, size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i p = Load(prediction + i), r = Load(residual + i);
    const __m128i rLow = _mm_srai_epi16(_mm_unpacklo_epi8(zero, r), 7);  // 2 * signed residual
    const __m128i rHigh = _mm_srai_epi16(_mm_unpackhi_epi8(zero, r), 7);
    const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), rLow);
    const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(p, zero), rHigh);
    Store(dst + i, _mm_packus_epi16(low, high));
  }
  kPortable.addResidual(dst + i, prediction + i, residual + i, bytes - i);
}

void UpsampleChroma(uint8_t* out, const uint8_t* in, bool interpolate) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  for (int y = 0; y < 16; ++y, out += 16) {
    __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + (y / 2) * 8));
    if (!interpolate) {
      Store(out, _mm_unpacklo_epi8(row, row));
      continue;
    }
    row = _mm_xor_si128(row, flip);
    if (y % 2 != 0 && y / 2 < 7) {
      const __m128i next = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + (y / 2 + 1) * 8));
      row = _mm_avg_epu8(row, _mm_xor_si128(next, flip));
    }
    // previous[x] = row[x - 1], the first sample repeated.
    const __m128i previous = _mm_or_si128(_mm_slli_si128(row, 1), _mm_and_si128(row, _mm_cvtsi32_si128(0xFF)));
    const __m128i odd = _mm_avg_epu8(previous, row);
    Store(out, _mm_xor_si128(_mm_unpacklo_epi8(row, odd), flip));
  }
}

}  // namespace

const LossyLoops kLossyLoops = {
    ConvertPixels<false>, ConvertPixels<true>, FetchPrediction, AverageBytes, AddResidual, UpsampleChroma,
};

}  // namespace codec::sse2

#endif  // __SSE2__
