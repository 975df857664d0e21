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

// Eight pixels a step: the planes' bytes unpacked to 32-bit pixels (the
// fourth byte zero), pairs of pixels closed up to six bytes in each 64-bit
// lane, and the lanes stored overlapping, the last one as four and two bytes
// so that nothing past the eighth pixel is written.
void StoreThreeChannels(uint8_t* dst, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, size_t count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi64x(0x0000000000FFFFFFll), high = _mm_set1_epi64x(0x0000FFFFFF000000ll);
  size_t x = 0;
  for (; x + 8 <= count; x += 8, dst += 24) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c0 + x));
    const __m128i g = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c1 + x));
    const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c2 + x));
    const __m128i bg = _mm_unpacklo_epi8(b, g);
    const __m128i rz = _mm_unpacklo_epi8(r, zero);
    __m128i first = _mm_unpacklo_epi16(bg, rz), second = _mm_unpackhi_epi16(bg, rz);
    first = _mm_or_si128(_mm_and_si128(first, low), _mm_and_si128(_mm_srli_epi64(first, 8), high));
    second = _mm_or_si128(_mm_and_si128(second, low), _mm_and_si128(_mm_srli_epi64(second, 8), high));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 6), _mm_unpackhi_epi64(first, first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 12), second);
    const __m128i last = _mm_unpackhi_epi64(second, second);
    const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(last));
    const uint32_t rest = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_epi64(last, 32)));
    std::memcpy(dst + 18, &word, 4);
    dst[22] = static_cast<uint8_t>(rest);
    dst[23] = static_cast<uint8_t>(rest >> 8);
  }
  kPortableLosslessLoops.storeThreeChannels(dst, c0 + x, c1 + x, c2 + x, count - x);
}

// Two lines a step for the horizontal pass (a running sum within each 64-bit
// lane in three shifted adds), one row a step down each channel.
void PredictEight(uint8_t* block, uint32_t channels, uint8_t operation, uint8_t* left, uint8_t* upper) {
  const uint32_t lines = channels * 8;
  if ((operation & 0x40) != 0) {
    for (uint32_t line = 0; line < lines; line += 2) {
      auto* p = reinterpret_cast<__m128i*>(block + static_cast<size_t>(line) * 8);
      __m128i x = _mm_loadu_si128(p);
      x = _mm_add_epi8(x, _mm_slli_epi64(x, 8));
      x = _mm_add_epi8(x, _mm_slli_epi64(x, 16));
      x = _mm_add_epi8(x, _mm_slli_epi64(x, 32));
      constexpr uint64_t kEveryByte = 0x0101010101010101ull;
      const __m128i edges = _mm_set_epi64x(static_cast<int64_t>(left[line + 1] * kEveryByte),
                                           static_cast<int64_t>(left[line] * kEveryByte));
      _mm_storeu_si128(p, _mm_add_epi8(x, edges));
    }
  }
  for (uint32_t line = 0; line < lines; ++line) left[line] = block[line * 8 + 7];
  if ((operation & 0x80) == 0) return;
  for (uint32_t channel = 0; channel < channels; ++channel) {
    uint8_t* plane = block + channel * 64;
    __m128i above = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper + channel * 8));
    for (uint32_t y = 0; y < 8; ++y) {
      auto* row = reinterpret_cast<__m128i*>(plane + y * 8);
      above = _mm_add_epi8(_mm_loadl_epi64(row), above);
      _mm_storel_epi64(row, above);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(upper + channel * 8), above);
  }
}

}  // namespace

const LosslessLoops kLosslessLoops = {AddBytes, StoreThreeChannels, PredictEight};

}  // namespace codec::sse2

#endif  // __SSE2__
