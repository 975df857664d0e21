// The integer inverse DCT of idct_fixed.h with AVX2: two blocks a call,
// one in each 128-bit half of the registers, or one block in 128-bit
// registers; the byte shuffles of the wider set take the samples from
// columns to rows in their packed bytes.
#include "codec/idct_fixed.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include "codec/idct_fixed_lanes.h"
#include "codec/lossy_loops.h"

namespace codec::avx2 {
namespace {

__m128i LoadRow(const int16_t* block, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
}

template <bool isSigned>
struct Pack {
  template <class V>
  [[gnu::always_inline]] V operator()(V a, V b) const {
    return PackBytes(a, b, isSigned);
  }
};

// The two halves of each register as two blocks' bytes.
[[gnu::always_inline]] inline void StoreHalves(const __m256i* bytes, int first, const BlockBytes& low, const BlockBytes& high) {
  const __m128i lows[2] = {_mm256_castsi256_si128(bytes[0]), _mm256_castsi256_si128(bytes[1])};
  const __m128i highs[2] = {_mm256_extracti128_si256(bytes[0], 1), _mm256_extracti128_si256(bytes[1], 1)};
  StoreRowPairs(lows, first, 2, low.out, low.stride);
  StoreRowPairs(highs, first, 2, high.out, high.stride);
}

}  // namespace

void FixedInverseDCT8x8Bytes(const int16_t* block, uint8_t* out, ptrdiff_t stride, bool isSigned) {
  __m128i rows[8];
  for (int r = 0; r < 8; ++r) rows[r] = LoadRow(block, r);
  const bool done = Transform(rows, [&](int h, const __m128i* samples) {
    __m128i bytes[2];
    if (isSigned) {
      BytesOfSamples(samples, bytes, Pack<true>{});
    } else {
      BytesOfSamples(samples, bytes, Pack<false>{});
    }
    StoreRowPairs(bytes, 2 * h, 2, out, stride);
  });
  if (!done) codec::FixedInverseDCT8x8Bytes(block, out, stride, isSigned);
}

void FixedInverseDCT8x8BytesPair(const int16_t* first, const BlockBytes& firstBytes, const int16_t* second,
                                 const BlockBytes& secondBytes) {
  __m256i rows[8];
  for (int r = 0; r < 8; ++r) rows[r] = _mm256_set_m128i(LoadRow(second, r), LoadRow(first, r));
  const bool sameSign = firstBytes.isSigned == secondBytes.isSigned;
  const bool done = Transform(rows, [&](int h, const __m256i* samples) {
    __m256i bytes[2];
    if (sameSign) {
      if (firstBytes.isSigned) {
        BytesOfSamples(samples, bytes, Pack<true>{});
      } else {
        BytesOfSamples(samples, bytes, Pack<false>{});
      }
    } else {
      // Each half packed as its own block asks.
      __m256i signedBytes[2], unsignedBytes[2];
      BytesOfSamples(samples, signedBytes, Pack<true>{});
      BytesOfSamples(samples, unsignedBytes, Pack<false>{});
      const __m256i* low = firstBytes.isSigned ? signedBytes : unsignedBytes;
      const __m256i* high = secondBytes.isSigned ? signedBytes : unsignedBytes;
      for (int k = 0; k < 2; ++k) bytes[k] = _mm256_blend_epi32(low[k], high[k], 0xF0);
    }
    StoreHalves(bytes, 2 * h, firstBytes, secondBytes);
  });
  if (!done) {
    codec::FixedInverseDCT8x8Bytes(first, firstBytes.out, firstBytes.stride, firstBytes.isSigned);
    codec::FixedInverseDCT8x8Bytes(second, secondBytes.out, secondBytes.stride, secondBytes.isSigned);
  }
}

}  // namespace codec::avx2

#endif  // __AVX2__
