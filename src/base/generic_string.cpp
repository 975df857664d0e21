/*
 * Sizes, fills, cuts and compares the text of both string widths, with the heap functions as the
 * only source of buffers. Assigning, appending, joining and converting get their room from
 * SetBufferSize, copy the units in, then set m_length and the terminator together. Capacity 0
 * marks borrowed text, so the writing paths first make sure that the buffer is owned. The range
 * helpers only compute a start and a count and leave the string untouched.
 */
#include "base/generic_string.h"

#include <algorithm>
#include <cstring>

#include "base/heap.h"

namespace {

// Adds the terminator's unit: capacity 16 of char16_t takes 34 bytes. Widening comes before the
// addition and the product, so that with a 64-bit size_t the largest capacity does not wrap.
template <class Char>
size_t BufferBytes(uint32_t capacity) {
  return (size_t{capacity} + 1) * sizeof(Char);
}

}  // namespace

// For n = 10 this gives 10 + 5 + 1 = 16. The sum is made in 64 bits, so near the limit it is
// clamped rather than wrapped; an n already above the limit comes back as n, which SetBufferSize
// refuses.
template <class Char>
uint32_t EGenericString<Char>::GrownCapacity(uint32_t n) {
  uint64_t grown = uint64_t{n} + n / 2 + 1;
  return static_cast<uint32_t>(std::min<uint64_t>(grown, std::max(n, base::kStringCapacityLimit)));
}

template <class Char>
bool EGenericString<Char>::SetBufferSize(uint32_t n) {
  // An owned buffer with capacity 0 would pass for a borrowed one and never be freed.
  if (n == 0) n = 1;
  if (n > base::kStringCapacityLimit) return false;
  if (m_buffer == nullptr) {
    auto* buffer = static_cast<Char*>(tnlHeapAllocate(nullptr, BufferBytes<Char>(n), 0));
    if (buffer == nullptr) return false;
    buffer[0] = 0;
    m_buffer = buffer;
    m_length = 0;
  } else if (m_capacity != 0) {
    // The result goes into a local first: on failure m_buffer must still name the old block, which
    // remains allocated.
    auto* buffer = static_cast<Char*>(tnlHeapReallocate(nullptr, m_buffer, BufferBytes<Char>(n), 0));
    if (buffer == nullptr) return false;
    m_buffer = buffer;
    // A shorter buffer cuts the text, so the length never passes the end.
    if (m_length > n) {
      m_length = n;
      m_buffer[n] = 0;
    }
  } else {
    // Borrowed text is copied, not reallocated or freed, since its memory belongs to someone else.
    auto* buffer = static_cast<Char*>(tnlHeapAllocate(nullptr, BufferBytes<Char>(n), 0));
    if (buffer == nullptr) return false;
    uint32_t kept = std::min(m_length, n);
    std::memcpy(buffer, m_buffer, kept * sizeof(Char));
    buffer[kept] = 0;
    m_buffer = buffer;
    m_length = kept;
  }
  m_capacity = n;
  return true;
}

template <class Char>
void EGenericString<Char>::FreeString() {
  if (IsOwned()) tnlHeapFree(nullptr, m_buffer, 0);
  m_buffer = nullptr;
  m_length = 0;
  m_capacity = 0;
}

template <class Char>
Char* EGenericString<Char>::GetBuffer(uint32_t n) {
  // The test for 0 matters when n is 0: borrowed text would otherwise be handed out for writing.
  if ((m_capacity == 0 || m_capacity < n) && !SetBufferSize(n)) return nullptr;
  return m_buffer;
}

template <class Char>
void EGenericString<Char>::ReleaseBuffer(int32_t position) {
  if (!IsOwned()) return;
  uint32_t length;
  if (position >= 0) {
    length = std::min(static_cast<uint32_t>(position), m_capacity);
  } else {
    // This is the result when no zero is found: with capacity 8 and eight units written, the
    // length becomes 7 and the last unit gives way to the terminator. Passing position 8 keeps all
    // eight.
    length = m_capacity - 1;
    for (uint32_t i = 0; i < m_capacity; ++i) {
      if (m_buffer[i] == 0) {
        length = i;
        break;
      }
    }
  }
  m_length = length;
  m_buffer[length] = 0;
}

