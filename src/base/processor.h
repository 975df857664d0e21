#pragma once
// The enabled-processor flag word, floating-point set-up, and the memory fill
// and overlap-safe move every other routine uses.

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

void krwInitializeFloatingPoint();

void krwFillMemory(void* destination, int value, size_t count);
void krwMoveMemory(void* destination, const void* source, size_t count);
