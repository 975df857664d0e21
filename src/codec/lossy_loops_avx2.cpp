// The decoder's block transforms with AVX2: the whole 8 x 8 block in eight
// registers of eight floats, a row each. And the key-frame colour
// conversion, sixteen pixels of 16-bit arithmetic a register, with byte
// shuffles to lay out three-byte pixels. Every lane goes through the float
// and double operations of the SSE2 transforms (fast_dct_sse2.cpp,
// lot8x8_sse2.cpp) in the same order, a multiply and add fused only where
// the product is exact, and IEEE arithmetic rounds the same in either
// instruction set, so the samples and the lapped transform's states come
// out bit for bit as the SSE2 code leaves them; the block only stays in
// registers between the steps instead of passing through memory. The file
// is built with FMA (the codec's CMakeLists.txt); nothing is contracted.
#include "codec/lossy_loops.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include <array>

#include "codec/lossy_loops_lanes.h"
#include "codec/transform_tables.h"

namespace codec::avx2 {
namespace {

// The block stays in registers only when every step is inlined into the
// transform: called, the eight rows would pass through memory each time.
#define BRISEL_INLINE [[gnu::always_inline]] inline

// The lapping steps on the block's eight rows, a register each (lane c
// column c), as the AVX-512 ones take them: the double steps widen each
// half row of four floats into one register of doubles and round it back.
// Whole rows cost a move of the high halves in and out of each double
// step, but hold a block in eight registers, so that two blocks' steps
// side by side pass far fewer values through memory than as sixteen half
// rows each.
BRISEL_INLINE __m256d LowDoubles(__m256 row) { return _mm256_cvtps_pd(_mm256_castps256_ps128(row)); }
BRISEL_INLINE __m256d HighDoubles(__m256 row) { return _mm256_cvtps_pd(_mm256_extractf128_ps(row, 1)); }
BRISEL_INLINE __m256 RoundedRow(__m256d low, __m256d high) {
  return _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
}

// Rows 1/3, 3/5, 5/7 in the order t = 2, 1, 0: x = x' second + y' first,
// y = y' second - x' first in double precision, each step reading the floats
// the previous one left. The rotation factors are floats, so both products
// are of two floats and exact in double: rounding their sum once in a fused
// step gives what the separate multiply and add give. Bit r of nonZero is
// clear when row r is all +0; a rotation of two such rows gives +0 again
// and is left out, and the mask comes back with the rows a rotation reached.
BRISEL_INLINE uint32_t InverseRotations(Lanes* rows, uint32_t nonZero) {
  for (int t = 2; t >= 0; --t) {
    const uint32_t pair = 1u << (2 * t + 1) | 1u << (2 * t + 3);
    if ((nonZero & pair) == 0) continue;
    nonZero |= pair;
    const __m256d first = _mm256_set1_pd(kLOTRotationPairs[t][0]), second = _mm256_set1_pd(kLOTRotationPairs[t][1]);
    const __m256 x = rows[2 * t + 1].v, y = rows[2 * t + 3].v;
    // y is what the previous step wrote: it goes into both fused steps, so
    // that the products of x are ready when it arrives.
    const __m256d xLow = LowDoubles(x), xHigh = HighDoubles(x), yLow = LowDoubles(y), yHigh = HighDoubles(y);
    rows[2 * t + 1].v = RoundedRow(_mm256_fmadd_pd(yLow, first, _mm256_mul_pd(xLow, second)),
                                   _mm256_fmadd_pd(yHigh, first, _mm256_mul_pd(xHigh, second)));
    rows[2 * t + 3].v = RoundedRow(_mm256_fmsub_pd(yLow, second, _mm256_mul_pd(xLow, first)),
                                   _mm256_fmsub_pd(yHigh, second, _mm256_mul_pd(xHigh, first)));
  }
  return nonZero;
}

// Row pairs 2k, 2k + 1 with the state (laid out like the rows): the state
// takes half their sum and half their difference, the rows become w + d and
// w - d with w the state's old row 2k and d the unrounded half difference,
// all in double precision.
//
// The state's halves are taken in float here. For floats a and b,
// (a + b) in double rounded to float is the float sum (double has more
// than twice the bits of float, so rounding twice gives what rounding once
// does), and halving is exact in both unless the float sum is below the
// normal range, where it is exact itself and only the halving rounds, once
// in both. That holds while the sums stay finite in float, which they do:
// the states start at zero and only ever take halves of block values, and
// those stay far below the float range for 16-bit coefficients. Halving
// the double difference is exact too, so w + d and w - d round once as a
// fused step does.
//
// A pair of +0 rows (bit clear in nonZero) leaves a +0 state and the rows
// w + 0 and w - 0, which float arithmetic gives as double does.
BRISEL_INLINE void InverseLapping(Lanes* rows, float* state, uint32_t nonZero) {
  const __m256d half = _mm256_set1_pd(0.5);
  for (int k = 0; k < 4; ++k) {
    const __m256 a = rows[2 * k].v, b = rows[2 * k + 1].v;
    // w widened from memory, before the float steps store the new state:
    // no move of its high half.
    const __m256d wLow = _mm256_cvtps_pd(_mm_loadu_ps(state + 16 * k));
    const __m256d wHigh = _mm256_cvtps_pd(_mm_loadu_ps(state + 16 * k + 4));
    __m256 w;
    if (!LapStateInFloat(rows, state, k, nonZero, w)) continue;
    const __m256d low = _mm256_sub_pd(LowDoubles(a), LowDoubles(b));
    const __m256d high = _mm256_sub_pd(HighDoubles(a), HighDoubles(b));
    rows[2 * k].v = RoundedRow(_mm256_fmadd_pd(low, half, wLow), _mm256_fmadd_pd(high, half, wHigh));
    rows[2 * k + 1].v = RoundedRow(_mm256_fnmadd_pd(low, half, wLow), _mm256_fnmadd_pd(high, half, wHigh));
  }
}

// ---- colour conversion -------------------------------------------------------

__m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Sixteen bytes as 16-bit lanes, sign-extended or not.
template <bool isSigned>
__m256i Widen16(__m128i bytes) {
  if constexpr (isSigned) return _mm256_cvtepi8_epi16(bytes);
  return _mm256_cvtepu8_epi16(bytes);
}

// Sixteen 16-bit lanes to bytes in order, saturated to the plane's range.
template <bool residual>
__m128i Pack16(__m256i v) {
  const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
  return residual ? _mm_packs_epi16(low, high) : _mm_packus_epi16(low, high);
}

// The byte shuffles that put component `component` of sixteen pixels into
// the 16-byte piece `piece` of their 48 bytes; 0x80 leaves a zero.
constexpr std::array<uint8_t, 16> ThreeByteShuffle(int piece, int component) {
  std::array<uint8_t, 16> m{};
  for (int j = 0; j < 16; ++j) {
    const int at = 16 * piece + j;
    m[static_cast<size_t>(j)] = at % 3 == component ? static_cast<uint8_t>(at / 3) : 0x80;
  }
  return m;
}

struct ThreeByteShuffles {
  alignas(16) std::array<uint8_t, 16> m[3][3];
  constexpr ThreeByteShuffles() : m{} {
    for (int piece = 0; piece < 3; ++piece)
      for (int component = 0; component < 3; ++component) m[piece][component] = ThreeByteShuffle(piece, component);
  }
};
constexpr ThreeByteShuffles kThreeByteShuffles;

// Sixteen bytes to p, past the caches when stream is set (p then 16-byte
// aligned).
void StorePixels(uint8_t* p, __m128i v, bool stream) {
  if (stream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    Store16(p, v);
  }
}

// The arithmetic of sse2 ConvertPixels on sixteen pixels a step; what is
// left after the last whole step goes to the portable loop. Key-frame pixels
// are the decoder's output, written once and not read back while it runs:
// at an aligned start they bypass the caches (16 pixels are 48 or 64 bytes,
// so every step stays aligned), which spares reading the destination in
// first. Residuals go to a scratch buffer that is read at once, and a kept
// fourth byte has to be read anyway; those are stored as usual.
template <bool residual, PixelOutput output = PixelOutput::kFourBytes>
void ConvertSixteenAtATime(uint8_t* out, const uint8_t* samples, size_t planeBytes, size_t pixels) {
  constexpr size_t kBytes = output == PixelOutput::kThreeBytes ? 3 : 4;
  const size_t whole = pixels & ~size_t{15};
  const bool stream =
      !residual && output != PixelOutput::kKeepFourth && (reinterpret_cast<uintptr_t>(out) & 15) == 0 && whole != 0;
  for (size_t i = 0; i < whole; i += 16) {
    const uint8_t* yuva = samples + i;
    uint8_t* bgra = out + kBytes * i;
    const __m256i y = Widen16<residual>(Load16(yuva)), u = Widen16<true>(Load16(yuva + planeBytes));
    const __m256i v = Widen16<true>(Load16(yuva + 2 * planeBytes));
    const __m256i b16 = _mm256_add_epi16(y, _mm256_srai_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(7)), 2));
    const __m256i uv =
        _mm256_add_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(3)), _mm256_mullo_epi16(v, _mm256_set1_epi16(6)));
    const __m256i g16 = _mm256_sub_epi16(y, _mm256_srai_epi16(uv, 3));
    const __m256i r16 = _mm256_add_epi16(y, _mm256_srai_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(3)), 1));
    const __m128i b = Pack16<residual>(b16), g = Pack16<residual>(g16), r = Pack16<residual>(r16);
    if constexpr (output == PixelOutput::kThreeBytes) {
      const auto& m = kThreeByteShuffles.m;
      for (int piece = 0; piece < 3; ++piece) {
        const __m128i bs = _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(m[piece][0].data())));
        const __m128i gs = _mm_shuffle_epi8(g, _mm_load_si128(reinterpret_cast<const __m128i*>(m[piece][1].data())));
        const __m128i rs = _mm_shuffle_epi8(r, _mm_load_si128(reinterpret_cast<const __m128i*>(m[piece][2].data())));
        StorePixels(bgra + 16 * piece, _mm_or_si128(_mm_or_si128(bs, gs), rs), stream);
      }
    } else {
      const __m128i alpha = Load16(yuva + 3 * planeBytes);
      const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
      const __m128i raLow = _mm_unpacklo_epi8(r, alpha), raHigh = _mm_unpackhi_epi8(r, alpha);
      const __m128i p[4] = {_mm_unpacklo_epi16(bgLow, raLow), _mm_unpackhi_epi16(bgLow, raLow),
                            _mm_unpacklo_epi16(bgHigh, raHigh), _mm_unpackhi_epi16(bgHigh, raHigh)};
      for (int k = 0; k < 4; ++k) {
        uint8_t* at = bgra + 16 * k;
        if constexpr (output == PixelOutput::kKeepFourth) {
          Store16(at, _mm_blendv_epi8(Load16(at), p[k], _mm_set1_epi32(0x00FFFFFF)));
        } else {
          StorePixels(at, p[k], stream);
        }
      }
    }
  }
  // Streamed stores are ordered with the others only after a fence.
  if (stream) _mm_sfence();
  ConvertLastPixels(residual, output, out + kBytes * whole, samples + whole, planeBytes, pixels - whole);
}

