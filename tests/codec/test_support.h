#pragma once
// Shared by the codec tests: the processor variants as tests force them, a
// guard that puts the flag word back afterwards, one that allows or forbids
// the AVX-512 loops for its scope, seeded random data, and a bit-for-bit
// comparison of floats.

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "base/processor.h"
#include "codec/lossy_loops.h"

namespace codec_test {

struct ProcessorVariant {
  const char* name;
  uint32_t flags;
};

// A non-zero word without SSE selects the portable loops (0 would detect).
inline constexpr ProcessorVariant kPortable{"portable", KRW_PROCESSOR_MMX};
inline constexpr ProcessorVariant kSSE{"sse",
                                       KRW_PROCESSOR_MMX | KRW_PROCESSOR_SSE | KRW_PROCESSOR_SSE2 | KRW_PROCESSOR_SSE3};
inline constexpr ProcessorVariant kVariants[] = {kPortable, kSSE};

class ForcedProcessor {
 public:
  explicit ForcedProcessor(const ProcessorVariant& variant) : m_saved(krwGetProcessorType()) {
    krwSetupProcessorType(variant.flags);
  }
  ~ForcedProcessor() { krwSetupProcessorType(m_saved); }
  ForcedProcessor(const ForcedProcessor&) = delete;
  ForcedProcessor& operator=(const ForcedProcessor&) = delete;

 private:
  uint32_t m_saved;
};

// Turns AVX-512 on or off for its lifetime; on again afterwards, also when
// a failed assertion leaves the scope early.
class AVX512Allowed {
 public:
  explicit AVX512Allowed(bool allowed) { codec::AllowAVX512(allowed); }
  ~AVX512Allowed() { codec::AllowAVX512(true); }
  AVX512Allowed(const AVX512Allowed&) = delete;
  AVX512Allowed& operator=(const AVX512Allowed&) = delete;
};

// count floats uniform in [low, high), the same for the same seed.
inline std::vector<float> RandomFloats(size_t count, uint32_t seed, float low, float high) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(low, high);
  std::vector<float> values(count);
  for (float& v : values) v = distribution(generator);
  return values;
}

// Equal sizes and the same bits in every float (so -0 differs from 0 and a
// NaN equals itself).
inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
  return true;
}

}  // namespace codec_test
