#pragma once
// The enabled-processor flag word, floating-point set-up, and the memory fill
// and overlap-safe move every other routine uses.
//
// The flag word says which instruction-set extensions routines may use; it
// is read at every call (without locking) to pick a routine's version, so a
// test or the engine's enable/disable functions can switch versions at any
// time. Every version of a routine gives the same bytes.

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  KRW_PROCESSOR_MMX = 0x02,
  KRW_PROCESSOR_SSE = 0x08,
  KRW_PROCESSOR_SSE2 = 0x10,
  KRW_PROCESSOR_SSE3 = 0x20,
};

// A non-zero argument becomes the flag word as given; 0 runs detection.
// Returns the resulting flag word.
uint32_t krwSetupProcessorType(uint32_t flags);
// Clears the mask's bits; returns the resulting flag word.
uint32_t krwClearProcessorTypeBits(uint32_t mask);
// The current flag word (read without locking by every dispatcher).
uint32_t krwGetProcessorType();

// Resets the x87 unit as FNINIT does and, when SSE is enabled, sets the SSE
// rounding control to round-to-nearest, keeping the other SSE control bits.
// Every thread that computes with floating point calls it at its start.
void krwInitializeFloatingPoint();

// Stores the low byte of value into count bytes.
void krwFillMemory(void* destination, int value, size_t count);
// Copies count bytes; the ranges may overlap in either direction.
void krwMoveMemory(void* destination, const void* source, size_t count);

namespace base {

// The flag word that detection derives from CPUID: highest_leaf is leaf 0's
// EAX, features_edx and features_ecx are leaf 1's EDX and ECX. SSE2 and SSE3
// are only enabled together with SSE (and SSE3 only with SSE2).
uint32_t ProcessorTypeFromCpuId(uint32_t highest_leaf, uint32_t features_edx, uint32_t features_ecx);

}  // namespace base
