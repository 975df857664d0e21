#pragma once
// The pixel loops of the lossy decoder, one table per processor variant,
// and the arithmetic of dequantisation, for the decoder and its tests only.
// Every entry of the SIMD table gives exactly the bytes of its portable twin.
//
// Strip samples are four bytes a pixel: Y, U, V, alpha. In key frames Y and
// alpha are unsigned and U, V signed; in difference frames all four are
// signed residuals. Averages round halves up.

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
// (c * step) >> 3, saturated to 16 bits.
inline int16_t DequantiseCoefficient(int8_t c, uint16_t step) {
  const int32_t value = (int32_t{c} * int32_t{step}) >> 3;
  return static_cast<int16_t>(value < -32768 ? -32768 : (value > 32767 ? 32767 : value));
}

struct LossyLoops {
  // Key frames: B = Y + ((7U) >> 2), G = Y - ((3U + 6V) >> 3),
  // R = Y + ((3V) >> 1), saturated to 0 .. 255; alpha passes through.
  void (*convertKeyPixels)(uint8_t* bgra, const uint8_t* yuva, size_t pixels);
  // Difference frames: the same with signed Y, saturated to -128 .. 127;
  // alpha passes through.
  void (*convertResidualPixels)(uint8_t* bgra, const uint8_t* yuva, size_t pixels);
  // The prediction of rows x 16 32-bit pixels at source with its half-pixel
  // code: 0 copy, 1 with the right neighbour, 2 with the pixel below, 3 the
  // average of both horizontal averages. 64 bytes a row at out.
  void (*fetchPrediction)(uint8_t* out, const uint8_t* source, ptrdiff_t stride, int32_t rows, uint32_t halfPixel);
  // dst = avg(dst, other) per byte.
  void (*averageBytes)(uint8_t* dst, const uint8_t* other, size_t bytes);
  // dst = prediction + 2 residual (signed) per byte, saturated to 0 .. 255.
  void (*addResidual)(uint8_t* dst, const uint8_t* prediction, const uint8_t* residual, size_t bytes);
  // One 8 x 8 signed chroma block to 16 x 16 (256 bytes, signed): each
  // sample doubled in both directions, or interpolated: row y averages rows
  // y / 2 and y / 2 + (y odd) (the last repeats), then along the row even
  // outputs take sample x / 2 and odd ones average samples x / 2 - 1 and
  // x / 2 (the first repeats), on the samples with their sign bit flipped.
  void (*upsampleChroma)(uint8_t* out, const uint8_t* in, bool interpolate);
};

extern const LossyLoops kPortableLossyLoops;

namespace sse2 {
extern const LossyLoops kLossyLoops;
}  // namespace sse2

const LossyLoops& SelectedLossyLoops();

}  // namespace codec
