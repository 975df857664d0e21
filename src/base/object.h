#pragma once
// TNLObject: the root of every class. Objects are identified and cast by
// their class-name strings, never by compiler type information, so that the
// names scripts, plug-ins and stored records use are the names the code uses.
//
// Slot order of the root's virtual operations, which every class shares:
//   0 deleting destructor, 1 GetClassName, 2 IsKindOf, 3 DynamicCast.
// IsKindOf and DynamicCast answer for the class's own name and otherwise ask
// the direct parent's implementation (a plain call, not a virtual one).

#include <cstddef>

// Byte-wise, case-sensitive comparison of class names; null equals "".
bool tnlIsClassName(const char* name, const char* class_name);

class TNLObject {
 public:
  TNLObject() = default;
  TNLObject(const TNLObject&) = default;
  TNLObject& operator=(const TNLObject&) = default;
  virtual ~TNLObject() = default;

  virtual const char* GetClassName() const { return "TNLObject"; }
  virtual int IsKindOf(const char* name) const { return tnlIsClassName(name, "TNLObject") ? 1 : 0; }
  virtual void* DynamicCast(const char* name) {
    return tnlIsClassName(name, "TNLObject") ? static_cast<void*>(this) : nullptr;
  }

  // 1 when both objects report the same class name.
  int IsSameClass(const TNLObject& other) const;

  // Every object lives on the global heap. Allocation failure yields null
  // (never an exception), so constructors of these classes are noexcept-safe
  // to call through new and callers check the result.
  static void* operator new(size_t size) noexcept;
  static void* operator new[](size_t size) noexcept;
  static void* operator new(size_t size, const char* file, int line) noexcept;
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void* address) noexcept;
  static void operator delete[](void* address) noexcept;
  static void operator delete(void* address, const char* file, int line) noexcept;
  static void operator delete(void*, void*) noexcept {}
};

// Declares a class's three naming operations; the class's own name is given
// as text so nested classes can carry "Outer::Inner". Place it first in the
// class body; it leaves the access at public.
#define TNL_DECLARE_CLASS(NameText, BaseClass)                                         \
 public:                                                                               \
  const char* GetClassName() const override { return NameText; }                       \
  int IsKindOf(const char* name) const override {                                      \
    return tnlIsClassName(name, NameText) ? 1 : BaseClass::IsKindOf(name);             \
  }                                                                                    \
  void* DynamicCast(const char* name) override {                                       \
    return tnlIsClassName(name, NameText) ? static_cast<void*>(this) : BaseClass::DynamicCast(name); \
  }

// The typed-cast family: null for null, otherwise the object's DynamicCast
// with the target's name. A cast never throws; anything thrown while asking
// the object yields null.
template <class Target>
Target* tnlTypedCast(TNLObject* object, const char* target_name) noexcept {
  if (object == nullptr) return nullptr;
  try {
    return static_cast<Target*>(object->DynamicCast(target_name));
  } catch (...) {
    return nullptr;
  }
}
