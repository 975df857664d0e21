#include "base/processor.h"

#include <atomic>
#include <cfenv>
#include <cstring>

#include "base/memory_kernels.h"
#include "platform/cpu.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

// Written by set-up and by the engine's enable and disable functions while
// other threads may read it; relaxed order is enough because every reader
// only picks between versions that give the same bytes.
std::atomic<uint32_t> g_processor_type{0};

constexpr uint32_t kCpuIdEdxMmx = 1u << 23;
constexpr uint32_t kCpuIdEdxSse = 1u << 25;
constexpr uint32_t kCpuIdEdxSse2 = 1u << 26;
constexpr uint32_t kCpuIdEcxSse3 = 1u << 0;

// MXCSR bits 13 and 14: the SSE rounding control (00 = to nearest).
constexpr unsigned kSseRoundingControl = 0x6000;

uint32_t DetectProcessorType() {
  platform::CpuIdRegisters leaf0;
  if (!platform::ReadCpuId(0, leaf0)) return 0;
  platform::CpuIdRegisters leaf1;
  if (leaf0.eax >= 1) platform::ReadCpuId(1, leaf1);
  return base::ProcessorTypeFromCpuId(leaf0.eax, leaf1.edx, leaf1.ecx);
}

inline uint64_t Load64(const unsigned char* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
inline void Store64(unsigned char* p, uint64_t value) { std::memcpy(p, &value, sizeof value); }
inline uint32_t Load32(const unsigned char* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
inline void Store32(unsigned char* p, uint32_t value) { std::memcpy(p, &value, sizeof value); }
inline uint16_t Load16(const unsigned char* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
inline void Store16(unsigned char* p, uint16_t value) { std::memcpy(p, &value, sizeof value); }

}  // namespace

// ---------------------------------------------------------------------------
// The flag word and floating-point set-up
// ---------------------------------------------------------------------------

namespace base {

uint32_t ProcessorTypeFromCpuId(uint32_t highest_leaf, uint32_t features_edx, uint32_t features_ecx) {
  if (highest_leaf < 1) return 0;
  uint32_t type = 0;
  if (features_edx & kCpuIdEdxMmx) type |= KRW_PROCESSOR_MMX;
  if (features_edx & kCpuIdEdxSse) {
    type |= KRW_PROCESSOR_SSE;
    if (features_edx & kCpuIdEdxSse2) {
      type |= KRW_PROCESSOR_SSE2;
      if (features_ecx & kCpuIdEcxSse3) type |= KRW_PROCESSOR_SSE3;
    }
  }
  return type;
}

}  // namespace base

uint32_t krwSetupProcessorType(uint32_t flags) {
  if (flags == 0) flags = DetectProcessorType();
  g_processor_type.store(flags, std::memory_order_relaxed);
  return flags;
}

uint32_t krwClearProcessorTypeBits(uint32_t mask) {
  return g_processor_type.fetch_and(~mask, std::memory_order_relaxed) & ~mask;
}

uint32_t krwGetProcessorType() { return g_processor_type.load(std::memory_order_relaxed); }

void krwInitializeFloatingPoint() {
#if defined(__SSE__)
  const unsigned sse_control = _mm_getcsr();
#endif
  // The default environment is the x87 state FNINIT leaves (all exceptions
  // masked, extended precision, round to nearest, no pending exceptions). On
  // x86-64 it also resets the SSE control word, so that is restored below.
  std::fesetenv(FE_DFL_ENV);
#if defined(__SSE__)
  unsigned restored = sse_control;
  if (krwGetProcessorType() & KRW_PROCESSOR_SSE) restored &= ~kSseRoundingControl;
  _mm_setcsr(restored);
#endif
}

// ---------------------------------------------------------------------------
// Fill and move
// ---------------------------------------------------------------------------

namespace base {

void FillMemoryPortable(void* destination, unsigned char value, size_t count) {
  auto* bytes = static_cast<unsigned char*>(destination);
  if (count < 8) {
    for (size_t i = 0; i < count; ++i) bytes[i] = value;
    return;
  }
  const uint64_t pattern = 0x0101010101010101ull * value;
  // Unaligned stores cover both ends; the middle is stored 8-byte aligned.
  Store64(bytes, pattern);
  unsigned char* const last = bytes + count - 8;
  Store64(last, pattern);
  unsigned char* p = bytes + (8 - (reinterpret_cast<uintptr_t>(bytes) & 7));
  for (; p < last; p += 8) Store64(p, pattern);
}

void MoveMemoryPortable(void* destination, const void* source, size_t count) {
  auto* dst = static_cast<unsigned char*>(destination);
  auto* src = static_cast<const unsigned char*>(source);
  if (dst == src || count == 0) return;
  // Up to 16 bytes: every load comes before the first store, which makes the
  // copy safe for any overlap.
  if (count <= 16) {
    if (count >= 8) {
      const uint64_t head = Load64(src), tail = Load64(src + count - 8);
      Store64(dst, head);
      Store64(dst + count - 8, tail);
    } else if (count >= 4) {
      const uint32_t head = Load32(src), tail = Load32(src + count - 4);
      Store32(dst, head);
      Store32(dst + count - 4, tail);
    } else if (count >= 2) {
      const uint16_t head = Load16(src), tail = Load16(src + count - 2);
      Store16(dst, head);
      Store16(dst + count - 2, tail);
    } else {
      *dst = *src;
    }
    return;
  }
  // Longer moves run in the direction that never overwrites a source byte
  // before it is read. The far end is loaded first and stored last, so the
  // 8-byte steps need no remainder loop.
  if (reinterpret_cast<uintptr_t>(dst) < reinterpret_cast<uintptr_t>(src)) {
    const uint64_t tail = Load64(src + count - 8);
    for (size_t k = 0; k < count - 8; k += 8) Store64(dst + k, Load64(src + k));
    Store64(dst + count - 8, tail);
  } else {
    const uint64_t head = Load64(src);
    for (size_t k = count - 8;; k -= 8) {
      Store64(dst + k, Load64(src + k));
      if (k <= 8) break;
    }
    Store64(dst, head);
  }
}

}  // namespace base

void krwFillMemory(void* destination, int value, size_t count) {
  const auto byte = static_cast<unsigned char>(value);
#if defined(__SSE__)
  if (g_processor_type.load(std::memory_order_relaxed) & KRW_PROCESSOR_SSE) {
    base::FillMemorySse(destination, byte, count);
    return;
  }
#endif
  base::FillMemoryPortable(destination, byte, count);
}

void krwMoveMemory(void* destination, const void* source, size_t count) {
#if defined(__SSE__)
  if (g_processor_type.load(std::memory_order_relaxed) & KRW_PROCESSOR_SSE) {
    base::MoveMemorySse(destination, source, count);
    return;
  }
#endif
  base::MoveMemoryPortable(destination, source, count);
}
