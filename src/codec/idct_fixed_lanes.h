#pragma once
// The integer inverse DCT of idct_fixed.h on 128-bit lanes, a block in
// each: __m128i for one block, and with AVX2 __m256i for two, every
// instruction here working within 128-bit lanes. The SSE2 and AVX2 files
// include this header under their own targets; the anonymous namespace
// keeps each file's copies its own.
//
// A block is held as eight registers of eight 16-bit values, one row each.
// Multiply-add of 16-bit pairs gives 32-bit sums of two products, so each
// pass interleaves the two values of a pair of frequencies, and the factors
// of the pair sit in the same order in every 32-bit lane:
// - down the columns the pairs are rows (0, 4), (2, 6), (1, 5), (3, 7),
//   interleaved a word at a time; each row's values are first put in the
//   order 0 4 1 5 2 6 3 7, so the columns come out of the pass with the
//   same pairs of horizontal frequencies next to each other;
// - along the rows, two steps of 32- and 64-bit interleaving make the
//   registers of one pair of horizontal frequencies for four rows, and the
//   pass's sums come out a sample column a register, four rows in each.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/idct_fixed.h"

namespace codec {
namespace {

#define BRISEL_IDCT_INLINE [[gnu::always_inline]] inline

// ---- the register operations, for either width -----------------------------

// Whether V is the 256-bit register; only files built with AVX2 take it.
template <class V>
constexpr bool kWide = sizeof(V) == 32;

template <class V>
BRISEL_IDCT_INLINE V Madd(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_madd_epi16(a, b);
  } else {
    return _mm_madd_epi16(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V Add32(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_add_epi32(a, b);
  } else {
    return _mm_add_epi32(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V Sub32(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_sub_epi32(a, b);
  } else {
    return _mm_sub_epi32(a, b);
  }
}
template <int shift, class V>
BRISEL_IDCT_INLINE V ShiftRight32(V a) {
  if constexpr (kWide<V>) {
    return _mm256_srai_epi32(a, shift);
  } else {
    return _mm_srai_epi32(a, shift);
  }
}
template <int shift, class V>
BRISEL_IDCT_INLINE V ShiftLeft32(V a) {
  if constexpr (kWide<V>) {
    return _mm256_slli_epi32(a, shift);
  } else {
    return _mm_slli_epi32(a, shift);
  }
}
template <int shift, class V>
BRISEL_IDCT_INLINE V ShiftRightUnsigned16(V a) {
  if constexpr (kWide<V>) {
    return _mm256_srli_epi16(a, shift);
  } else {
    return _mm_srli_epi16(a, shift);
  }
}
template <class V>
BRISEL_IDCT_INLINE V Packs32(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_packs_epi32(a, b);
  } else {
    return _mm_packs_epi32(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V Packs16(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_packs_epi16(a, b);
  } else {
    return _mm_packs_epi16(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V Packus16(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_packus_epi16(a, b);
  } else {
    return _mm_packus_epi16(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V UnpackLo16(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_unpacklo_epi16(a, b);
  } else {
    return _mm_unpacklo_epi16(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V UnpackHi16(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_unpackhi_epi16(a, b);
  } else {
    return _mm_unpackhi_epi16(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V UnpackLo32(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_unpacklo_epi32(a, b);
  } else {
    return _mm_unpacklo_epi32(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V UnpackHi32(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_unpackhi_epi32(a, b);
  } else {
    return _mm_unpackhi_epi32(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V UnpackLo64(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_unpacklo_epi64(a, b);
  } else {
    return _mm_unpacklo_epi64(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V UnpackHi64(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_unpackhi_epi64(a, b);
  } else {
    return _mm_unpackhi_epi64(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V And(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_and_si256(a, b);
  } else {
    return _mm_and_si128(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V AndNot(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_andnot_si256(a, b);
  } else {
    return _mm_andnot_si128(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V AddsUnsigned16(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_adds_epu16(a, b);
  } else {
    return _mm_adds_epu16(a, b);
  }
}
template <class V>
BRISEL_IDCT_INLINE V SubsUnsigned16(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_subs_epu16(a, b);
  } else {
    return _mm_subs_epu16(a, b);
  }
}
// Lane 0 of each 128-bit lane in all four of its 32-bit lanes.
template <class V>
BRISEL_IDCT_INLINE V FirstLane32(V a) {
  if constexpr (kWide<V>) {
    return _mm256_shuffle_epi32(a, 0);
  } else {
    return _mm_shuffle_epi32(a, 0);
  }
}
template <class V>
BRISEL_IDCT_INLINE V Splat(int32_t value) {
  if constexpr (kWide<V>) {
    return _mm256_set1_epi32(value);
  } else {
    return _mm_set1_epi32(value);
  }
}
template <class V>
BRISEL_IDCT_INLINE V Splat16(int16_t value) {
  if constexpr (kWide<V>) {
    return _mm256_set1_epi16(value);
  } else {
    return _mm_set1_epi16(value);
  }
}
// All ones in word 0 of each 128-bit lane.
template <class V>
BRISEL_IDCT_INLINE V FirstWords() {
  if constexpr (kWide<V>) {
    return _mm256_setr_epi32(0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0);
  } else {
    return _mm_setr_epi32(0xFFFF, 0, 0, 0);
  }
}
// Magnitudes of 16-bit values, -32768 giving 32768 as an unsigned word.
template <class V>
BRISEL_IDCT_INLINE V Magnitudes(V a) {
#if defined(__SSSE3__)
  if constexpr (kWide<V>) {
    return _mm256_abs_epi16(a);
  } else {
    return _mm_abs_epi16(a);
  }
#else
  return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a));
#endif
}
template <class V>
BRISEL_IDCT_INLINE bool AllZero(V a) {
#if defined(__SSE4_1__)
  if constexpr (kWide<V>) {
    return _mm256_testz_si256(a, a) != 0;
  } else {
    return _mm_testz_si128(a, a) != 0;
  }
#else
  return _mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())) == 0xFFFF;
#endif
}
// Words 0 1 2 3 4 5 6 7 of each lane to 0 4 1 5 2 6 3 7.
template <class V>
BRISEL_IDCT_INLINE V PairHalves(V row) {
#if defined(__SSSE3__)
  constexpr char k[16] = {0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15};
  if constexpr (kWide<V>) {
    return _mm256_shuffle_epi8(row, _mm256_setr_epi8(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8],
                                                                k[9], k[10], k[11], k[12], k[13], k[14], k[15], k[0],
                                                                k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9],
                                                                k[10], k[11], k[12], k[13], k[14], k[15]));
  } else {
    return _mm_shuffle_epi8(row, _mm_setr_epi8(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9],
                                                         k[10], k[11], k[12], k[13], k[14], k[15]));
  }
#else
  return _mm_unpacklo_epi16(row, _mm_srli_si128(row, 8));
#endif
}

// ---- the transform ----------------------------------------------------------------

// The factors a and b in each 32-bit lane, a in the low half: multiply-add
// with a pair register takes a for its first value and b for its second.
template <class V>
BRISEL_IDCT_INLINE V Factors(int a, int b) {
  return Splat<V>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                       static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

// Whether a block's coefficients, rows in their natural order, are within
// the bounds of idct_fixed.h in every lane: the magnitudes of each column's
// coefficients, the first left out, add up to at most kFixedIDCTColumnBound,
// and half the first one's is at most that too. Unsigned sums saturate
// at 65535, so they cannot wrap back below the bound.
template <class V>
BRISEL_IDCT_INLINE bool WithinBounds(const V* rows, V firstWord) {
  const V first = Magnitudes(rows[0]);
  V sum = AndNot(firstWord, first);
#pragma GCC unroll 7
  for (int r = 1; r < 8; ++r) sum = AddsUnsigned16(sum, Magnitudes(rows[r]));
  static_assert(kFixedIDCTFirstBound >> 1 == kFixedIDCTColumnBound);
  const V halfFirst = ShiftRightUnsigned16<1>(And(firstWord, first));
  sum = AddsUnsigned16(sum, SubsUnsigned16(halfFirst, sum));  // the larger of the two
  return AllZero(SubsUnsigned16(sum, Splat16<V>(kFixedIDCTColumnBound)));
}

// The even part's four sums come from two of each pair: samples 1 and 2
// share their sums of frequencies 0 and 4 with opposite signs of those of 2
// and 6, as do samples 0 and 3.
template <const FixedIDCTFactors& factors>
constexpr bool EvenSumsShareTheirParts() {
  const auto& f = factors.at;
  return f[0][2] == f[0][1] && f[4][2] == f[4][1] && f[2][2] == -f[2][1] && f[6][2] == -f[6][1] &&
         f[0][3] == f[0][0] && f[4][3] == f[4][0] && f[2][3] == -f[2][0] && f[6][3] == -f[6][0];
}

// The eight sums of one direction, bias included, from the four pair
// registers of its frequencies; sample 7 - n takes sample n's even part
// less its odd part.
template <const FixedIDCTFactors& factors, class V>
BRISEL_IDCT_INLINE void Sums(V p04, V p26, V p15, V p37, V bias, V* sums) {
  static_assert(EvenSumsShareTheirParts<factors>());
  const auto& f = factors.at;
  const V t0 = Add32(Madd(p04, Factors<V>(f[0][0], f[4][0])), bias);
  const V t1 = Add32(Madd(p04, Factors<V>(f[0][1], f[4][1])), bias);
  const V t3 = Madd(p26, Factors<V>(f[2][0], f[6][0]));
  const V t2 = Madd(p26, Factors<V>(f[2][1], f[6][1]));
  const V even[4] = {Add32(t0, t3), Add32(t1, t2), Sub32(t1, t2), Sub32(t0, t3)};
#pragma GCC unroll 4
  for (int n = 0; n < 4; ++n) {
    const V odd = Add32(Madd(p15, Factors<V>(f[1][n], f[5][n])), Madd(p37, Factors<V>(f[3][n], f[7][n])));
    sums[n] = Add32(even[n], odd);
    sums[7 - n] = Sub32(even[n], odd);
  }
}

// Down the columns: rows of coefficients in, rows of 16-bit values out,
// both with each row's words in the order 0 4 1 5 2 6 3 7. The values
// must fit (WithinBounds).
template <class V>
BRISEL_IDCT_INLINE void Columns(const V* in, V* out) {
  const V bias = Splat<V>(1 << (kFixedIDCTColumnShift - 1));
  V low[8], high[8];
  Sums<kFixedIDCTColumnFactors>(UnpackLo16(in[0], in[4]), UnpackLo16(in[2], in[6]), UnpackLo16(in[1], in[5]),
                                UnpackLo16(in[3], in[7]), bias, low);
  Sums<kFixedIDCTColumnFactors>(UnpackHi16(in[0], in[4]), UnpackHi16(in[2], in[6]), UnpackHi16(in[1], in[5]),
                                UnpackHi16(in[3], in[7]), bias, high);
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y)
    out[y] = Packs32(ShiftRight32<kFixedIDCTColumnShift>(low[y]), ShiftRight32<kFixedIDCTColumnShift>(high[y]));
}

// Along the rows, with the bias that carries the first coefficient:
// samples[x][h] holds sample column x of rows 4h .. 4h + 3, one 32-bit
// value a row, not yet saturated.
template <class V>
BRISEL_IDCT_INLINE void Rows(const V* in, V bias, V (*samples)[2]) {
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    const V* rows = in + 4 * h;
    // Each 32-bit lane of a row holds one pair: (0, 4), (1, 5), (2, 6), (3, 7).
    const V low01 = UnpackLo32(rows[0], rows[1]), high01 = UnpackHi32(rows[0], rows[1]);
    const V low23 = UnpackLo32(rows[2], rows[3]), high23 = UnpackHi32(rows[2], rows[3]);
    V sums[8];
    Sums<kFixedIDCTRowFactors>(UnpackLo64(low01, low23), UnpackLo64(high01, high23), UnpackHi64(low01, low23),
                               UnpackHi64(high01, high23), bias, sums);
#pragma GCC unroll 8
    for (int x = 0; x < 8; ++x) samples[x][h] = ShiftRight32<kFixedIDCTRowShift>(sums[x]);
  }
}

// The whole transform of rows of coefficients in their natural order;
// false, and nothing done, when they are not within the bounds.
template <class V>
BRISEL_IDCT_INLINE bool Transform(V* rows, V (*samples)[2]) {
  const V firstWord = FirstWords<V>();
  if (!WithinBounds(rows, firstWord)) return false;
  // X[0][0] * 2^18 plus the rounding, in every lane, from the first word
  // of row 0 in 32 bits taken to every lane.
  const V first = FirstLane32(Madd(rows[0], Factors<V>(1, 0)));
  const V rowBias = Add32(Add32(Splat<V>((1 << (kFixedIDCTRowShift - 1)) - 1), And(ShiftRight32<2>(first), Splat<V>(1))),
                          ShiftLeft32<kFixedIDCTRowShift - 2>(first));
  rows[0] = AndNot(firstWord, rows[0]);
  V columns[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) rows[r] = PairHalves(rows[r]);
  Columns(rows, columns);
  Rows(columns, rowBias, samples);
  return true;
}

// Saturated to bytes, signed or not, in 16-byte lanes. Packs of 16-bit
// values saturate as the values' own saturation would.
template <class V>
BRISEL_IDCT_INLINE V PackBytes(V a, V b, bool isSigned) {
  return isSigned ? Packs16(a, b) : Packus16(a, b);
}

#if defined(__SSSE3__)
// The samples as bytes, rows 2k and 2k + 1 of each lane in bytes[k]:
// within each half of the rows, four columns' bytes pack into one 4 x 4
// block (a column each four bytes), which a byte shuffle turns to a row
// each four bytes; the left and right blocks' rows interleave to whole
// rows.
template <class V, class Pack>
BRISEL_IDCT_INLINE void BytesOfSamples(const V (*samples)[2], V* bytes, Pack pack) {
  V order;
  if constexpr (sizeof(V) == 16) {
    order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  } else {
    order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10,
                             14, 3, 7, 11, 15);
  }
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    V blocks[2];
    for (int side = 0; side < 2; ++side) {
      const V (*s)[2] = samples + 4 * side;
      const V packed = pack(Packs32(s[0][h], s[1][h]), Packs32(s[2][h], s[3][h]));
      if constexpr (sizeof(V) == 16) {
        blocks[side] = _mm_shuffle_epi8(packed, order);
      } else {
        blocks[side] = _mm256_shuffle_epi8(packed, order);
      }
    }
    bytes[2 * h] = UnpackLo32(blocks[0], blocks[1]);
    bytes[2 * h + 1] = UnpackHi32(blocks[0], blocks[1]);
  }
}
#endif

// Rows 2k and 2k + 1 of one block's bytes, the low and high 8 bytes of a
// register, to out + 2k * stride and out + (2k + 1) * stride.
BRISEL_IDCT_INLINE void StoreRowPairs(const __m128i* bytes, uint8_t* out, ptrdiff_t stride) {
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * k * stride), bytes[k]);
    _mm_storeh_pd(reinterpret_cast<double*>(out + (2 * k + 1) * stride), _mm_castsi128_pd(bytes[k]));
  }
}

#undef BRISEL_IDCT_INLINE

}  // namespace
}  // namespace codec
