/*
 * Compares class names as text and keeps objects on the heap, each delete here handing its block
 * back through tnlHeapFree.
 */
#include "base/object.h"

#include <cstring>

#include "base/heap.h"

bool tnlIsClassName(const char* name, const char* class_name) {
  // strcmp needs real strings; after this, two nulls match.
  if (name == nullptr) name = "";
  if (class_name == nullptr) class_name = "";
  return std::strcmp(name, class_name) == 0;
}

int TNLObject::IsSameClass(const TNLObject& other) const {
  return tnlIsClassName(GetClassName(), other.GetClassName()) ? 1 : 0;
}

// Because operator new is noexcept, a null result makes the new expression skip the constructor.
void* TNLObject::operator new(size_t size) noexcept { return tnlHeapAllocate(nullptr, size, 0); }
void* TNLObject::operator new[](size_t size) noexcept { return tnlHeapAllocate(nullptr, size, 0); }
void* TNLObject::operator new(size_t size, const char*, int) noexcept { return tnlHeapAllocate(nullptr, size, 0); }
void TNLObject::operator delete(void* address) noexcept {
  if (address != nullptr) tnlHeapFree(nullptr, address, 0);
}
void TNLObject::operator delete[](void* address) noexcept {
  if (address != nullptr) tnlHeapFree(nullptr, address, 0);
}
// Called implicitly when a constructor throws after the new with file and line; a plain delete
// takes the one-argument form.
void TNLObject::operator delete(void* address, const char*, int) noexcept {
  if (address != nullptr) tnlHeapFree(nullptr, address, 0);
}
