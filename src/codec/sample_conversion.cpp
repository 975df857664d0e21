/*
 * Provides the portable sample loops and the public functions that run them or their SSE
 * counterparts. Each public call asks SelectedLoops for a table of function pointers and forwards
 * its arguments through it. The portable float-to-integer loops share SaturatedRound, which keeps
 * their NaN and range handling the same. The portable table also serves the SSE loops, which pass
 * it the elements left over after their runs of eight.
 */
#include "codec/sample_conversion.h"

#include <cmath>

#include "codec/variants.h"

namespace codec {
namespace {

// NaN becomes 0; anything else is clamped to [low, high] (whole numbers) and
// rounded in the current rounding mode. Clamping first gives the same result
// as rounding first and saturating, and never converts an out-of-range value.
int32_t SaturatedRound(float value, float low, float high) {
  // Must come before the clamp: NaN fails both comparisons there and would reach the integer cast,
  // which is undefined for it.
  if (std::isnan(value)) return 0;
  const float clamped = value < low ? low : (value > high ? high : value);
  // With ties to even, 2.5 gives 2 and 3.5 gives 4; 300 with a high of 255 was already cut to 255.
  return static_cast<int32_t>(std::nearbyint(clamped));
}

void BytesToFloats(float* dst, const uint8_t* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) dst[i] = src[i];
}

void SignedBytesToFloats(float* dst, const int8_t* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) dst[i] = src[i];
}

void FloatsToBytes(uint8_t* dst, const float* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(SaturatedRound(src[i], 0.0f, 255.0f));
}

void FloatsToSignedBytes(int8_t* dst, const float* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) dst[i] = static_cast<int8_t>(SaturatedRound(src[i], -128.0f, 127.0f));
}

void StoreFloatsAsInt16(int16_t* dst, ptrdiff_t step, const float* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // The index is made signed before multiplying, so the offset is computed in ptrdiff_t rather
    // than 32 bits. With a step of 2, samples land in elements 0, 2, 4 and those between keep
    // their contents.
    dst[static_cast<ptrdiff_t>(i) * step] = static_cast<int16_t>(SaturatedRound(src[i], -32768.0f, 32767.0f));
  }
}

void ScaleFloats(float* p, float x, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) p[i] *= x;
}

void MultiplyFloats(float* p, const float* q, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) p[i] *= q[i];
}

}  // namespace

// Entries bind to the members of SampleLoops by position, so their order must follow that
// declaration, as must the SSE table's.
const SampleLoops kPortableSampleLoops = {
    BytesToFloats,      SignedBytesToFloats, FloatsToBytes,  FloatsToSignedBytes,
    StoreFloatsAsInt16, ScaleFloats,         MultiplyFloats,
};

namespace {

const SampleLoops& SelectedLoops() {
#if defined(__SSE2__)
  // Asked on every call, not cached. Builds without __SSE2__ have no SSE table to name, hence the
  // surrounding condition.
  if (UseSSEVariant()) return sse2::kSampleLoops;
#endif
  return kPortableSampleLoops;
}

}  // namespace
}  // namespace codec

// ---- dispatchers -------------------------------------------------------------

void kavroBytesToFloats(float* dst, const uint8_t* src, uint32_t count) {
  codec::SelectedLoops().bytesToFloats(dst, src, count);
}
void kavroSignedBytesToFloats(float* dst, const int8_t* src, uint32_t count) {
  codec::SelectedLoops().signedBytesToFloats(dst, src, count);
}
void kavroFloatsToBytes(uint8_t* dst, const float* src, uint32_t count) {
  codec::SelectedLoops().floatsToBytes(dst, src, count);
}
void kavroFloatsToSignedBytes(int8_t* dst, const float* src, uint32_t count) {
  codec::SelectedLoops().floatsToSignedBytes(dst, src, count);
}
void kavroStoreFloatsAsInt16(int16_t* dst, int step, const float* src, uint32_t count) {
  codec::SelectedLoops().storeFloatsAsInt16(dst, step, src, count);
}
void kavroScaleFloats(float* p, float x, uint32_t count) { codec::SelectedLoops().scaleFloats(p, x, count); }
void kavroMultiplyFloats(float* p, const float* q, uint32_t count) {
  codec::SelectedLoops().multiplyFloats(p, q, count);
}
