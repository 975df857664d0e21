// Fill and move with SSE: 16-byte stores for small counts, the C library in
// the cache-resident middle, streaming stores from the threshold on. The flag
// word enables them with the SSE bit alone, so they use only SSE
// instructions: the single-precision moves copy the bits unchanged, whatever
// the bytes are.
#include "base/memory_kernels.h"

#if defined(__SSE__)

#include <xmmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace base {
namespace {

// How far ahead the aligned move prefetches; its last blocks go without.
constexpr size_t kPrefetchDistance = 512;

inline uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
inline __m128 LoadAligned(const unsigned char* p) { return _mm_load_ps(reinterpret_cast<const float*>(p)); }
inline __m128 LoadUnaligned(const unsigned char* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }
inline void StoreUnaligned(unsigned char* p, __m128 v) { _mm_storeu_ps(reinterpret_cast<float*>(p), v); }
inline void Stream(unsigned char* p, __m128 v) { _mm_stream_ps(reinterpret_cast<float*>(p), v); }
inline void Prefetch(const unsigned char* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_NTA); }

// Destination below the source: upwards. Each step reads its source bytes
// before it writes, and writes only below the bytes still to be read.
void MoveUpwards(unsigned char* dst, const unsigned char* src, size_t count) {
  const size_t head = (16 - (Address(dst) & 15)) & 15;
  if (head != 0) {
    MoveMemoryPortable(dst, src, head);
    dst += head;
    src += head;
    count -= head;
  }
  if ((Address(src) & 15) == 0) {
    for (; count > kPrefetchDistance; dst += 32, src += 32, count -= 32) {
      Prefetch(src + kPrefetchDistance);
      const __m128 a = LoadAligned(src), b = LoadAligned(src + 16);
      Stream(dst, a);
      Stream(dst + 16, b);
    }
    for (; count >= 32; dst += 32, src += 32, count -= 32) {
      const __m128 a = LoadAligned(src), b = LoadAligned(src + 16);
      Stream(dst, a);
      Stream(dst + 16, b);
    }
  } else {
    for (; count >= 16; dst += 16, src += 16, count -= 16) Stream(dst, LoadUnaligned(src));
  }
  _mm_sfence();
  MoveMemoryPortable(dst, src, count);
}

// Destination above the source: downwards from the ends, the mirror image.
void MoveDownwards(unsigned char* dst, const unsigned char* src, size_t count) {
  unsigned char* dst_end = dst + count;
  const unsigned char* src_end = src + count;
  const size_t tail = Address(dst_end) & 15;
  if (tail != 0) {
    dst_end -= tail;
    src_end -= tail;
    count -= tail;
    MoveMemoryPortable(dst_end, src_end, tail);
  }
  if ((Address(src_end) & 15) == 0) {
    for (; count > kPrefetchDistance; dst_end -= 32, src_end -= 32, count -= 32) {
      Prefetch(src_end - kPrefetchDistance);
      const __m128 a = LoadAligned(src_end - 32), b = LoadAligned(src_end - 16);
      Stream(dst_end - 32, a);
      Stream(dst_end - 16, b);
    }
    for (; count >= 32; dst_end -= 32, src_end -= 32, count -= 32) {
      const __m128 a = LoadAligned(src_end - 32), b = LoadAligned(src_end - 16);
      Stream(dst_end - 32, a);
      Stream(dst_end - 16, b);
    }
  } else {
    for (; count >= 16; dst_end -= 16, src_end -= 16, count -= 16) Stream(dst_end - 16, LoadUnaligned(src_end - 16));
  }
  _mm_sfence();
  MoveMemoryPortable(dst, src, count);
}

// The float only carries the bits: moves and shuffles never change them.
inline __m128 Repeated(unsigned char value) { return _mm_set1_ps(std::bit_cast<float>(0x01010101u * value)); }

// At least 16 bytes: one unaligned store covers the bytes up to the first
// 16-byte boundary (a fill may store a byte twice), streaming stores the
// aligned middle, one unaligned store the end.
void FillStreaming(unsigned char* bytes, unsigned char* const end, __m128 pattern) {
  StoreUnaligned(bytes, pattern);
  unsigned char* p = bytes + (16 - (Address(bytes) & 15));
  for (; end - p >= 64; p += 64) {
    Stream(p, pattern);
    Stream(p + 16, pattern);
    Stream(p + 32, pattern);
    Stream(p + 48, pattern);
  }
  for (; end - p >= 16; p += 16) Stream(p, pattern);
  _mm_sfence();
  if (p < end) StoreUnaligned(end - 16, pattern);
}

