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

// Two rows a step, packed with the saturation of the plane's range.
void PackSamples(uint8_t* out, ptrdiff_t stride, const int16_t* samples, bool isSigned) {
  for (int y = 0; y < 8; y += 2, out += 2 * stride, samples += 16) {
    const __m128i a = Load(reinterpret_cast<const uint8_t*>(samples));
    const __m128i b = Load(reinterpret_cast<const uint8_t*>(samples + 8));
    const __m128i bytes = isSigned ? _mm_packs_epi16(a, b) : _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + stride), _mm_unpackhi_epi64(bytes, bytes));
  }
}

void InterleaveMacroblock(uint8_t* strip, size_t lineBytes, const uint8_t* planes) {
  for (int y = 0; y < 16; ++y, strip += lineBytes, planes += 16) {
    const __m128i luma = Load(planes), u = Load(planes + 256), v = Load(planes + 512), alpha = Load(planes + 768);
    const __m128i yuLow = _mm_unpacklo_epi8(luma, u), yuHigh = _mm_unpackhi_epi8(luma, u);
    const __m128i vaLow = _mm_unpacklo_epi8(v, alpha), vaHigh = _mm_unpackhi_epi8(v, alpha);
    Store(strip, _mm_unpacklo_epi16(yuLow, vaLow));
    Store(strip + 16, _mm_unpackhi_epi16(yuLow, vaLow));
    Store(strip + 32, _mm_unpacklo_epi16(yuHigh, vaHigh));
    Store(strip + 48, _mm_unpackhi_epi16(yuHigh, vaHigh));
  }
}

// Four four-byte pixels to their twelve colour bytes at the bottom of the
// result (the top four are zero): each 64-bit half packs its two pixels to
// six bytes, then the upper half moves down next to the lower.
__m128i ThreeBytePixels(__m128i pixels) {
  const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i second = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000), 0x0000FFFF, static_cast<int>(0xFF000000));
  const __m128i halves =
      _mm_or_si128(_mm_and_si128(pixels, first), _mm_and_si128(_mm_srli_epi64(pixels, 8), second));
  return _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
}

void StoreBGR(uint8_t* bgr, const uint8_t* bgra, size_t pixels) {
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8, bgr += 24, bgra += 32) {
    const __m128i a = ThreeBytePixels(Load(bgra)), b = ThreeBytePixels(Load(bgra + 16));
    Store(bgr, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bgr + 16), _mm_srli_si128(b, 4));
  }
  kPortable.storeBGR(bgr, bgra, pixels - i);
}

void StoreBGRKeepingFourth(uint8_t* pixels, const uint8_t* bgra, size_t count) {
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  size_t i = 0;
  for (; i + 4 <= count; i += 4, pixels += 16, bgra += 16)
    Store(pixels, _mm_or_si128(_mm_andnot_si128(colour, Load(pixels)), _mm_and_si128(colour, Load(bgra))));
  kPortable.storeBGRKeepingFourth(pixels, bgra, count - i);
}

}  // namespace

const LossyLoops kLossyLoops = {
    ConvertPixels<false>, ConvertPixels<true>, FetchPrediction, AverageBytes,        AddResidual,
    UpsampleChroma,       PackSamples,         InterleaveMacroblock, StoreBGR,       StoreBGRKeepingFourth,
};

}  // namespace codec::sse2

#endif  // __SSE2__
