#include "codec/sample_conversion.h"

#include <cmath>

#include "codec/variants.h"

namespace codec::portable {
namespace {

// NaN becomes 0; anything else is clamped to [low, high] (whole numbers) and
// rounded in the current rounding mode. Clamping first gives the same result
// as rounding first and saturating, and never converts an out-of-range value.
int32_t SaturatedRound(float value, float low, float high) {
  if (std::isnan(value)) return 0;
  const float clamped = value < low ? low : (value > high ? high : value);
  return static_cast<int32_t>(std::nearbyint(clamped));
}

}  // namespace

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
    dst[static_cast<ptrdiff_t>(i) * step] = static_cast<int16_t>(SaturatedRound(src[i], -32768.0f, 32767.0f));
  }
}

void ScaleFloats(float* p, float x, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) p[i] *= x;
}

void MultiplyFloats(float* p, const float* q, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) p[i] *= q[i];
}

}  // namespace codec::portable

// ---- dispatchers -------------------------------------------------------------

#if defined(__SSE2__)
namespace variant = codec::sse2;
#else
namespace variant = codec::portable;
#endif

void kavroBytesToFloats(float* dst, const uint8_t* src, uint32_t count) {
  if (codec::UseSSEVariant()) return variant::BytesToFloats(dst, src, count);
  codec::portable::BytesToFloats(dst, src, count);
}

void kavroSignedBytesToFloats(float* dst, const int8_t* src, uint32_t count) {
  if (codec::UseSSEVariant()) return variant::SignedBytesToFloats(dst, src, count);
  codec::portable::SignedBytesToFloats(dst, src, count);
}

void kavroFloatsToBytes(uint8_t* dst, const float* src, uint32_t count) {
  if (codec::UseSSEVariant()) return variant::FloatsToBytes(dst, src, count);
  codec::portable::FloatsToBytes(dst, src, count);
}

void kavroFloatsToSignedBytes(int8_t* dst, const float* src, uint32_t count) {
  if (codec::UseSSEVariant()) return variant::FloatsToSignedBytes(dst, src, count);
  codec::portable::FloatsToSignedBytes(dst, src, count);
}

void kavroStoreFloatsAsInt16(int16_t* dst, int step, const float* src, uint32_t count) {
  if (codec::UseSSEVariant()) return variant::StoreFloatsAsInt16(dst, step, src, count);
  codec::portable::StoreFloatsAsInt16(dst, step, src, count);
}

void kavroScaleFloats(float* p, float x, uint32_t count) {
  if (codec::UseSSEVariant()) return variant::ScaleFloats(p, x, count);
  codec::portable::ScaleFloats(p, x, count);
}

void kavroMultiplyFloats(float* p, const float* q, uint32_t count) {
  if (codec::UseSSEVariant()) return variant::MultiplyFloats(p, q, count);
  codec::portable::MultiplyFloats(p, q, count);
}
