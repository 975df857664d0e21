#pragma once
// Entry points of the SSE2 kernels (files *_sse.cpp). Each has a portable
// twin that gives the same bytes; the dispatchers choose by the enabled-
// processor flag word and by the preconditions noted here.

#include <cstddef>
#include <cstdint>

namespace kernels {
// Whether the SSE2 forms may run: the SSE and the SSE2 flags both enabled.
bool UseSse2();
}  // namespace kernels

namespace kernels::sse {

// Fills `count` bytes from a 16-byte aligned `row` (count a multiple of 16)
// with the 16-byte-aligned repetition of a 48-byte pattern, streaming past
// the cache; the caller issues the store fence.
void StreamFillRow(uint8_t* row, size_t count, const uint8_t pattern[48]);
void StoreFence();

// c × (A + 1) / 256 for B, G, R of each 32-bit pixel; alpha kept.
void PremultiplyRow(uint8_t* row, int32_t width);
// Each 32-bit output pixel is the rounded-down average of a 2 × 2 block of
// the two source rows.
void AverageQuadsRow(uint8_t* out, const uint8_t* row0, const uint8_t* row1, int32_t width);

}  // namespace kernels::sse
