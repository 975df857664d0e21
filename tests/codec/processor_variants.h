#pragma once
// The codec's processor variants as tests force them, and a guard that puts
// the flag word back afterwards.

#include <cstdint>
#include <string>

#include "base/processor.h"

namespace codec_test {

struct ProcessorVariant {
  const char* name;
  uint32_t flags;
};

// A non-zero word without SSE selects the portable loops (0 would detect).
inline constexpr ProcessorVariant kPortable{"portable", KRW_PROCESSOR_MMX};
inline constexpr ProcessorVariant kSSE{"sse", KRW_PROCESSOR_MMX | KRW_PROCESSOR_SSE | KRW_PROCESSOR_SSE2 |
                                                  KRW_PROCESSOR_SSE3};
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

}  // namespace codec_test
