/*
 * Grows, shrinks and edits a heap block of pointers. SetLength chooses the larger size, rounding
 * up by the grow step, and AllocBuffer resizes the block; the copying, inserting and merging code
 * goes through SetLength before it moves or copies elements. The buffer can move in that call, so
 * m_buffer is read again afterwards. The two deleting methods take each element out before its
 * destructor runs, because that destructor may change the same array.
 */
#include "base/ptr_array.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/heap.h"

namespace {

// Indexes are returned as signed 32-bit values.
constexpr uint32_t kMaxCount = 0x7FFFFFFF;

}  // namespace

EPtrArray::EPtrArray(const EPtrArray& other, uint32_t start, int32_t count) : TNLObject() {
  m_grow_step = other.m_grow_step;
  if (start >= other.m_count) return;
  uint32_t rest = other.m_count - start;
  uint32_t n = count < 0 ? rest : std::min(static_cast<uint32_t>(count), rest);
  // SetLength already uses the grow step copied above. When memory runs out the new array simply
  // stays empty.
  if (n != 0 && SetLength(n)) std::memcpy(m_buffer, other.m_buffer + start, n * sizeof(void*));
}

EPtrArray::~EPtrArray() { EPtrArray::FreeBuffer(); }

bool EPtrArray::AllocBuffer(uint32_t n) {
  // A request for 0 elements still takes room for one pointer, so the heap is never asked for 0
  // bytes; the capacity is then 0 although a buffer is held. On failure the fields keep their old
  // values.
  size_t bytes = size_t{std::max(n, 1u)} * sizeof(void*);
  void* buffer = m_buffer != nullptr ? tnlHeapReallocate(nullptr, m_buffer, bytes, 0) : tnlHeapAllocate(nullptr, bytes, 0);
  if (buffer == nullptr) return false;
  m_buffer = static_cast<void**>(buffer);
  m_capacity = n;
  m_count = std::min(m_count, n);
  return true;
}

void EPtrArray::FreeBuffer() {
  if (m_buffer != nullptr) tnlHeapFree(nullptr, m_buffer, 0);
  m_buffer = nullptr;
  m_capacity = 0;
  // No element outlives the buffer that held it.
  m_count = 0;
}

bool EPtrArray::SetPast(uint32_t index, void* element) {
  // Appending within the capacity: the common case of growing by one.
  if (index == m_count && index < m_capacity && m_buffer != nullptr) {
    m_buffer[index] = element;
    m_count = index + 1;
    return true;
  }
  // The limit is tested before the addition, so index + 1 cannot wrap: 0xFFFFFFFF would otherwise
  // turn into a length of 0.
  if (index >= m_count && (index >= kMaxCount || !SetLength(index + 1))) return false;
  m_buffer[index] = element;
  return true;
}

bool EPtrArray::SetLength(uint32_t n, uint32_t step) {
  if (step != 0) m_grow_step = step;
  if (n > kMaxCount) return false;
  if (m_buffer == nullptr || m_capacity < n) {
    uint32_t used_step = m_grow_step != 0 ? m_grow_step : std::max(m_count / 2, 1u);
    // With 10 elements and an automatic step, asking for 11 uses step 5 and gives 11 + 5 - 1 = 15.
    // The sum is taken in 64 bits so that it cannot wrap before it is cut to kMaxCount.
    uint64_t capacity = uint64_t{n} + used_step - n % used_step;
    if (!AllocBuffer(static_cast<uint32_t>(std::min<uint64_t>(capacity, kMaxCount)))) return false;
  }
  // Removed elements leave their pointers behind in the buffer, so slots that come back into use
  // must be cleared to read as null.
  if (n > m_count) std::memset(m_buffer + m_count, 0, (n - m_count) * sizeof(void*));
  m_count = n;
  return true;
}

bool EPtrArray::SetLimit(uint32_t n, uint32_t step) {
  if (step != 0) m_grow_step = step;
  // A limit below the count leaves the buffer alone and still reports success, though a new step
  // has been stored.
  if (n < m_count) return true;
  if (n == 0) {
    FreeBuffer();
    return true;
  }
  return n <= kMaxCount && AllocBuffer(n);
}

int32_t EPtrArray::Find(const void* element, uint32_t start) const {
  for (uint32_t i = start; i < m_count; ++i) {
    if (m_buffer[i] == element) return static_cast<int32_t>(i);
  }
  return -1;
}

