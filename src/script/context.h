#pragma once
// EVSContext: a virtual machine context. This file holds what every native
// call shares: the argument count check and the typed argument accessors,
// the result stack natives push on, and the value pools.
//
// Pools: nine records, one per type code 0 to 8, each of at most eight
// values ready for reuse (bit i of the occupancy word set: slot i is
// taken). A pool takes back only values of exactly its own class; anything
// else with the same type code (a stack or a global space with code 2, a
// script object with code 0) is deleted. Pooled values belong to the
// context and are deleted with it.
//
// The run loop, image attachment and the rest of the context come with the
// instruction set. The pools and accessors are used by the thread that
// runs the context; they take no lock.

#include <cstdint>

#include "base/estring.h"
#include "base/object.h"
#include "base/ptr_array.h"
#include "script/value.h"

class EWideString;
class EVSExecutionImage;
class EVSInteger;
class EVSReal;
class EVSString;

class EVSContext : public TNLObject {
  TNL_DECLARE_CLASS("EVSContext", TNLObject)

 public:
  static constexpr int32_t kPoolCount = 9;
  static constexpr int32_t kPoolSlots = 8;

  EVSContext() = default;
  EVSContext(const EVSContext&) = delete;
  EVSContext& operator=(const EVSContext&) = delete;
  ~EVSContext() override;

  // ---- argument accessors -------------------------------------------------
  // Counts include element 0; a maximum of 0 means exactly the minimum.
  const char* VerifyArgumentCount(const EVSArgumentArray& arguments, int32_t minimum, int32_t maximum) const;
  // An index past the end, a null element and a reference that leads nowhere
  // are absent arguments: the default is read.
  const char* GetIntegerArgument(int32_t& value, const EVSArgumentArray& arguments, int32_t index,
                                 int32_t default_value) const;
  const char* GetInteger64Argument(int64_t& value, const EVSArgumentArray& arguments, int32_t index,
                                   int64_t default_value) const;
  const char* GetRealArgument(double& value, const EVSArgumentArray& arguments, int32_t index,
                              double default_value) const;
  const char* GetStringArgument(EWideString& value, const EVSArgumentArray& arguments, int32_t index,
                                const char16_t* default_value) const;
  // The argument when its IsTypeOf(name) answers, else null.
  EVSObject* GetObjectArgument(const EVSArgumentArray& arguments, int32_t index, const char16_t* name) const;

  // ---- result stack -------------------------------------------------------
  // Ownership passes to the stack; a null entry may be pushed.
  void PushStack(EVSObject* value);
  // Ownership passes to the caller; null when nothing pops.
  EVSObject* PopStack();
  uint32_t GetStackCount() const { return m_stack.GetCount(); }

  // ---- pools --------------------------------------------------------------
  // A value of that type code, from its pool or new; null for codes without
  // a class here or when out of memory. A reused integer keeps its mask.
  EVSObject* AllocateObject(int32_t type_code);
  // Returns value to its pool reset, or deletes it. Null does nothing.
  void ReleaseObject(EVSObject* value);
  // Occupancy bits of a pool (for diagnostics).
  uint32_t GetPoolBits(int32_t type_code) const;

  // Results natives push: from the pool, an integer with the all-ones mask.
  EVSInteger* NewInteger(int64_t value);
  EVSReal* NewReal(double value);
  EVSString* NewString(const char16_t* text, int32_t length = -1);

  // ---- object factory and built-in functions (factory.cpp, builtins.cpp) --
  // A new value of the type code, or for code 0 of the type or class name;
  // null when none can be made (the caller reports it). constructor, when
  // given, is set to -1 first, then to the entry address of the constructor
  // a structure class needs run.
  virtual EVSObject* CreateObject(int32_t type_code, const char16_t* class_name, int32_t* constructor);
  // A built-in class or a class offered by the program's object creator;
  // null otherwise. constructor is not touched.
  virtual EVSObject* CreateExtendedObject(int32_t type_code, const char16_t* class_name, int32_t* constructor);

  // The built-in functions; each checks its argument count, pushes one
  // result and returns null or an error text.
  const char* GetSystemPerformance(EVSArgumentArray& arguments);
  const char* SetSystemPerformance(EVSArgumentArray& arguments);
  const char* GetCurrentTime(EVSArgumentArray& arguments);
  const char* GetLocalTime(EVSArgumentArray& arguments);
  const char* GetMemoryStatus(EVSArgumentArray& arguments);
  const char* AddModule(EVSArgumentArray& arguments);
  const char* OpenToAddArchiveFile(EVSArgumentArray& arguments);
  const char* Sleep(EVSArgumentArray& arguments);
  const char* Exit(EVSArgumentArray& arguments);

  // Milliseconds of script time that GetCurrentTime accumulates, and the
  // clock reading it last advanced from.
  int64_t GetScriptClock() const { return m_script_clock; }
  void SetScriptClock(int64_t clock) { m_script_clock = clock; }
  uint32_t GetClockReading() const { return m_clock_reading; }
  void SetClockReading(uint32_t reading) { m_clock_reading = reading; }
  // Keeps a composed error text in the context's buffer and returns it; it
  // stays valid until the next one.
  const char* SetComposedError(const char* text);

  // ---- storage classes ----------------------------------------------------
  // The roots saved reference paths start at: the value stack (kind 1), the
  // image's global space (3) and its data space (4). Set by the owner of
  // those values; null while there is none.
  EVSObject* GetStorageRoot(int32_t kind) const;
  void SetStorageRoot(int32_t kind, EVSObject* root);

  // ---- image ----------------------------------------------------------------
  // The attached program (not owned); null while none is attached.
  EVSExecutionImage* GetExecutionImage() const { return m_image; }
  void SetExecutionImage(EVSExecutionImage* image) { m_image = image; }

 private:
  // The argument's value at the end of its chain, null when absent.
  static EVSObject* ArgumentValue(const EVSArgumentArray& arguments, int32_t index);

  struct Pool {
    uint32_t bits = 0;
    EVSObject* values[kPoolSlots] = {};
  };
  Pool m_pools[kPoolCount];
  ETypedPtrArray<EVSObject> m_stack;
  EVSObject* m_stack_root = nullptr;
  EVSObject* m_global_root = nullptr;
  EVSObject* m_data_root = nullptr;
  EVSExecutionImage* m_image = nullptr;
  int64_t m_script_clock = 0;
  uint32_t m_clock_reading = 0;
  EString m_error_text;
};