// ---- chroma enlargement ------------------------------------------------------

// The low and high 128-bit halves of v to two rows.
void StoreHalves(uint8_t* low, uint8_t* high, __m256i v) {
  Store16(low, _mm256_castsi256_si128(v));
  Store16(high, _mm256_extracti128_si256(v, 1));
}

// sse2 UpsampleChroma with four chroma rows a register, a row a 64-bit
// lane: a byte interleave within each 128-bit half widens lanes 0 and 2
// (or 1 and 3) to output rows of sixteen.
void UpsampleChroma(uint8_t* out, ptrdiff_t stride, const uint8_t* in, bool interpolate) {
  const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
  if (!interpolate) {
    const __m256i halves[2] = {upper, lower};
    for (int h = 0; h < 2; ++h, out += 8 * stride) {
      // Each sample doubled along its row: chroma rows 4h and 4h + 2 in the
      // halves of even, 4h + 1 and 4h + 3 in those of odd; each output
      // row twice.
      const __m256i even = _mm256_unpacklo_epi8(halves[h], halves[h]);
      const __m256i odd = _mm256_unpackhi_epi8(halves[h], halves[h]);
      for (int t = 0; t < 2; ++t) {
        StoreHalves(out + t * stride, out + (4 + t) * stride, even);
        StoreHalves(out + (2 + t) * stride, out + (6 + t) * stride, odd);
      }
    }
    return;
  }
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  // Rows 1-4 from the samples themselves, 5-7 and 7 again by a permute.
  const __m256i halves[2] = {_mm256_xor_si256(upper, flip), _mm256_xor_si256(lower, flip)};
  const __m256i next[2] = {
      _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8)), flip),
      _mm256_permute4x64_epi64(halves[1], _MM_SHUFFLE(3, 3, 2, 1))};
  // Byte 0 of each row: there the previous sample is the sample.
  const __m256i starts = _mm256_set1_epi64x(0xFF);
  for (int h = 0; h < 2; ++h, out += 8 * stride) {
    // Output rows 8h + 2r (k = 0) and 8h + 2r + 1 (k = 1) from lane r.
    const __m256i vertical[2] = {halves[h], _mm256_avg_epu8(halves[h], next[h])};
    for (int k = 0; k < 2; ++k) {
      const __m256i v = vertical[k];
      const __m256i previous = _mm256_or_si256(_mm256_slli_epi64(v, 8), _mm256_and_si256(v, starts));
      const __m256i odd = _mm256_avg_epu8(previous, v);
      // Lanes 0 and 2 interleaved in the halves of lows (output rows k and
      // 4 + k), lanes 1 and 3 in those of highs (2 + k and 6 + k).
      const __m256i lows = _mm256_xor_si256(_mm256_unpacklo_epi8(v, odd), flip);
      const __m256i highs = _mm256_xor_si256(_mm256_unpackhi_epi8(v, odd), flip);
      StoreHalves(out + k * stride, out + (4 + k) * stride, lows);
      StoreHalves(out + (2 + k) * stride, out + (6 + k) * stride, highs);
    }
  }
}

}  // namespace

