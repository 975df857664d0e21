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

// Eight bytes of a plane as 16-bit lanes, sign-extended or not.
template <bool isSigned>
__m128i Low(__m128i bytes) {
  if constexpr (isSigned) return _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
  return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}
template <bool isSigned>
__m128i High(__m128i bytes) {
  if constexpr (isSigned) return _mm_srai_epi16(_mm_unpackhi_epi8(bytes, bytes), 8);
  return _mm_unpackhi_epi8(bytes, _mm_setzero_si128());
}

struct Colours {
  __m128i b, g, r;
};

Colours Convert(__m128i y, __m128i u, __m128i v) {
  const __m128i b = _mm_add_epi16(y, _mm_srai_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(7)), 2));
  const __m128i uv = _mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(3)), _mm_mullo_epi16(v, _mm_set1_epi16(6)));
  const __m128i g = _mm_sub_epi16(y, _mm_srai_epi16(uv, 3));
  const __m128i r = _mm_add_epi16(y, _mm_srai_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(3)), 1));
  return {b, g, r};
}

template <bool residual>
__m128i Pack(__m128i low, __m128i high) {
  return residual ? _mm_packs_epi16(low, high) : _mm_packus_epi16(low, high);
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

using Output = PixelOutput;

// Sixteen pixels a step, from the four planes; the alpha bytes pass
// through as they are.
template <bool residual, Output output = Output::kFourBytes>
void ConvertPixels(uint8_t* bgra, const uint8_t* yuva, size_t planeBytes, size_t pixels) {
  constexpr size_t kStep = output == Output::kThreeBytes ? 48 : 64;
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16, bgra += kStep, yuva += 16) {
    const __m128i y = Load(yuva), u = Load(yuva + planeBytes), v = Load(yuva + 2 * planeBytes);
    const __m128i alpha = Load(yuva + 3 * planeBytes);
    const Colours low = Convert(Low<residual>(y), Low<true>(u), Low<true>(v));
    const Colours high = Convert(High<residual>(y), High<true>(u), High<true>(v));
    const __m128i b = Pack<residual>(low.b, high.b), g = Pack<residual>(low.g, high.g);
    const __m128i r = Pack<residual>(low.r, high.r);
    const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
    const __m128i raLow = _mm_unpacklo_epi8(r, alpha), raHigh = _mm_unpackhi_epi8(r, alpha);
    const __m128i p0 = _mm_unpacklo_epi16(bgLow, raLow), p1 = _mm_unpackhi_epi16(bgLow, raLow);
    const __m128i p2 = _mm_unpacklo_epi16(bgHigh, raHigh), p3 = _mm_unpackhi_epi16(bgHigh, raHigh);
    if constexpr (output == Output::kThreeBytes) {
      const __m128i t0 = ThreeBytePixels(p0), t1 = ThreeBytePixels(p1);
      const __m128i t2 = ThreeBytePixels(p2), t3 = ThreeBytePixels(p3);
      Store(bgra, _mm_or_si128(t0, _mm_slli_si128(t1, 12)));
      Store(bgra + 16, _mm_or_si128(_mm_srli_si128(t1, 4), _mm_slli_si128(t2, 8)));
      Store(bgra + 32, _mm_or_si128(_mm_srli_si128(t2, 8), _mm_slli_si128(t3, 4)));
    } else if constexpr (output == Output::kKeepFourth) {
      const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
      const __m128i p[4] = {p0, p1, p2, p3};
      for (int k = 0; k < 4; ++k) {
        uint8_t* at = bgra + 16 * k;
        Store(at, _mm_or_si128(_mm_andnot_si128(colour, Load(at)), _mm_and_si128(colour, p[k])));
      }
    } else {
      Store(bgra, p0);
      Store(bgra + 16, p1);
      Store(bgra + 32, p2);
      Store(bgra + 48, p3);
    }
  }
  ConvertLastPixels(residual, output, bgra, yuva, planeBytes, pixels - i);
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

// Two chroma rows a register. Interpolated: the rows between are the
// averages of each register's rows with the rows one further on (the last
// repeated), then every register's samples are interpolated along both
// of its rows at once.
void UpsampleChroma(uint8_t* out, ptrdiff_t stride, const uint8_t* in, bool interpolate) {
  __m128i rows[4];
  for (int j = 0; j < 4; ++j) rows[j] = Load(in + 16 * j);
  if (!interpolate) {
    for (int j = 0; j < 4; ++j, out += 4 * stride) {
      const __m128i first = _mm_unpacklo_epi8(rows[j], rows[j]), second = _mm_unpackhi_epi8(rows[j], rows[j]);
      Store(out, first);
      Store(out + stride, first);
      Store(out + 2 * stride, second);
      Store(out + 3 * stride, second);
    }
    return;
  }
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  for (__m128i& row : rows) row = _mm_xor_si128(row, flip);
  // Bytes 0 and 8 start a row: there the previous sample is the sample.
  const __m128i starts = _mm_set_epi32(0, 0xFF, 0, 0xFF);
  for (int j = 0; j < 4; ++j, out += 4 * stride) {
    // Rows 2j + 1 and 2j + 2 (row 7 twice for the last register).
    const __m128i next = j < 3 ? _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(rows[j]), _mm_castsi128_pd(rows[j + 1]), 1))
                               : _mm_unpackhi_epi64(rows[j], rows[j]);
    const __m128i vertical[2] = {rows[j], _mm_avg_epu8(rows[j], next)};
    for (int k = 0; k < 2; ++k) {
      const __m128i v = vertical[k];
      const __m128i previous = _mm_or_si128(_mm_andnot_si128(starts, _mm_slli_si128(v, 1)), _mm_and_si128(starts, v));
      const __m128i odd = _mm_avg_epu8(previous, v);
      // Output rows 4j + k and 4j + 2 + k.
      Store(out + k * stride, _mm_xor_si128(_mm_unpacklo_epi8(v, odd), flip));
      Store(out + (2 + k) * stride, _mm_xor_si128(_mm_unpackhi_epi8(v, odd), flip));
    }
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

}  // namespace

const LossyLoops kLossyLoops = {
    ConvertPixels<false>, ConvertPixels<true>, FetchPrediction,      AverageBytes,
    AddResidual,
    UpsampleChroma,
    PackSamples,
    ConvertPixels<false, Output::kThreeBytes>,
    ConvertPixels<false, Output::kKeepFourth>,
};

}  // namespace codec::sse2

#endif  // __SSE2__