template <class Char>
bool EGenericString<Char>::AssignText(const Char* text, uint32_t n, uint32_t capacity) {
  if (n > base::kStringCapacityLimit) return false;
  capacity = std::max(capacity, n);
  // The source may overlap the front of the buffer, hence memmove. The capacity is at least n by
  // now, so the resize cannot cut the moved text.
  if (IsOwned() && ContainsPointer(text)) {
    // Move the text to the front first: resizing may move the buffer.
    std::memmove(m_buffer, text, n * sizeof(Char));
    m_length = n;
    m_buffer[n] = 0;
    SetBufferSize(capacity);  // the text is in place whether or not this succeeds
    return true;
  }
  // A borrowed buffer outlives the resize, so text inside it stays readable.
  if (!SetBufferSize(capacity)) return false;
  if (n != 0) std::memcpy(m_buffer, text, n * sizeof(Char));
  m_length = n;
  m_buffer[n] = 0;
  return true;
}

template <class Char>
void EGenericString<Char>::AssignTerminated(const Char* text) {
  if (text == nullptr) {
    Empty();
    return;
  }
  // An empty text is carried through with n = 0 and leaves an empty owned buffer, whereas
  // AssignCounted ignores a length of 0. The capacity follows the new text, so a short one can
  // shrink a large buffer.
  uint64_t length = base::TextLength(text);
  if (text == m_buffer || length > base::kStringCapacityLimit) return;
  auto n = static_cast<uint32_t>(length);
  AssignText(text, n, GrownCapacity(n));
}

template <class Char>
void EGenericString<Char>::AssignCounted(const Char* text, int32_t count) {
  if (text == nullptr) return;
  uint64_t length = count < 0 ? base::TextLength(text) : static_cast<uint64_t>(count);
  if (length == 0 || length > base::kStringCapacityLimit) return;
  auto n = static_cast<uint32_t>(length);
  AssignText(text, n, GrownCapacity(n));
}

template <class Char>
void EGenericString<Char>::AssignString(const EGenericString& other) {
  // Two strings may borrow the same text; there is nothing to copy then.
  if (&other == this || (other.m_buffer != nullptr && other.m_buffer == m_buffer)) return;
  if (other.m_length == 0) {
    Empty();
  } else {
    AssignText(other.m_buffer, other.m_length, other.m_length + 1);
  }
}

template <class Char>
bool EGenericString<Char>::AppendText(const Char* text, uint32_t n) {
  if (n == 0) return true;
  uint64_t grown_length = uint64_t{m_length} + n;
  if (grown_length > base::kStringCapacityLimit) return false;
  auto length = static_cast<uint32_t>(grown_length);
  // A borrowed string has capacity 0 and so always gets its own copy here. Exactly full counts as
  // too small: length 5 plus 3 in capacity 8 grows to 8 + 4 + 1 = 13.
  if (length >= m_capacity) {
    // Appending from our own buffer: find the text again after the resize.
    ptrdiff_t offset = IsOwned() && ContainsPointer(text) ? text - m_buffer : -1;
    if (!SetBufferSize(GrownCapacity(length))) return false;
    if (offset >= 0) text = m_buffer + offset;
  }
  // Text taken from this same buffer can run into the place it is appended to, which memcpy does
  // not allow.
  std::memmove(m_buffer + m_length, text, n * sizeof(Char));
  m_length = length;
  m_buffer[length] = 0;
  return true;
}

template <class Char>
void EGenericString<Char>::Empty() {
  if (IsOwned()) {
    m_buffer[0] = 0;
  } else {
    m_buffer = nullptr;
  }
  m_length = 0;
}

template <class Char>
bool EGenericString<Char>::MakeOwned() {
  return m_buffer == nullptr || m_capacity != 0 || SetBufferSize(m_length);
}

template <class Char>
bool EGenericString<Char>::ReserveOwned(uint32_t n) {
  return (IsOwned() && m_capacity >= n) || SetBufferSize(n);
}

template <class Char>
typename EGenericString<Char>::Range EGenericString<Char>::LeftRange(int32_t n) const {
  if (n >= 0) return {0, std::min(static_cast<uint32_t>(n), m_length)};
  uint32_t count = 0;
  while (count < m_length && m_buffer[count] != 0) ++count;
  return {0, count};
}