const LossyLoops& WideLossyLoops() {
  static const LossyLoops loops = [] {
    LossyLoops table = sse2::kLossyLoops;
    table.convertKeyPixels = ConvertSixteenAtATime<false>;
    table.convertResidualPixels = ConvertSixteenAtATime<true>;
    table.convertKeyPixelsToBGR = ConvertSixteenAtATime<false, PixelOutput::kThreeBytes>;
    table.convertKeyPixelsKeepingFourth = ConvertSixteenAtATime<false, PixelOutput::kKeepFourth>;
    table.upsampleChroma = UpsampleChroma;
    return table;
  }();
  return loops;
}

namespace {


// Down the columns (a row a register does every column at once), then
// along the rows, as down the columns of the transposed block; then the
// inverse DCT. Each step is taken for every one of the N blocks before the
// next, so that their chains overlap; the blocks share no state, and each
// block's steps keep their order.
template <int N, BlockLayout layout>
BRISEL_INLINE void InverseLOT(const TransformTables& tables, const LappedBlock* blocks, Lanes (*rows)[8]) {
  uint32_t nonZero[N];
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) nonZero[n] = LoadRows(blocks[n].block, rows[n]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) nonZero[n] = InverseRotations(rows[n], nonZero[n]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) InverseLapping(rows[n], blocks[n].upperState, nonZero[n]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) Transpose(rows[n]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) InverseRotations(rows[n], 0xFF);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) InverseLapping(rows[n], blocks[n].leftState, 0xFF);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) Transpose(rows[n]);
  InverseDCTOfWholeBlocks<N, layout>(tables, rows);
}

