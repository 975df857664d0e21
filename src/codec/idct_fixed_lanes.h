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
// Blocks whose rows and columns 5-7 are zero take the pairs (0, 4),
// (2, 6) and (1, 3) in both passes, with the words in the order
// 0 4 1 3 2 6 5 7. The first coefficient stays out of the columns; the
// rows' bias carries it (idct_fixed.h).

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
BRISEL_IDCT_INLINE V Or(V a, V b) {
  if constexpr (kWide<V>) {
    return _mm256_or_si256(a, b);
  } else {
    return _mm_or_si128(a, b);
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
// All ones in words 5-7 of each 128-bit lane.
template <class V>
BRISEL_IDCT_INLINE V LastThreeWords() {
  constexpr int kHigh = static_cast<int>(0xFFFF0000u);
  if constexpr (kWide<V>) {
    return _mm256_setr_epi32(0, 0, kHigh, -1, 0, 0, kHigh, -1);
  } else {
    return _mm_setr_epi32(0, 0, kHigh, -1);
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
// The words of each 128-bit lane in the order 0 4 1 5 2 6 3 7, or with
// words 3 and 5 swapped, 0 4 1 3 2 6 5 7 (with the byte shuffles only).
enum class WordOrder { kHalves, kFirstFive };

template <WordOrder order, class V>
BRISEL_IDCT_INLINE V Reorder(V row) {
#if defined(__SSSE3__)
  constexpr bool five = order == WordOrder::kFirstFive;
  constexpr char k[16] = {0, 1, 8, 9, 2, 3, five ? 6 : 10, five ? 7 : 11, 4, 5, 12, 13, five ? 10 : 6, five ? 11 : 7,
                          14, 15};
  if constexpr (kWide<V>) {
    return _mm256_shuffle_epi8(row, _mm256_setr_epi8(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9], k[10],
                                                     k[11], k[12], k[13], k[14], k[15], k[0], k[1], k[2], k[3], k[4],
                                                     k[5], k[6], k[7], k[8], k[9], k[10], k[11], k[12], k[13], k[14],
                                                     k[15]));
  } else {
    return _mm_shuffle_epi8(row, _mm_setr_epi8(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9], k[10],
                                               k[11], k[12], k[13], k[14], k[15]));
  }
#else
  static_assert(order == WordOrder::kHalves);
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

// What the magnitudes of a block's coefficients (rows in their natural
// order) say, in every lane:
// - within: the block is within the bounds of idct_fixed.h: the magnitudes
//   of each column's coefficients, the first left out, add up to at most
//   kFixedIDCTColumnBound, and half the first one's is at most that too
//   (unsigned sums saturate at 65535, so they cannot wrap back below the
//   bound);
// - firstFive: rows 5-7 and columns 5-7 are all zero, as in nearly every
//   block of a coded picture.
struct Extent {
  bool within, firstFive;
};

template <class V>
BRISEL_IDCT_INLINE Extent ExtentOf(const V* rows, V firstWord) {
  const V first = Magnitudes(rows[0]);
  V head = AndNot(firstWord, first);
#pragma GCC unroll 4
  for (int r = 1; r < 5; ++r) head = AddsUnsigned16(head, Magnitudes(rows[r]));
  const V tail = AddsUnsigned16(AddsUnsigned16(Magnitudes(rows[5]), Magnitudes(rows[6])), Magnitudes(rows[7]));
  V sum = AddsUnsigned16(head, tail);
  const bool firstFive = AllZero(Or(tail, And(sum, LastThreeWords<V>())));
  static_assert(kFixedIDCTFirstBound >> 1 == kFixedIDCTColumnBound);
  const V halfFirst = ShiftRightUnsigned16<1>(And(firstWord, first));
  sum = AddsUnsigned16(sum, SubsUnsigned16(halfFirst, sum));  // the larger of the two
  return {AllZero(SubsUnsigned16(sum, Splat16<V>(kFixedIDCTColumnBound))), firstFive};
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

// The eight sums of one direction, bias included, from the pair registers
// of its frequencies: (0, 4), (2, 6) and the odd ones, (1, 5) and (3, 7),
// or with frequencies 5-7 all zero (firstFive) (1, 3) alone. Sample 7 - n
// takes sample n's even part less its odd part.
template <const FixedIDCTFactors& factors, bool firstFive, class V>
BRISEL_IDCT_INLINE void Sums(V p04, V p26, V oddPair, V otherOddPair, V bias, V* sums) {
  static_assert(EvenSumsShareTheirParts<factors>());
  const auto& f = factors.at;
  const V t0 = Add32(Madd(p04, Factors<V>(f[0][0], f[4][0])), bias);
  const V t1 = Add32(Madd(p04, Factors<V>(f[0][1], f[4][1])), bias);
  const V t3 = Madd(p26, Factors<V>(f[2][0], f[6][0]));
  const V t2 = Madd(p26, Factors<V>(f[2][1], f[6][1]));
  const V even[4] = {Add32(t0, t3), Add32(t1, t2), Sub32(t1, t2), Sub32(t0, t3)};
#pragma GCC unroll 4
  for (int n = 0; n < 4; ++n) {
    V odd;
    if constexpr (firstFive) {
      odd = Madd(oddPair, Factors<V>(f[1][n], f[3][n]));
    } else {
      odd = Add32(Madd(oddPair, Factors<V>(f[1][n], f[5][n])), Madd(otherOddPair, Factors<V>(f[3][n], f[7][n])));
    }
    sums[n] = Add32(even[n], odd);
    sums[7 - n] = Sub32(even[n], odd);
  }
}

// Down the columns: rows of coefficients in, rows of 16-bit values out,
// both with each row's words in the order `order` (rows 5-7 unread with
// kFirstFive). The values must fit (ExtentOf).
template <WordOrder order, class V>
BRISEL_IDCT_INLINE void Columns(const V* in, V* out) {
  constexpr bool five = order == WordOrder::kFirstFive;
  const V bias = Splat<V>(1 << (kFixedIDCTColumnShift - 1));
  const V zero = Splat<V>(0);
  const V six = five ? zero : in[6], odd = five ? in[3] : in[5];
  const V otherOdd = five ? zero : in[7], otherOddFirst = five ? zero : in[3];
  V low[8], high[8];
  Sums<kFixedIDCTColumnFactors, five>(UnpackLo16(in[0], in[4]), UnpackLo16(in[2], six), UnpackLo16(in[1], odd),
                                      UnpackLo16(otherOddFirst, otherOdd), bias, low);
  Sums<kFixedIDCTColumnFactors, five>(UnpackHi16(in[0], in[4]), UnpackHi16(in[2], six), UnpackHi16(in[1], odd),
                                      UnpackHi16(otherOddFirst, otherOdd), bias, high);
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y)
    out[y] = Packs32(ShiftRight32<kFixedIDCTColumnShift>(low[y]), ShiftRight32<kFixedIDCTColumnShift>(high[y]));
}

// Along the rows, with the bias that carries the first coefficient, each
// half of the rows at a time: take(h, samples) with samples[x] sample
// column x of rows 4h .. 4h + 3, one 32-bit value a row, not yet
// saturated. Each 32-bit lane of a row holds one pair: (0, 4), (1, 5),
// (2, 6), (3, 7), or with kFirstFive (0, 4), (1, 3), (2, 6) and (5, 7),
// the last unread.
template <WordOrder order, class V, class Take>
BRISEL_IDCT_INLINE void Rows(const V* in, V bias, Take&& take) {
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    const V* rows = in + 4 * h;
    const V low01 = UnpackLo32(rows[0], rows[1]), high01 = UnpackHi32(rows[0], rows[1]);
    const V low23 = UnpackLo32(rows[2], rows[3]), high23 = UnpackHi32(rows[2], rows[3]);
    V sums[8];
    Sums<kFixedIDCTRowFactors, order == WordOrder::kFirstFive>(UnpackLo64(low01, low23), UnpackLo64(high01, high23),
                                                                UnpackHi64(low01, low23), UnpackHi64(high01, high23),
                                                                bias, sums);
#pragma GCC unroll 8
    for (int x = 0; x < 8; ++x) sums[x] = ShiftRight32<kFixedIDCTRowShift>(sums[x]);
    take(h, sums);
  }
}

template <WordOrder order, class V, class Take>
BRISEL_IDCT_INLINE void TransformIn(V* rows, V rowBias, Take&& take) {
  V columns[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) rows[r] = Reorder<order>(rows[r]);
  Columns<order>(rows, columns);
  Rows<order>(columns, rowBias, take);
}

// The whole transform of rows of coefficients in their natural order,
// the samples handed to take as Rows does; false, and nothing done, when
// the coefficients are not within the bounds.
template <class V, class Take>
BRISEL_IDCT_INLINE bool Transform(V* rows, Take&& take) {
  const V firstWord = FirstWords<V>();
  const Extent extent = ExtentOf(rows, firstWord);
  if (!extent.within) return false;
  // X[0][0] * 2^18 plus the rounding, in every lane, from the first word
  // of row 0 in 32 bits taken to every lane.
  const V first = FirstLane32(Madd(rows[0], Factors<V>(1, 0)));
  const V rowBias = Add32(Add32(Splat<V>((1 << (kFixedIDCTRowShift - 1)) - 1), And(ShiftRight32<2>(first), Splat<V>(1))),
                          ShiftLeft32<kFixedIDCTRowShift - 2>(first));
  rows[0] = AndNot(firstWord, rows[0]);
#if defined(__SSSE3__)
  if (extent.firstFive) {
    TransformIn<WordOrder::kFirstFive>(rows, rowBias, take);
    return true;
  }
#endif
  TransformIn<WordOrder::kHalves>(rows, rowBias, take);
  return true;
}

// Saturated to bytes, signed or not, in 16-byte lanes. Packs of 16-bit
// values saturate as the values' own saturation would.
template <class V>
BRISEL_IDCT_INLINE V PackBytes(V a, V b, bool isSigned) {
  return isSigned ? Packs16(a, b) : Packus16(a, b);
}

#if defined(__SSSE3__)
// The samples of rows 4h .. 4h + 3 (samples[x] sample column x, as Rows
// gives them) as bytes, rows 4h and 4h + 1 of each lane in bytes[0] and
// the next two in bytes[1]: four columns' bytes pack into one 4 x 4 block
// (a column each four bytes), which a byte shuffle turns to a row each four
// bytes; the left and right blocks' rows interleave to whole rows.
template <class V, class Pack>
BRISEL_IDCT_INLINE void BytesOfSamples(const V* samples, V* bytes, Pack pack) {
  V order;
  if constexpr (kWide<V>) {
    order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10,
                             14, 3, 7, 11, 15);
  } else {
    order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  }
  V blocks[2];
  for (int side = 0; side < 2; ++side) {
    const V* s = samples + 4 * side;
    const V packed = pack(Packs32(s[0], s[1]), Packs32(s[2], s[3]));
    if constexpr (kWide<V>) {
      blocks[side] = _mm256_shuffle_epi8(packed, order);
    } else {
      blocks[side] = _mm_shuffle_epi8(packed, order);
    }
  }
  bytes[0] = UnpackLo32(blocks[0], blocks[1]);
  bytes[1] = UnpackHi32(blocks[0], blocks[1]);
}
#endif

// Rows 2k and 2k + 1 of one block's bytes, the low and high 8 bytes of
// bytes[k - first], to out + 2k * stride and out + (2k + 1) * stride, for
// `count` values of k from `first`.
BRISEL_IDCT_INLINE void StoreRowPairs(const __m128i* bytes, int first, int count, uint8_t* out, ptrdiff_t stride) {
#pragma GCC unroll 4
  for (int k = first; k < first + count; ++k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * k * stride), bytes[k - first]);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + (2 * k + 1) * stride), _mm_castsi128_ps(bytes[k - first]));
  }
}

#undef BRISEL_IDCT_INLINE

}  // namespace
}  // namespace codec