// At least 16 bytes, in the direction that reads every source byte before
// it is overwritten.
void MoveStreaming(unsigned char* dst, const unsigned char* src, size_t count) {
  if (Address(dst) < Address(src)) {
    MoveUpwards(dst, src, count);
  } else {
    MoveDownwards(dst, src, count);
  }
}

}  // namespace

void FillMemorySse(void* destination, unsigned char value, size_t count) {
  auto* bytes = static_cast<unsigned char*>(destination);
  if (count < 16) {
    FillMemoryPortable(bytes, value, count);
    return;
  }
  const __m128 pattern = Repeated(value);
  unsigned char* const end = bytes + count;
  // Up to 128 bytes, unaligned stores from both ends cover the range (a
  // fill may store a byte twice).
  if (count <= 32) {
    StoreUnaligned(bytes, pattern);
    StoreUnaligned(end - 16, pattern);
    return;
  }
  if (count <= 64) {
    StoreUnaligned(bytes, pattern);
    StoreUnaligned(bytes + 16, pattern);
    StoreUnaligned(end - 32, pattern);
    StoreUnaligned(end - 16, pattern);
    return;
  }
  if (count <= 128) {
    for (int i = 0; i < 4; ++i) {
      StoreUnaligned(bytes + 16 * i, pattern);
      StoreUnaligned(end - 64 + 16 * i, pattern);
    }
    return;
  }
  if (count < kFillStreamingThreshold) {
    std::memset(bytes, value, count);
    return;
  }
  FillStreaming(bytes, end, pattern);
}

void FillMemoryStreaming(void* destination, unsigned char value, size_t count) {
  auto* bytes = static_cast<unsigned char*>(destination);
  if (count < 16) return FillMemoryPortable(bytes, value, count);
  FillStreaming(bytes, bytes + count, Repeated(value));
}

void MoveMemorySse(void* destination, const void* source, size_t count) {
  auto* dst = static_cast<unsigned char*>(destination);
  auto* src = static_cast<const unsigned char*>(source);
  if (count < 16 || dst == src) {
    MoveMemoryPortable(dst, src, count);
    return;
  }
  // Up to 128 bytes every load comes before the first store, which makes
  // the move safe for any overlap.
  if (count <= 32) {
    const __m128 a = LoadUnaligned(src), b = LoadUnaligned(src + count - 16);
    StoreUnaligned(dst, a);
    StoreUnaligned(dst + count - 16, b);
    return;
  }
  if (count <= 64) {
    const __m128 a = LoadUnaligned(src), b = LoadUnaligned(src + 16);
    const __m128 c = LoadUnaligned(src + count - 32), d = LoadUnaligned(src + count - 16);
    StoreUnaligned(dst, a);
    StoreUnaligned(dst + 16, b);
    StoreUnaligned(dst + count - 32, c);
    StoreUnaligned(dst + count - 16, d);
    return;
  }
  if (count <= 128) {
    const unsigned char* const src_tail = src + count - 64;
    const __m128 a = LoadUnaligned(src), b = LoadUnaligned(src + 16);
    const __m128 c = LoadUnaligned(src + 32), d = LoadUnaligned(src + 48);
    const __m128 e = LoadUnaligned(src_tail), f = LoadUnaligned(src_tail + 16);
    const __m128 g = LoadUnaligned(src_tail + 32), h = LoadUnaligned(src_tail + 48);
    unsigned char* const dst_tail = dst + count - 64;
    StoreUnaligned(dst, a);
    StoreUnaligned(dst + 16, b);
    StoreUnaligned(dst + 32, c);
    StoreUnaligned(dst + 48, d);
    StoreUnaligned(dst_tail, e);
    StoreUnaligned(dst_tail + 16, f);
    StoreUnaligned(dst_tail + 32, g);
    StoreUnaligned(dst_tail + 48, h);
    return;
  }
  if (count < kMoveStreamingThreshold) {
    std::memmove(dst, src, count);
    return;
  }
  MoveStreaming(dst, src, count);
}

void MoveMemoryStreaming(void* destination, const void* source, size_t count) {
  if (count < 16 || destination == source) return MoveMemoryPortable(destination, source, count);
  MoveStreaming(static_cast<unsigned char*>(destination), static_cast<const unsigned char*>(source), count);
}

}  // namespace base

#endif  // __SSE__