template <int N>
BRISEL_INLINE void InverseLOTBytes(const TransformTables& tables, const LappedBlock* blocks) {
  Lanes columns[N][8];
  InverseLOT<N, BlockLayout::kColumns>(tables, blocks, columns);
  StoreBlocksAsBytes<N>(blocks, columns);
}

}  // namespace

void InverseDCT8x8Samples(const TransformTables& tables, int16_t* block) {
  Lanes rows[1][8];
  const int16_t* const blocks[1] = {block};
  InverseDCT<1, BlockLayout::kRows>(tables, blocks, rows);
  StoreRows(block, rows[0]);
}

void InverseLOT8x8Samples(const TransformTables& tables, int16_t* block, float* leftState, float* upperState) {
  Lanes rows[1][8];
  const LappedBlock lapped{block, leftState, upperState, {}};
  InverseLOT<1, BlockLayout::kRows>(tables, &lapped, rows);
  StoreRows(block, rows[0]);
}

void InverseDCT8x8Bytes(const TransformTables& tables, const int16_t* block, uint8_t* out, ptrdiff_t stride,
                        bool isSigned) {
  if (ProcessorRunsAVX512()) return avx512::InverseDCT8x8Bytes(tables, block, out, stride, isSigned);
  const BlockBytes bytes{out, stride, isSigned};
  InverseDCTBytes<1>(tables, &block, &bytes);
}

