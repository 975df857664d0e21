#pragma once
// EPtrArray: the growable array of pointers every list of the system is
// built on. Fields: the element buffer (global heap, may be null), the
// count, the capacity and the grow step (0: automatic, half the count and at
// least 1). Growing to n elements allocates n + step - n % step: n rounded
// up to the next multiple of the step, and a whole step more when it already
// is one.
//
// ETypedPtrArray<T> is the same array holding T pointers; EObjArray<T> owns
// its elements and deletes them, the last first, when it is cleared or
// destroyed. Every instance keeps the class name "EPtrArray".
//
// Deleting elements is re-entrant: each element leaves the array before it
// is deleted, so its destructor may remove itself (it is no longer found)
// or others from the same array; an element that a destructor removes is
// not deleted by the array, and none is deleted twice.

#include <cstdint>
#include <type_traits>

#include "base/object.h"

class EPtrArray : public TNLObject {
  TNL_DECLARE_CLASS("EPtrArray", TNLObject)

 public:
  EPtrArray() = default;
  EPtrArray(const EPtrArray& other) : EPtrArray(other, 0, -1) {}
  // count elements of other from start (-1: to its end; clipped to its end;
  // nothing when start is at or past it), with other's grow step.
  EPtrArray(const EPtrArray& other, uint32_t start, int32_t count);
  EPtrArray& operator=(const EPtrArray&) = delete;
  // Frees the buffer; no element is touched.
  ~EPtrArray() override;

  // Resizes the buffer to n elements; false when memory ran out.
  virtual bool AllocBuffer(uint32_t n);
  // Frees the buffer; the array is left empty with capacity 0.
  virtual void FreeBuffer();

  uint32_t GetCount() const { return m_count; }
  uint32_t GetCapacity() const { return m_capacity; }
  uint32_t GetGrowStep() const { return m_grow_step; }
  // Whether a buffer is held (a capacity of 0 may still have one).
  bool HasBuffer() const { return m_buffer != nullptr; }

  // The element, null out of range.
  void* GetAt(uint32_t index) const { return index < m_count ? m_buffer[index] : nullptr; }
  // The element index places from the end (0 is the last), null out of range.
  void* GetFromTop(uint32_t index) const { return index < m_count ? m_buffer[m_count - 1 - index] : nullptr; }
  // Stores element, extending the array to index + 1 first when needed.
  bool SetAt(uint32_t index, void* element) {
    if (index < m_count) {
      m_buffer[index] = element;
      return true;
    }
    return SetPast(index, element);
  }
  // Appends element; its index, or -1 when memory ran out. Within the
  // capacity (the common case of stacks) nothing is called.
  int32_t Add(void* element) {
    const uint32_t index = m_count;
    if (index < m_capacity) {
      m_buffer[index] = element;
      m_count = index + 1;
      return static_cast<int32_t>(index);
    }
    return SetPast(index, element) ? static_cast<int32_t>(index) : -1;
  }
  // Sets the count to n (new elements null); a non-zero step replaces the
  // grow step. The buffer only grows.
  bool SetLength(uint32_t n, uint32_t step = 0);
  // A non-zero step replaces the grow step; when n is not below the count
  // the buffer is resized to exactly n elements.
  bool SetLimit(uint32_t n, uint32_t step = 0);
  // Index of the first element equal to element from start, or -1.
  int32_t Find(const void* element, uint32_t start = 0) const;
  // Moves the elements from index up by one and stores element there; past
  // the end the gap is filled with null. At the end it is an append, which
  // within the capacity calls nothing.
  bool InsertAt(uint32_t index, void* element) {
    return index == m_count ? Add(element) >= 0 : InsertInside(index, element);
  }
  // Removes n elements from index (clipped to the end), moving the rest
  // down. Removing the last element moves nothing and never reallocates.
  void RemoveAt(uint32_t index, uint32_t n = 1) {
    if (n == 1 && m_count != 0 && index == m_count - 1) {
      m_count = index;
      return;
    }
    RemoveRange(index, n);
  }
  // Empties the array and frees its buffer.
  void RemoveAll();
  // Exchanges two elements; both indexes must be valid.
  void Swap(uint32_t i, uint32_t j);
  // Inserts count elements of other from start (-1: to its end; clipped) at
  // index, moving the elements from index up; other may be this array.
  bool Merge(uint32_t index, const EPtrArray& other, uint32_t start = 0, int32_t count = -1);

 protected:
  using ElementDeleter = void (*)(void* element);
  // The owning arrays' deletion, for their element type.
  void DeleteAllWith(ElementDeleter deleter);
  void DeleteAtWith(uint32_t index, uint32_t n, ElementDeleter deleter);

  // SetAt at or past the count: the array grows first.
  bool SetPast(uint32_t index, void* element);
  // InsertAt anywhere but at the end.
  bool InsertInside(uint32_t index, void* element);
  void RemoveRange(uint32_t index, uint32_t n);

  void** m_buffer = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
  uint32_t m_grow_step = 0;
};

template <class T>
class ETypedPtrArray : public EPtrArray {
 public:
  ETypedPtrArray() = default;
  ETypedPtrArray(const ETypedPtrArray& other, uint32_t start, int32_t count) : EPtrArray(other, start, count) {}

  T* GetAt(uint32_t index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }
  T* GetFromTop(uint32_t index) const { return static_cast<T*>(EPtrArray::GetFromTop(index)); }
  bool SetAt(uint32_t index, T* element) { return EPtrArray::SetAt(index, element); }
  int32_t Add(T* element) { return EPtrArray::Add(element); }
  int32_t Find(const T* element, uint32_t start = 0) const { return EPtrArray::Find(element, start); }
  bool InsertAt(uint32_t index, T* element) { return EPtrArray::InsertAt(index, element); }
};

template <class T = TNLObject>
class EObjArray : public ETypedPtrArray<T> {
 public:
  EObjArray() = default;
  EObjArray(const EObjArray&) = delete;
  EObjArray& operator=(const EObjArray&) = delete;
  ~EObjArray() override { DeleteAll(); }

  // Deletes every element, the last first, then empties the array.
  void DeleteAll() { this->DeleteAllWith(&DeleteElement); }
  // Stores element at index, extending the array to index + 1 first when
  // needed; the element stored there before is deleted (unless it is the
  // same one). False, changing nothing, when the array cannot grow.
  bool SetAt(uint32_t index, T* element) {
    T* old = this->GetAt(index);
    if (!EPtrArray::SetAt(index, element)) return false;
    if (old != element) DeleteElement(old);
    return true;
  }
  // Takes the element at index out, leaving null there; the caller owns it.
  T* TakeAt(uint32_t index) {
    T* element = this->GetAt(index);
    if (element != nullptr) this->m_buffer[index] = nullptr;
    return element;
  }
  // Shortening deletes the elements past the new length, the last first;
  // lengthening adds null entries. A non-zero step replaces the grow step.
  bool SetLength(uint32_t length, uint32_t step = 0) {
    if (length < this->GetCount()) DeleteAt(length, this->GetCount() - length);
    return EPtrArray::SetLength(length, step);
  }
  // Deletes the n elements from index (clipped to the end), the last first,
  // and removes them.
  void DeleteAt(uint32_t index, uint32_t n = 1) { this->DeleteAtWith(index, n, &DeleteElement); }

 private:
  static void DeleteElement(void* element) {
    static_assert(std::has_virtual_destructor_v<T>, "owned elements are deleted through their virtual destructor");
    delete static_cast<T*>(element);
  }
};
