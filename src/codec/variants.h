#pragma once
// The processor-specific variants of the codec's loops, for the dispatchers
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

// The portable conversion loops; the SIMD variants finish their tails (what
// is left after runs of 8) with them.
namespace portable {

void BytesToFloats(float* dst, const uint8_t* src, uint32_t count);
void SignedBytesToFloats(float* dst, const int8_t* src, uint32_t count);
void FloatsToBytes(uint8_t* dst, const float* src, uint32_t count);
void FloatsToSignedBytes(int8_t* dst, const float* src, uint32_t count);
void StoreFloatsAsInt16(int16_t* dst, ptrdiff_t step, const float* src, uint32_t count);
void ScaleFloats(float* p, float x, uint32_t count);
void MultiplyFloats(float* p, const float* q, uint32_t count);

}  // namespace portable

namespace sse2 {

void FastDCT(const TransformTables& tables, float* dst, ptrdiff_t dstStep, float* src, float* work, uint32_t n);
void FastIDCT(const TransformTables& tables, float* dst, const float* src, ptrdiff_t srcStep, float* work,
              uint32_t n);
// The 8 x 8 passes: the same arithmetic as eight calls of the functions above
// per direction, four transforms at a time.
void ForwardDCT8x8(const TransformTables& tables, float* block);
void InverseDCT8x8(const TransformTables& tables, float* block);

void BytesToFloats(float* dst, const uint8_t* src, uint32_t count);
void SignedBytesToFloats(float* dst, const int8_t* src, uint32_t count);
void FloatsToBytes(uint8_t* dst, const float* src, uint32_t count);
void FloatsToSignedBytes(int8_t* dst, const float* src, uint32_t count);
void StoreFloatsAsInt16(int16_t* dst, ptrdiff_t step, const float* src, uint32_t count);
void ScaleFloats(float* p, float x, uint32_t count);
void MultiplyFloats(float* p, const float* q, uint32_t count);

}  // namespace sse2
}  // namespace codec