void InverseLOT8x8Bytes(const TransformTables& tables, const int16_t* block, float* leftState, float* upperState,
                        uint8_t* out, ptrdiff_t stride, bool isSigned) {
  if (ProcessorRunsAVX512()) return avx512::InverseLOT8x8Bytes(tables, block, leftState, upperState, out, stride, isSigned);
  const LappedBlock lapped{block, leftState, upperState, {out, stride, isSigned}};
  InverseLOTBytes<1>(tables, &lapped);
}

void InverseDCT8x8BytesPair(const TransformTables& tables, const int16_t* first, const BlockBytes& firstBytes,
                            const int16_t* second, const BlockBytes& secondBytes) {
  if (ProcessorRunsAVX512()) return avx512::InverseDCT8x8BytesPair(tables, first, firstBytes, second, secondBytes);
  const int16_t* const blocks[2] = {first, second};
  const BlockBytes bytes[2] = {firstBytes, secondBytes};
  InverseDCTBytes<2>(tables, blocks, bytes);
}

void InverseLOT8x8BytesPair(const TransformTables& tables, const LappedBlock& first, const LappedBlock& second) {
  if (ProcessorRunsAVX512()) return avx512::InverseLOT8x8BytesPair(tables, first, second);
  const LappedBlock blocks[2] = {first, second};
  InverseLOTBytes<2>(tables, blocks);
}

void ClearBlocks(int16_t* blocks, uint32_t count) {
  const __m256i zero = _mm256_setzero_si256();
  for (uint32_t b = 0; b < count; ++b) {
    auto* block = reinterpret_cast<__m256i*>(blocks + 64 * b);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) _mm256_storeu_si256(block + k, zero);
  }
}

void NonZeroSymbols(const uint8_t* symbols, uint32_t chunks, uint64_t* masks) {
  const __m256i zero = _mm256_setzero_si256();
  for (uint32_t k = 0; k < chunks; ++k) {
    const auto* chunk = reinterpret_cast<const __m256i*>(symbols + 64 * k);
    const auto low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(chunk), zero)));
    const auto high =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(chunk + 1), zero)));
    masks[k] = ~(uint64_t{high} << 32 | low);
  }
}

#undef BRISEL_INLINE

}  // namespace codec::avx2

#endif  // __AVX2__
