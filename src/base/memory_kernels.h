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
// SSE versions. Up to 128 bytes they store inline; below the streaming
// thresholds the range stays in the caches and the C library's fill and move
// (the fastest cache-resident copies the system has) do the work; from the
// thresholds on, the aligned middle is written with non-temporal stores,
// which bypass the caches, followed by a store fence.
//
// Streaming pays only where the bytes would not stay in the caches anyway:
// below that it is two to three times slower than an ordinary fill or copy,
// because every line goes out to memory. The thresholds put the bytes an
// operation touches (a move touches its count twice) at 16 MiB, half of a
// 32 MiB last-level cache. Measured with bench_memory on such a machine,
// streaming ran at about half the C library's speed up to 8 MiB for a fill
// and at 0.8 of it at 4 MiB for a move, drew level or ahead from 16 and
// 8 MiB on, and was 1.3 to 2 times as fast at 64 MiB.
inline constexpr size_t kFillStreamingThreshold = size_t{16} << 20;
inline constexpr size_t kMoveStreamingThreshold = size_t{8} << 20;
void FillMemorySse(void* destination, unsigned char value, size_t count);
void MoveMemorySse(void* destination, const void* source, size_t count);

// The streaming paths alone, for any count (counts below 16 take the
// portable version); the dispatchers use them from the thresholds on.
void FillMemoryStreaming(void* destination, unsigned char value, size_t count);
void MoveMemoryStreaming(void* destination, const void* source, size_t count);
#endif

}  // namespace base
