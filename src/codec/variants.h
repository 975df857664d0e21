#pragma once
// The per-processor variants of the codec's loops, for the dispatchers
// only. Each SIMD variant covers exactly what its portable twin does.

#include <cstddef>
#include <cstdint>

#include "base/processor.h"
#include "codec/transform_tables.h"

namespace codec {

#if defined(__SSE2__)
inline bool UseSSEVariant() { return (krwGetProcessorType() & KRW_PROCESSOR_SSE) != 0; }
#else
inline bool UseSSEVariant() { return false; }
#endif

// The sample loops of one variant. The SIMD tables fill in vector loops and
// finish what is left after their runs of 8 with the portable entries.
struct SampleLoops {
  void (*bytesToFloats)(float* dst, const uint8_t* src, uint32_t count);
  void (*signedBytesToFloats)(float* dst, const int8_t* src, uint32_t count);
  void (*floatsToBytes)(uint8_t* dst, const float* src, uint32_t count);
  void (*floatsToSignedBytes)(int8_t* dst, const float* src, uint32_t count);
  void (*storeFloatsAsInt16)(int16_t* dst, ptrdiff_t step, const float* src, uint32_t count);
  void (*scaleFloats)(float* p, float x, uint32_t count);
  void (*multiplyFloats)(float* p, const float* q, uint32_t count);
};

extern const SampleLoops kPortableSampleLoops;

namespace sse2 {

extern const SampleLoops kSampleLoops;

void FastDCT(const TransformTables& tables, float* dst, ptrdiff_t dstStep, float* src, float* work, uint32_t n);
void FastIDCT(const TransformTables& tables, float* dst, const float* src, ptrdiff_t srcStep, float* work, uint32_t n);
// The 8 x 8 passes: the same arithmetic as eight calls of the functions above
// per direction, four transforms at a time.
void ForwardDCT8x8(const TransformTables& tables, float* block);
void InverseDCT8x8(const TransformTables& tables, float* block);

}  // namespace sse2
}  // namespace codec
