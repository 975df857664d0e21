// FIXME: interim portable versions until detection and the SIMD paths land.
#include "base/processor.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<uint32_t> g_processor_type{0};
}

uint32_t krwSetupProcessorType(uint32_t flags) {
  g_processor_type.store(flags, std::memory_order_relaxed);
  return flags;
}
uint32_t krwClearProcessorTypeBits(uint32_t mask) {
  return g_processor_type.fetch_and(~mask, std::memory_order_relaxed) & ~mask;
}
uint32_t krwGetProcessorType() { return g_processor_type.load(std::memory_order_relaxed); }
void krwInitializeFloatingPoint() {}
void krwFillMemory(void* destination, int value, size_t count) { std::memset(destination, value, count); }
void krwMoveMemory(void* destination, const void* source, size_t count) { std::memmove(destination, source, count); }
