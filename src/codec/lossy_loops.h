#pragma once
// The pixel loops of the lossy decoder, one table per processor variant,
// and the arithmetic of dequantisation, for the decoder and its tests only.
// Every entry of the SIMD table gives exactly the bytes of its portable twin.
//
// Strip samples are four planes of a byte a pixel: Y, U, V, alpha. In key
// frames Y and alpha are unsigned and U, V signed; in difference frames all
// four are signed residuals. Averages round halves up.

#include <cstddef>
#include <cstdint>

namespace codec {

// The standard 8 x 8 zig-zag order: position (row * 8 + column) of the
// coefficient at zig-zag index j.
extern const uint8_t kZigZag[64];

// The dequantisation step of a quantisation table entry q under the
// macroblock parameter p: s = (p >> 1) + 3, a half step more when p is odd,
// shifted left by s or right by -s, modulo 65536. Shifts that leave no bit
// below 65536 give 0, so every parameter byte has a defined step.
uint16_t QuantisationStep(uint32_t q, int32_t p);
// QuantisationStep of each of the 64 entries at table under one parameter.
void QuantisationSteps(uint16_t* steps, const uint8_t* table, int32_t p);
// (c * step) >> 3, saturated to 16 bits.
inline int16_t DequantiseCoefficient(int8_t c, uint16_t step) {
  const int32_t value = (int32_t{c} * int32_t{step}) >> 3;
  return static_cast<int16_t>(value < -32768 ? -32768 : (value > 32767 ? 32767 : value));
}

// The largest step whose products c * step >> 3 all fit 16 bits:
// -128 * 2048 >> 3 is -32768 and 127 * 2048 >> 3 is 32512.
inline constexpr uint16_t kLargestUnsaturatedStep = 2048;

// Where symbol i of a macroblock's coefficients goes: symbols run
// coefficient-major, so symbol i is zig-zag index i / blocks of block
// i % blocks, at position 64 * block + kZigZag[index] of the blocks. Its
// step is entry `step` of the two step tables one after the other:
// 64 * table + index, table 1 for chroma blocks and 0 for the others.
struct SymbolPlace {
  uint16_t position;
  uint8_t step;
  uint8_t block;
};
// Whether block b of a macroblock of `blocks` blocks is chroma: the block
// count tells the sampling, 6 or 10 blocks are 4:1:1 with chroma blocks 4
// and 5, other counts 4:4:4 with four blocks a plane, planes 1 and 2 chroma.
inline bool IsChromaBlock(uint32_t blocks, uint32_t b) {
  if (blocks == 6 || blocks == 10) return b == 4 || b == 5;
  return b / 4 == 1 || b / 4 == 2;
}
// The 64 * blocks places for 1 to 16 blocks a macroblock; built once.
const SymbolPlace* SymbolPlaces(uint32_t blocks);

struct LossyLoops {
  // Key frames: B = Y + ((7U) >> 2), G = Y - ((3U + 6V) >> 3),
  // R = Y + ((3V) >> 1), saturated to 0 .. 255; alpha passes through. The
  // samples are planes: Y at yuva, U, V and alpha planeBytes apart.
  void (*convertKeyPixels)(uint8_t* bgra, const uint8_t* yuva, size_t planeBytes, size_t pixels);
  // Difference frames: the same with signed Y, saturated to -128 .. 127;
  // alpha passes through.
  void (*convertResidualPixels)(uint8_t* bgra, const uint8_t* yuva, size_t planeBytes, size_t pixels);
  // The prediction of rows x 16 32-bit pixels at source with its half-pixel
  // code: 0 copy, 1 with the right neighbour, 2 with the pixel below, 3 the
  // average of both horizontal averages. 64 bytes a row at out.
  void (*fetchPrediction)(uint8_t* out, const uint8_t* source, ptrdiff_t stride, int32_t rows, uint32_t halfPixel);
  // dst = avg(dst, other) per byte.
  void (*averageBytes)(uint8_t* dst, const uint8_t* other, size_t bytes);
  // dst = prediction + 2 residual (signed) per byte, saturated to 0 .. 255.
  void (*addResidual)(uint8_t* dst, const uint8_t* prediction, const uint8_t* residual, size_t bytes);
  // One 8 x 8 signed chroma block to 16 rows of 16 at out + y * stride: each
  // sample doubled in both directions, or interpolated: row y averages rows
  // y / 2 and y / 2 + (y odd) (the last repeats), then along the row even
  // outputs take sample x / 2 and odd ones average samples x / 2 - 1 and
  // x / 2 (the first repeats), on the samples with their sign bit flipped.
  void (*upsampleChroma)(uint8_t* out, ptrdiff_t stride, const uint8_t* in, bool interpolate);
  // 64 int16 samples of a block to bytes, saturated to -128 .. 127 when
  // isSigned, else to 0 .. 255; row r of 8 at out + r * stride.
  void (*packSamples)(uint8_t* out, ptrdiff_t stride, const int16_t* samples, bool isSigned);
  // convertKeyPixels into three-byte pixels (blue, green, red), and into
  // four-byte pixels whose fourth byte keeps its value.
  void (*convertKeyPixelsToBGR)(uint8_t* bgr, const uint8_t* yuva, size_t planeBytes, size_t pixels);
  void (*convertKeyPixelsKeepingFourth)(uint8_t* pixels, const uint8_t* yuva, size_t planeBytes, size_t count);
};

// The sample every position of a block gets when only its first
// coefficient is non-zero: the inverse DCT gives that coefficient in every
// position, and a quarter of it rounds to nearest, ties to even.
inline int16_t FlatBlockSample(int16_t coefficient) {
  const int32_t quotient = coefficient >> 2, rest = coefficient & 3;
  return static_cast<int16_t>(quotient + ((rest > 2 || (rest == 2 && (quotient & 1) != 0)) ? 1 : 0));
}

extern const LossyLoops kPortableLossyLoops;

// The kinds of pixels the colour conversions write: four bytes, three
// bytes, or four bytes keeping the fourth.
enum class PixelOutput { kFourBytes, kThreeBytes, kKeepFourth };

// The portable conversion of its kind, for what a vector loop leaves. Not
// inline: the instruction-set files share this one, built for the baseline.
void ConvertLastPixels(bool residual, PixelOutput output, uint8_t* pixels, const uint8_t* yuva, size_t planeBytes,
                       size_t count);

struct TransformTables;

namespace sse2 {
extern const LossyLoops kLossyLoops;

// The decoder's lapped transform, int16 coefficients in and samples out in
// place, with the block's states: upperState laid out like the block,
// leftState transposed (element [column][row]), both started at zero as
// the encoder's. The transform of 64 floats, a quarter of each result
// rounded to nearest and saturated to 16 bits; it uses the SSE arithmetic
// of the 8 x 8 inverse DCT whatever the processor flags say, so that
// decoded frames do not depend on them.
void InverseLOT8x8Samples(const TransformTables& tables, int16_t* block, float* leftState, float* upperState);
// 64 int16 values to floats, and floats times scale back to rounded,
// saturated int16 values (a NaN gives 0); 16-byte aligned floats.
void SamplesToFloats(float* values, const int16_t* samples);
void FloatsToSamples(int16_t* samples, const float* values, float scale);
}  // namespace sse2

// Whether this processor and its system run AVX2 with FMA, asked once.
bool ProcessorRunsAVX2();

// Where a packing transform puts a block's samples: saturated to bytes as
// packSamples does with isSigned, row r of 8 at out + r * stride.
struct BlockBytes {
  uint8_t* out;
  ptrdiff_t stride;
  bool isSigned;
};
// A block of coefficients for the packing lapped transform, with its
// states (as InverseLOT8x8Samples takes them) and where its bytes go.
struct LappedBlock {
  const int16_t* block;
  float* leftState;
  float* upperState;
  BlockBytes bytes;
};

namespace avx2 {
// The SSE2 lapped transform above with eight lanes: the same samples and
// states, bit for bit. Only where ProcessorRunsAVX2().
void InverseLOT8x8Samples(const TransformTables& tables, int16_t* block, float* leftState, float* upperState);
// The same transform with its samples packed as packSamples packs them,
// row r of 8 bytes at out + r * stride; the block is left as it was.
void InverseLOT8x8Bytes(const TransformTables& tables, const int16_t* block, float* leftState, float* upperState,
                        uint8_t* out, ptrdiff_t stride, bool isSigned);
// Two blocks a call, so that the two chains of dependent steps overlap
// (each step is taken for both blocks before the next): the bytes and
// states of a call for each block, first then second. The two blocks'
// states must lie apart.
void InverseLOT8x8BytesPair(const TransformTables& tables, const LappedBlock& first, const LappedBlock& second);
// The SSE2 table with the colour conversions of sixteen pixels a step.
const LossyLoops& WideLossyLoops();
// Zeros over the 64 coefficients of each of count blocks, a 32-byte store
// at a time.
void ClearBlocks(int16_t* blocks, uint32_t count);
// Bit j of masks[k] set when symbol 64 * k + j is non-zero, for `chunks`
// chunks of 64 symbols.
void NonZeroSymbols(const uint8_t* symbols, uint32_t chunks, uint64_t* masks);
}  // namespace avx2

// Whether this processor and its system run AVX-512 (the foundation, its
// 256-bit forms and the byte, word, doubleword and quadword instructions,
// which every processor with the 256-bit forms has), asked once, and not
// turned off by AllowAVX512(false).
// Where it does, the AVX2 packing transforms above hand each block to those
// below; tests turn it off to reach the AVX2 code itself.
bool ProcessorRunsAVX512();
void AllowAVX512(bool allowed);

namespace avx512 {
// The AVX2 packing transforms, the same bytes and states bit for bit. Only
// where ProcessorRunsAVX512().
void InverseLOT8x8Bytes(const TransformTables& tables, const int16_t* block, float* leftState, float* upperState,
                        uint8_t* out, ptrdiff_t stride, bool isSigned);
// The pair with both blocks in one set of 512-bit registers.
void InverseLOT8x8BytesPair(const TransformTables& tables, const LappedBlock& first, const LappedBlock& second);
// The symbols of a macroblock of 1 to 16 blocks (coefficient-major, as
// SymbolPlaces lays them) dequantised into 64 int16 coefficients a block in
// natural order, all 64 of each, the first ones too: (c * step) >> 3 with
// the steps of the decoder's two tables (zig-zag order, 64 for luma and
// alpha blocks then 64 for chroma ones), every step at most
// kLargestUnsaturatedStep.
// The first coefficient of block b is firsts[b] in place of the symbol
// (the DCT stores most of them as differences), so that no block is
// written twice.
// Returns a bit per block with a non-zero coefficient after the first.
// Only where ProcessorRunsAVX512Permutes().
uint32_t DequantiseBlocks(const uint8_t* coefficients, const uint8_t* firsts, uint32_t blocks, const uint16_t* steps,
                          int16_t* out);

// The lapped transform of a macroblock's symbols, dequantised a pair of
// blocks at a time into the layout the pair transform reads best, and
// 4:1:1 chroma enlarged from the transform's registers: the two step
// tables (zig-zag order, as DequantiseBlocks takes them) rearranged once
// into kPairStepWords words, every step at most kLargestUnsaturatedStep.
// Only where ProcessorRunsAVX512Permutes().
inline constexpr size_t kPairStepWords = 256;
void MakePairSteps(const uint16_t* steps, uint16_t* pairSteps);
// The symbols of a macroblock of an even 2 to 16 blocks dequantised as
// DequantiseBlocks does, 128 words for each pair of blocks 2 p, 2 p + 1 at
// out + 128 p: 32 words for each two rows 2 k, 2 k + 1, row 2 k of block 2 p,
// then of block 2 p + 1, then row 2 k + 1 of each.
void DequantisePairs(const uint8_t* symbols, uint32_t blocks, const uint16_t* pairSteps, int16_t* out);
// InverseLOT8x8BytesPair of a pair's words as DequantisePairs leaves them;
// the LappedBlocks' block pointers are not read.
void InverseLOT8x8InterleavedPair(const TransformTables& tables, const int16_t* pair, const LappedBlock& first,
                                  const LappedBlock& second);
// The same for a pair of 4:1:1 chroma blocks (U then V), whose signed
// samples go on, still in registers, to upsampleChroma with interpolate:
// 16 rows of 16 bytes at each LappedBlock's bytes.out and stride.
void InverseLOT8x8ChromaPair(const TransformTables& tables, const int16_t* pair, const LappedBlock& u,
                             const LappedBlock& v, bool interpolate);
// The AVX2 table with the key-frame and residual conversions into three-
// and four-byte pixels of sixty-four pixels a step, and the interpolating
// chroma enlargement of a block in one register. Only where
// ProcessorRunsAVX512Permutes().
const LossyLoops& WideLossyLoops();
}  // namespace avx512

// ProcessorRunsAVX512() with the byte permutes of AVX-512.
bool ProcessorRunsAVX512Permutes();

const LossyLoops& SelectedLossyLoops();

}  // namespace codec