bool EPtrArray::InsertInside(uint32_t index, void* element) {
  if (index >= m_count) return SetAt(index, element);
  // Kept because SetLength raises m_count, and only the old elements from index up may move.
  uint32_t old_count = m_count;
  if (!SetLength(old_count + 1)) return false;
  std::memmove(m_buffer + index + 1, m_buffer + index, (old_count - index) * sizeof(void*));
  m_buffer[index] = element;
  return true;
}

void EPtrArray::RemoveRange(uint32_t index, uint32_t n) {
  if (index >= m_count) return;
  // Clipping first also keeps index + n from wrapping when n is huge.
  n = std::min(n, m_count - index);
  if (n == 0) return;
  // Removing from the end moves nothing and never reallocates.
  if (index + n == m_count) {
    m_count = index;
    return;
  }
  std::memmove(m_buffer + index, m_buffer + index + n, (m_count - index - n) * sizeof(void*));
  SetLength(m_count - n);
}

void EPtrArray::RemoveAll() {
  m_count = 0;
  FreeBuffer();
}

void EPtrArray::Swap(uint32_t i, uint32_t j) {
  assert(i < m_count && j < m_count);
  if (i >= m_count || j >= m_count) return;
  std::swap(m_buffer[i], m_buffer[j]);
}

bool EPtrArray::Merge(uint32_t index, const EPtrArray& other, uint32_t start, int32_t count) {
  if (start >= other.m_count) return true;
  uint32_t rest = other.m_count - start;
  uint32_t n = count < 0 ? rest : std::min(static_cast<uint32_t>(count), rest);
  if (n == 0) return true;
  uint32_t old_count = m_count;
  uint64_t new_count = uint64_t{std::max(index, old_count)} + n;
  // When other is this array, SetLength changes its count too, so n had to be worked out before.
  // An index past the old end leaves a gap of nulls.
  if (new_count > kMaxCount || !SetLength(static_cast<uint32_t>(new_count))) return false;
  if (index < old_count) std::memmove(m_buffer + index + n, m_buffer + index, (old_count - index) * sizeof(void*));
  if (&other != this) {
    std::memcpy(m_buffer + index, other.m_buffer + start, n * sizeof(void*));
    return true;
  }
  // Merging from this array: the part of the range below index stayed where
  // it was, the rest has just moved up by n.
  uint32_t below = start < index ? std::min(n, index - start) : 0;
  // Merging 2 elements from start 1 at index 2 of [a b c d]: the array is now [a b c d c d] and
  // below is 1, so b comes from slot 1 and c from slot 1 + 1 + 2 = 4, giving [a b b c c d].
  std::memcpy(m_buffer + index, m_buffer + start, below * sizeof(void*));
  std::memcpy(m_buffer + index + below, m_buffer + start + below + n, (n - below) * sizeof(void*));
  return true;
}

void EPtrArray::DeleteAllWith(ElementDeleter deleter) {
  // The count and the buffer are read afresh each round, since a destructor may have changed them.
  while (m_count > 0) {
    void* element = m_buffer[--m_count];
    if (element != nullptr) deleter(element);
  }
  RemoveAll();
}

void EPtrArray::DeleteAtWith(uint32_t index, uint32_t n, ElementDeleter deleter) {
  if (index >= m_count) return;
  n = std::min(n, m_count - index);
  if (n == 0) return;
  // Remember the range, so each of its elements is found again wherever a
  // destructor has moved it, and skipped when a destructor removed it.
  auto* range = static_cast<void**>(tnlHeapAllocate(nullptr, n * sizeof(void*), 0));
  if (range == nullptr) {
    // Without memory for that, take the range from its top as it stands.
    for (uint32_t k = n; k > 0; --k) {
      uint32_t i = index + k - 1;
      if (i >= m_count) continue;
      void* element = m_buffer[i];
      RemoveAt(i, 1);
      if (element != nullptr) deleter(element);
    }
    return;
  }
  std::memcpy(range, m_buffer + index, n * sizeof(void*));
  for (uint32_t k = n; k > 0; --k) {
    void* element = range[k - 1];
    uint32_t expected = index + k - 1;
    // Trying the original slot first spares a full search while nothing has shifted.
    int32_t found = expected < m_count && m_buffer[expected] == element ? static_cast<int32_t>(expected)
                                                                         : Find(element, 0);
    if (found < 0) continue;
    RemoveAt(static_cast<uint32_t>(found), 1);
    if (element != nullptr) deleter(element);
  }
  tnlHeapFree(nullptr, range, 0);
}
