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

}  // namespace

void FixedInverseDCT8x8Bytes(const int16_t* block, uint8_t* out, ptrdiff_t stride, bool isSigned) {
  __m128i rows[8];
  for (int r = 0; r < 8; ++r) rows[r] = LoadRow(block, r);
  __m128i samples[8][2];
  if (!Transform(rows, samples)) return codec::FixedInverseDCT8x8Bytes(block, out, stride, isSigned);
  __m128i bytes[4];
  if (isSigned) {
    BytesOfSamples(samples, bytes, Pack<true>{});
  } else {
    BytesOfSamples(samples, bytes, Pack<false>{});
  }
  StoreRowPairs(bytes, out, stride);
}

void FixedInverseDCT8x8BytesPair(const int16_t* first, const BlockBytes& firstBytes, const int16_t* second,
                                 const BlockBytes& secondBytes) {
  __m256i rows[8];
  for (int r = 0; r < 8; ++r) rows[r] = _mm256_set_m128i(LoadRow(second, r), LoadRow(first, r));
  __m256i samples[8][2];
  if (!Transform(rows, samples)) {
    codec::FixedInverseDCT8x8Bytes(first, firstBytes.out, firstBytes.stride, firstBytes.isSigned);
    return codec::FixedInverseDCT8x8Bytes(second, secondBytes.out, secondBytes.stride, secondBytes.isSigned);
  }
  __m256i bytes[4];
  if (firstBytes.isSigned == secondBytes.isSigned) {
    if (firstBytes.isSigned) {
      BytesOfSamples(samples, bytes, Pack<true>{});
    } else {
      BytesOfSamples(samples, bytes, Pack<false>{});
    }
  } else {
    // Each half packed as its own block asks.
    __m256i signedBytes[4], unsignedBytes[4];
    BytesOfSamples(samples, signedBytes, Pack<true>{});
    BytesOfSamples(samples, unsignedBytes, Pack<false>{});
    const __m256i* low = firstBytes.isSigned ? signedBytes : unsignedBytes;
    const __m256i* high = secondBytes.isSigned ? signedBytes : unsignedBytes;
    for (int k = 0; k < 4; ++k) bytes[k] = _mm256_blend_epi32(low[k], high[k], 0xF0);
  }
  __m128i halves[2][4];
  for (int k = 0; k < 4; ++k) {
    halves[0][k] = _mm256_castsi256_si128(bytes[k]);
    halves[1][k] = _mm256_extracti128_si256(bytes[k], 1);
  }
  StoreRowPairs(halves[0], firstBytes.out, firstBytes.stride);
  StoreRowPairs(halves[1], secondBytes.out, secondBytes.stride);
}

}  // namespace codec::avx2

#endif  // __AVX2__
