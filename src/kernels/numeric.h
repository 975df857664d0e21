#pragma once
// Float-to-integer conversions shared by the kernels. The processor's own
// conversion gives 0x80000000 for NaN and out-of-range values; C++ leaves
// those undefined, so every kernel converts through these helpers instead.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kernels {

// Round to nearest (ties to even, the processor's default mode), saturating;
// NaN gives INT32_MIN like the processor's "integer indefinite".
inline int32_t RoundToInt32(double value) {
  if (!(value == value)) return std::numeric_limits<int32_t>::min();
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::nearbyint(value));
}
inline int32_t RoundToInt32(float value) { return RoundToInt32(static_cast<double>(value)); }

inline uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline float BitsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
// |value| compared with a threshold given as a float bit pattern, as the
// kernels do (NaN compares above every threshold).
inline bool AbsBelowBits(float value, uint32_t threshold_bits) {
  return (FloatBits(value) & 0x7FFFFFFFu) < threshold_bits;
}

constexpr uint32_t kBits2PowMinus16 = 0x37800000;   // 2^-16
constexpr uint32_t kBitsSmallestNormal = 0x00800000;  // 2^-126

inline uint8_t SaturateByte(int32_t value) {
  return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

}  // namespace kernels
