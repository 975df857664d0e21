#pragma once
// Entry points of the SSE2 kernels (files *_sse.cpp). Each has a portable
// twin that gives the same bytes; the dispatchers choose by the enabled-
// processor flag word and by the preconditions noted here.

#include <cstddef>
#include <cstdint>

namespace kernels::sse {

// Fills `count` bytes from a 16-byte aligned `row` (count a multiple of 16)
// with the 16-byte-aligned repetition of a 48-byte pattern, streaming past
// the cache; the caller issues the store fence.
void StreamFillRow(uint8_t* row, size_t count, const uint8_t pattern[48]);
void StoreFence();

}  // namespace kernels::sse