template <class Char>
typename EGenericString<Char>::Range EGenericString<Char>::RightRange(int32_t n) const {
  if (n < 0) return LeftRange(n);
  uint32_t count = std::min(static_cast<uint32_t>(n), m_length);
  return {m_length - count, count};
}

template <class Char>
typename EGenericString<Char>::Range EGenericString<Char>::MiddleRange(int32_t start, int32_t n) const {
  // A negative start counts as 0 without shortening n. In a text of 5, start 3 and n 10 give {3,
  // 2}.
  auto first = static_cast<uint32_t>(std::max(start, 0));
  if (first >= m_length) return {0, 0};
  uint32_t rest = m_length - first;
  return {first, n < 0 ? rest : std::min(static_cast<uint32_t>(n), rest)};
}

// Neither part may lie in this string's own buffer, because the resize can move it before the
// copies are made. Joined meets this by filling a new string.
template <class Char>
bool EGenericString<Char>::AssignJoined(const Char* left, uint64_t left_length, const Char* right,
                                        uint64_t right_length) {
  uint64_t total = left_length + right_length;
  if (total == 0 || total > base::kStringCapacityLimit) return false;
  auto length = static_cast<uint32_t>(total);
  if (!SetBufferSize(length)) return false;
  if (left_length != 0) std::memcpy(m_buffer, left, left_length * sizeof(Char));
  if (right_length != 0) std::memcpy(m_buffer + left_length, right, right_length * sizeof(Char));
  m_length = length;
  m_buffer[length] = 0;
  return true;
}

template <class Char>
template <class From>
bool EGenericString<Char>::AssignConverted(const From* text, int32_t count,
                                           int (*convert)(const From*, int, Char*, int)) {
  // With count -1 the conversion includes the terminator.
  bool to_terminator = count < 0;
  if (to_terminator) count = -1;
  uint32_t length = 0;
  if (text != nullptr && count != 0) {
    // The first call only measures. For a terminated "hello" it reports 6, so length is 5, the
    // buffer gets capacity 8, and the second call is given room for 6 units, terminator included.
    int needed = convert(text, count, nullptr, 0);
    if (needed > 0) length = static_cast<uint32_t>(needed) - (to_terminator ? 1 : 0);
  }
  if (length > base::kStringCapacityLimit || !SetBufferSize(GrownCapacity(length))) return false;
  if (length != 0) {
    int room = static_cast<int>(length) + (to_terminator ? 1 : 0);
    int written = convert(text, count, m_buffer, room);
    length = written > 0 ? static_cast<uint32_t>(written) - (to_terminator ? 1 : 0) : 0;
  }
  m_length = length;
  m_buffer[length] = 0;
  return true;
}

template <class Char>
int EGenericString<Char>::CompareWith(const Char* text, bool fold_case) const {
  const Char* own = m_buffer;
  auto unit = [fold_case](Char c) {
    int value = base::SignedUnit(c);
    return fold_case ? base::FoldedUnit(value) : value;
  };
  // Both sides are read up to their first zero, so text after an embedded zero does not count.
  // Narrow units are signed here: byte 0xE9 counts as -23 and sorts below the ASCII letters.
  if (own == nullptr || m_length == 0 || own[0] == 0) return text == nullptr ? 0 : -unit(text[0]);
  if (text == nullptr || text[0] == 0) return unit(own[0]);
  for (;; ++own, ++text) {
    int left = unit(*own);
    int right = unit(*text);
    if (left != right || left == 0) return left - right;
  }
}

// The header declares these instances extern, so their out-of-line members are generated here.
template class EGenericString<char>;
template class EGenericString<char16_t>;
// Instantiating the class does not instantiate its member templates, so each conversion direction
// is named separately.
template bool EGenericString<char>::AssignConverted<char16_t>(const char16_t*, int32_t,
                                                              int (*)(const char16_t*, int, char*, int));
template bool EGenericString<char16_t>::AssignConverted<char>(const char*, int32_t,
                                                              int (*)(const char*, int, char16_t*, int));
