// The decoder's lapped transform with AVX2: the whole 8 x 8 block in eight
// registers of eight floats, a row each. And the key-frame colour
// conversion, sixteen pixels of 16-bit arithmetic a register, with byte
// shuffles to lay out three-byte pixels. Every lane goes through the float
// operations of the SSE2 transform (lot8x8_sse2.cpp, fast_dct_sse2.cpp)
// in the same order, none fused (the codec is built without contraction),
// and IEEE arithmetic rounds the same in either instruction set, so the
// samples and the states come out bit for bit as the SSE2 code leaves
// them; the block only stays in registers between the steps instead of
// passing through memory.
#include "codec/lossy_loops.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include <array>

#include "codec/lossy_loops_lanes.h"
#include "codec/transform_tables.h"

namespace codec::avx2 {
namespace {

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

void InverseLOT8x8Samples(const TransformTables& tables, int16_t* block, float* leftState, float* upperState) {
  Lanes rows[1][8];
  const LappedBlock lapped{block, leftState, upperState, {}};
  InverseLOT<1>(tables, &lapped, rows);
  StoreRows(block, rows[0]);
}

void InverseLOT8x8Bytes(const TransformTables& tables, const int16_t* block, float* leftState, float* upperState,
                        uint8_t* out, ptrdiff_t stride, bool isSigned) {
  if (ProcessorRunsAVX512()) return avx512::InverseLOT8x8Bytes(tables, block, leftState, upperState, out, stride, isSigned);
  const LappedBlock lapped{block, leftState, upperState, {out, stride, isSigned}};
  InverseLOTBytes<1>(tables, &lapped);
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

}  // namespace codec::avx2

#endif  // __AVX2__
