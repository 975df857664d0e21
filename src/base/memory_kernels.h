#pragma once
// The versions behind krwFillMemory and krwMoveMemory. The dispatchers in
// processor.cpp choose among them by the flag word at each call; tests and
// benchmarks may call a version directly.

#include <cstddef>

namespace base {

// Plain C++, for every size and every processor.
void FillMemoryPortable(void* destination, unsigned char value, size_t count);
void MoveMemoryPortable(void* destination, const void* source, size_t count);

#if defined(__SSE__)
// SSE versions. From kStreamingThreshold bytes on, the aligned middle is
// written with non-temporal stores, which bypass the caches, followed by a
// store fence; smaller counts use ordinary 16-byte stores.
inline constexpr size_t kStreamingThreshold = 128;
void FillMemorySse(void* destination, unsigned char value, size_t count);
void MoveMemorySse(void* destination, const void* source, size_t count);
#endif

}  // namespace base
