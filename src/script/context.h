#pragma once
// EVSContext: one virtual machine. It binds an execution image, keeps the
// running program's value stack with its namespaces, the argument array of
// the call in progress, the instruction pointer and the run state, and runs
// the image's code one instruction at a time (the instruction set is in
// instructions.cpp; the opcode table is in opcodes.h).
//
// Run state: 0 stopped, 1 running, 2 suspension requested. The thread that
// calls Run executes the instructions and holds no lock while it does. Any
// other thread may only change the state (SetState, SetBreak, ResetBreak),
// suspend and resume (Suspend, Resume, WaitIdle, Lock, Unlock), or work on
// the context's values while it holds a successful suspension. The loop
// parks only between instructions, with the idle event signalled; every
// state change signals the wake event, so a parked loop wakes at once.
//
// Nested runs: native code (operator overloads of structures, plug-ins) may
// call CallAddress while an instruction of an outer run is executing. Each
// run remembers how many namespaces lay below it: an exception raised in a
// nested run is caught only by try frames the nested run entered, and an
// exception that none of them catches ends the nested run with its text
// (the namespaces it left behind are popped), which the native returns as
// its own error to the outer run. Only the outermost run signals the idle
// event when it ends, so a suspender never sees the loop idle while an
// outer instruction is still executing.
//
// Argument accessors and value pools: every native call checks its count,
// reads its arguments through the typed accessors and pushes one result.
// Pools: nine records, one per type code 0 to 8, each of at most eight
// values ready for reuse (bit i of the occupancy word set: slot i is
// taken). A pool takes back only values of exactly its own class; anything
// else with the same type code (a stack or a global space with code 2, a
// script object with code 0) is deleted. Pooled values belong to the
// context and are deleted with it. The pools and accessors are used by the
// thread that runs the context (or one holding a suspension); no lock.

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "base/estring.h"
#include "base/object.h"
#include "base/ptr_array.h"
#include "script/integer.h"
#include "script/integer_expressions.h"
#include "script/integer_functions.h"
#include "script/real.h"
#include "script/string.h"
#include "script/value.h"
#include "script/value_stack.h"

namespace platform {
class Event;
class Mutex;
class WaitableObject;
}  // namespace platform

class EStreamBuffer;
class EVSContext;
class EVSEnvironment;
class EVSExecutionImage;
class EVSGlobal;
class EVSHash;
class EVSInteger;
class EVSReal;
class EWideString;
class TNLFileObject;

namespace script {
class MemoryMeter;
}  // namespace script

// What the context needs of a script thread object made from it: the links
// of the context's thread list (kept in the thread object, so threads can
// outlive the context) and the thread's own suspension. The script Thread
// class derives from it.
class EVSContextThreadLink {
 public:
  EVSContextThreadLink() = default;
  EVSContextThreadLink(const EVSContextThreadLink&) = delete;
  EVSContextThreadLink& operator=(const EVSContextThreadLink&) = delete;
  virtual ~EVSContextThreadLink() = default;

  // Whether the thread's OS thread is alive.
  virtual bool IsThreadAlive() const = 0;
  // Suspends the thread's own context (no time limit) or resumes it.
  virtual void SuspendThread() = 0;
  virtual void ResumeThread() = 0;

  EVSContext* GetParentContext() const { return m_parent_context; }

 private:
  friend class EVSContext;
  EVSContext* m_parent_context = nullptr;
  EVSContextThreadLink* m_next_thread = nullptr;
  EVSContextThreadLink* m_previous_thread = nullptr;
};

// The automatic storage class: a name is looked up in the current frame on
// the stack, then among the image's run-time globals, then among its data
// objects. Element indexes carry the container they came from in their top
// bits. Embedded in the context; it owns nothing.
class EVSAutomaticSpace : public EVSObject {
  TNL_DECLARE_CLASS("EVSAutomaticSpace", EVSObject)

 public:
  explicit EVSAutomaticSpace(EVSContext& context) : EVSObject(kVSTypeArray), m_context(context) {}

  const char16_t* GetTypeName() const override { return u"Auto"; }
  EVSObject* Duplicate() override { return nullptr; }
  const char* Move(EVSContext* context, EVSObject* source) override;
  const char* UnaryOperate(EVSContext* context, int32_t code) override;
  const char* Operate(EVSContext* context, int32_t code, EVSObject* source) override;
  const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) override;
  const char* GetElementReference(int32_t* index, EVSObject* key) override;
  EVSObject* GetElementAt(int32_t index) override;

 private:
  EVSContext& m_context;
};

class EVSContext : public TNLObject {
  TNL_DECLARE_CLASS("EVSContext", TNLObject)

 public:
  static constexpr int32_t kPoolCount = 9;
  static constexpr int32_t kPoolSlots = 8;

  enum RunState : int32_t { kStateStopped = 0, kStateRunning = 1, kStateSuspended = 2 };

  // Results of Wait, Suspend, WaitIdle and Lock.
  static constexpr uint32_t kWaitSignalled = 0;
  static constexpr uint32_t kWaitFailed = 1;
  static constexpr uint32_t kWaitBreak = 2;
  static constexpr uint32_t kWaitTimeout = 4;
  // Suspend on a stopped context: there is nothing to suspend.
  static constexpr uint32_t kSuspendNotRunning = 1;
  // Flag bit 0 of Wait: the break event ends the wait too.
  static constexpr uint32_t kWaitWithBreak = 1;

  EVSContext();
  EVSContext(const EVSContext&) = delete;
  EVSContext& operator=(const EVSContext&) = delete;
  ~EVSContext() override;

  // ---- slots 4 to 20 ------------------------------------------------------
  // Binds image; with initialise, builds its run-time globals and data
  // objects and runs its unit entry points. 0 or an error text.
  virtual const char* AttachImage(EVSExecutionImage* image, bool initialise);
  // Clears the stack and the arguments; with detach also the image's
  // run-time globals and data objects. The result value is kept.
  virtual void Reset(bool detach);
  // Runs the code at address with copies of arguments (null: none) until
  // its final return. 0 or an error text.
  virtual const char* CallAddress(int32_t address, const EVSArgumentArray* arguments);
  // Runs in state (1 normally, 2 to start parked) while the state is 1.
  virtual const char* Run(int32_t state);
  // Executes one instruction in state 1; nothing in any other state. (Runs
  // may work several simple instructions out in one step.)
  virtual const char* Step();
  // A new file owned by the caller, or null.
  virtual TNLFileObject* OpenFile(const char16_t* name, uint32_t flags);
  virtual int32_t SetState(int32_t state);
  // Waits for handle (may be null) and, with flag bit 0, the break event.
  virtual uint32_t Wait(platform::WaitableObject* handle, uint32_t milliseconds, uint32_t flags);
  virtual const char* SetBreak();
  virtual const char* ResetBreak();
  // Slots 18 to 20 (factory.cpp): the object factory and calls by name.
  // CreateObject gives a new value of the type code, or for code 0 of the
  // type or class name; null when none can be made (the caller reports it).
  // constructor, when given, is set to -1 first, then to the entry address
  // of the constructor a structure class needs run. CreateExtendedObject
  // makes a built-in class or a class the program's object creator offers,
  // null otherwise, and leaves constructor alone. CallFunction calls the
  // image's function, the built-in function or the program's export of
  // that name with the argument array as it stands.
  virtual EVSObject* CreateObject(int32_t type_code, const char16_t* class_name, int32_t* constructor);
  virtual EVSObject* CreateExtendedObject(int32_t type_code, const char16_t* class_name, int32_t* constructor);
  virtual const char* CallFunction(const char16_t* name);

  // ---- suspension, from any thread -----------------------------------------
  // 0 holding a suspension (the loop is parked), 1 on a stopped context, 4
  // when the time runs out first (the state is then restored).
  uint32_t Suspend(uint32_t milliseconds);
  // Ends one suspension of the calling thread; the last one lets the loop go
  // on (unless the context was stopped meanwhile).
  uint32_t Resume();
  uint32_t WaitIdle(uint32_t milliseconds);
  uint32_t Lock(uint32_t milliseconds);
  uint32_t Unlock();
  // Waits for the next state change: 0, or 4 when the time runs out. Long
  // sleeps of the script wait here when the break event is set, rather than
  // spinning on it.
  uint32_t WaitStateChange(uint32_t milliseconds);
  int32_t GetState() const { return m_state.load(); }
  int32_t GetSuspensionCount() const { return m_suspension_count.load(); }

  // ---- step limit ------------------------------------------------------------
  // Hosts that run code they do not trust (tools, fuzzing) bound the number
  // of instructions runs may execute from now on, counted across nested
  // runs; -1, the default, sets no bound. When it runs out every run in
  // progress ends with the step-limit text.
  void SetStepLimit(int64_t steps) { m_step_limit = steps; }
  int64_t GetStepLimit() const { return m_step_limit; }

  // Calls run to their end by the integer runner (integer_functions.h) so
  // far, for tests that compare it with the instructions.
  uint64_t GetIntegerFunctionRuns() const { return m_integer_function_runs; }

  // ---- memory limit ------------------------------------------------------------
  // The same hosts bound the bytes values may hold in growable storage
  // (strings' text, arrays' slots, hashes' tag records) while this
  // context's runs make them grow (see memory_limit.h); -1, the default,
  // sets no bound. A growth past it is refused like an allocation the heap
  // cannot serve: either ends every run in progress with the out-of-memory
  // text, and the context can be reset and run again.
  void SetMemoryLimit(int64_t bytes);
  int64_t GetMemoryLimit() const;
  // The bytes charged against the limit now; 0 without one.
  int64_t GetMemoryInUse() const;
  script::MemoryMeter* GetMemoryMeter() const { return m_memory_meter; }
  // Counts against the limit of other from now on (a script thread's
  // context and the context that made it share one bound).
  void ShareMemoryLimit(const EVSContext& other);
  // Storage of a run in progress could not grow: the run stops before its
  // next instruction.
  void NoteMemoryShortage();

  // ---- the thread list -------------------------------------------------------
  // Puts thread at the head of the list (taking it off another context's
  // list first) and takes it off; both under the library lock.
  void LinkObject(EVSContextThreadLink* thread);
  void UnlinkObject(EVSContextThreadLink* thread);
  EVSContextThreadLink* GetFirstThread() const { return m_threads; }
  void SuspendAllThreads();
  void ResumeAllThreads();

  // ---- state of the program ------------------------------------------------
  void SetEnvironment(EVSEnvironment* environment) { m_environment = environment; }
  EVSEnvironment* GetEnvironment() const { return m_environment; }
  EVSExecutionImage* GetImage() const { return m_image; }
  EVSExecutionImage* GetExecutionImage() const { return m_image; }
  // Binds an image without attaching it (no globals, no entry points).
  void SetExecutionImage(EVSExecutionImage* image) { m_image = image; }
  EVSStack& GetStack() { return m_stack; }
  EVSArgumentArray& GetArguments() { return m_arguments; }
  int32_t GetInstructionPointer() const { return m_instruction_pointer; }
  void SetInstructionPointer(int32_t address) { m_instruction_pointer = address; }
  // The value the outermost function returned when the last run ended.
  EVSObject* GetResultValue() const { return m_result_value; }
  // Replaces the result value (the old one goes back to the pool).
  void SetResultValue(EVSObject* value);
  int64_t GetScriptClock() const { return m_script_clock; }
  void SetScriptClock(int64_t milliseconds) { m_script_clock = milliseconds; }
  uint32_t GetClockReading() const { return m_clock_reading; }
  void SetClockReading(uint32_t reading) { m_clock_reading = reading; }

  // ---- helpers of the instructions and of native calls -----------------------
  // SetElementOwner on the image's spaces, the stack and the arguments.
  void SetAllElementOwners();
  // Appends the readable state (stack, globals, data) to stream.
  void DumpState(EStreamBuffer& stream);
  // The value "this" finally refers to in the current frame, or null.
  EVSObject* GetThisObject();
  void MarkCallBoundary() {
    if (EVSStack::ENamespace* space = m_stack.GetTopNamespace()) space->flags |= EVSStack::kCallBoundary;
  }
  void LeaveToCallBoundary();
  // 1 in the low byte when value is a slot of the current function's frame.
  int32_t IsFrameValue(const EVSObject* value);
  // Pushes a return address (the instruction pointer), jumps to address and
  // marks the call boundary: how image functions are entered.
  void EnterFunction(int32_t address) {
    PushReturnAddress(m_instruction_pointer);
    m_instruction_pointer = address;
    MarkCallBoundary();
  }
  // Unwinds to the innermost try frame of the current run. 0, or the text
  // of an exception nothing catches.
  const char* Throw();
  // Whether the code after the instruction in progress only reads the
  // number of the integer it pushes before that value is popped, so that a
  // copy may stand in for a reference bound to an integer variable.
  bool ReadsValueOnly() const;
  // When the code next assigns an integer local to the element at index
  // of hash just looked up (element: what it holds, null for none), does
  // it at once, past the pop of the element; false, changing nothing,
  // for any other code or element.
  bool AssignLocalToHashElement(EVSHash* hash, int32_t index, EVSObject* element);
  // Deletes every argument (every call asks; mostly there is none).
  void DeleteArguments() {
    if (m_arguments.GetCount() != 0) DeleteEveryArgument();
  }
  // The context's message buffer: a composed error text that stays valid
  // until the next one.
  const char* SetErrorText(const EString& text);
  // The image's code and its length (0 without an image).
  const uint8_t* GetCode() const;
  uint32_t GetCodeLength() const;
  // The text of constant string number, null when there is none.
  const EVSString* GetConstantString(int32_t number) const;
  // The entry address of the image's function of that name; -1 when there
  // is none (or it has no body).
  int32_t FindFunctionAddress(const char16_t* name) const;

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

  // ---- value stack ----------------------------------------------------------
  // Ownership passes to the stack; a null entry may be pushed.
  void PushStack(EVSObject* value) { m_stack.Push(value); }
  // Ownership passes to the caller; null when nothing pops.
  EVSObject* PopStack();
  uint32_t GetStackCount() const { return m_stack.GetLength(); }

  // ---- pools --------------------------------------------------------------
  // A value of that type code, from its pool or new; null for codes without
  // a class here or when out of memory. A reused integer keeps its mask.
  // The lowest taken slot of the pool is found by a bit scan.
  EVSObject* AllocateObject(int32_t type_code) {
    if (static_cast<uint32_t>(type_code) < kPoolCount) {
      Pool& pool = m_pools[type_code];
      if (pool.bits != 0) return TakePooled(pool);
    }
    return CreatePoolValue(type_code);
  }
  // Returns value to its pool reset, or deletes it. Null does nothing.
  // Numbers and strings, the most frequent temporaries, are taken back here
  // when they are of exactly the pooled class and their pool has room.
  void ReleaseObject(EVSObject* value) {
    if (value != nullptr) {
      switch (value->GetTypeCode()) {
        case kVSTypeReference:
          if (m_pools[kVSTypeReference].bits != kFullPool) {
            ReleaseReference(value);
            return;
          }
          break;
        case kVSTypeInteger:
          if (m_pools[kVSTypeInteger].bits != kFullPool && typeid(*value) == typeid(EVSInteger)) {
            PoolInteger(static_cast<EVSInteger*>(value));
            return;
          }
          break;
        case kVSTypeReal:
          if (m_pools[kVSTypeReal].bits != kFullPool && typeid(*value) == typeid(EVSReal)) {
            PoolReal(static_cast<EVSReal*>(value));
            return;
          }
          break;
        case kVSTypeString:
          if (m_pools[kVSTypeString].bits != kFullPool && typeid(*value) == typeid(EVSString)) {
            PoolString(static_cast<EVSString*>(value));
            return;
          }
          break;
        default: break;
      }
    }
    ReleaseObjectSlowly(value);
  }
  // Occupancy bits of a pool (for diagnostics).
  uint32_t GetPoolBits(int32_t type_code) const;

  // Results natives push: from the pool, an integer with the all-ones mask.
  // A pooled number is already unbound and ownerless: only its value (and
  // an integer's mask) is written.
  EVSInteger* NewInteger(int64_t value) {
    Pool& pool = m_pools[kVSTypeInteger];
    if (pool.bits == 0) return NewIntegerSlowly(value);
    auto* integer = static_cast<EVSInteger*>(TakePooled(pool));
    integer->SetMask(EVSInteger::kAllOnes);
    integer->SetValue(value);
    return integer;
  }
  EVSReal* NewReal(double value) {
    Pool& pool = m_pools[kVSTypeReal];
    if (pool.bits == 0) return NewRealSlowly(value);
    auto* real = static_cast<EVSReal*>(TakePooled(pool));
    real->SetValue(value);
    return real;
  }
  EVSString* NewString(const char16_t* text, int32_t length = -1) {
    // A text that fits the buffer of the next pooled string is copied there.
    Pool& pool = m_pools[kVSTypeString];
    if (text != nullptr && length > 0 && pool.bits != 0) {
      const int slot = std::countr_zero(pool.bits) & kSlotMask;
      auto* string = static_cast<EVSString*>(pool.values[slot]);
      if (string->GetStream().AssignFitting(text, static_cast<uint32_t>(length))) {
        pool.bits &= pool.bits - 1;
        pool.values[slot] = nullptr;
        return string;
      }
    }
    return NewStringSlowly(text, length);
  }
  // A pooled reference bound to target with this context.
  EVSReference* NewReference(EVSObject* target);

  // ---- built-in functions (builtins.cpp) -------------------------------------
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

  // ---- storage classes ----------------------------------------------------
  // The roots saved reference paths start at: the value stack (kind 1), the
  // image's global space (3) and its data space (4). A root set here takes
  // the place of the context's own.
  EVSObject* GetStorageRoot(int32_t kind) const;
  void SetStorageRoot(int32_t kind, EVSObject* root);
  // The image's run-time globals and data objects; null without an image.
  EVSGlobal* GetImageGlobals() const;
  EVSGlobal* GetImageData() const;

  // ---- the sixteen opcodes (instructions.cpp) ---------------------------------
  const char* OpNew();
  const char* OpPop();
  const char* OpLoad();
  const char* OpStore();
  const char* OpEnter();
  const char* OpLeave();
  const char* OpJump();
  const char* OpConditionalJump();
  const char* OpCall();
  const char* OpReturn();
  const char* OpElement();
  const char* OpIndirectElement();
  const char* OpBinary();
  const char* OpUnary();
  const char* OpCompare();
  const char* OpCallObject();
  // Reads a string operand; false when the code ends inside it.
  bool ReadStringOperand(EWideString& text);

  // ---- plug-ins (plugin_native.cpp) -------------------------------------------
  // The native interface handle plug-ins receive for this context: made on
  // the first request, kept until the context goes. Null when out of memory.
  EVS_NATIVE_INTERFACE* GetNativeInterface();

  // ---- value records (value_record.cpp) -----------------------------------
  // Writes one value record: the type code byte (0xFF for null), the type
  // name for code 0, then the value's own Save content.
  const char* SaveObject(TNLFileObject& file, EVSObject* value);
  // Reads one value record; the new value (null for 0xFF) goes to value and
  // belongs to the caller. On failure value is null.
  const char* LoadObject(TNLFileObject& file, EVSObject*& value);
  // Objects of type code 0 are made by the object factory by class name,
  // without running their constructor; the factory registers how (null
  // unregisters). While none is registered such records cannot be read.
  using ObjectFactory = EVSObject* (*)(EVSContext* context, int32_t type_code, const char16_t* class_name,
                                       int32_t* constructor_address);
  static void SetObjectFactory(ObjectFactory factory);

  // ---- saved contexts (context_file.cpp) ------------------------------------
  // Slots 14 and 15: the program's state (instruction pointer, run state,
  // clock, run-time globals, stack, arguments) as a context file; null or
  // an error text. The script threads of the context are parked around
  // both. The hooks let a derived context add records after the base's;
  // the base's write and read none.
  virtual const char* SaveContext(TNLFileObject& file);
  virtual const char* LoadContext(TNLFileObject& file);
  virtual const char* SaveContextHook(TNLFileObject& file);
  virtual const char* LoadContextHook(TNLFileObject& file);
  // For starting a script thread's run: clears the idle event while no run
  // is in progress, so a wait for it sees only the next run park or end.
  void ResetIdle();
  // Lifts a suspension request: state 2 becomes 1 (true); a stopped or a
  // running context is left as it is.
  bool LiftSuspension();
  // Asks a running context to park: state 1 becomes 2. False when it is
  // stopped (a run that ended is not turned into a suspended one).
  bool RequestSuspension();
  // Calls one of the save and load hooks of every script thread in the
  // list (0 before saving, 1 after it, 2 before loading, 3 after it).
  void CallThreadHooks(int32_t hook);

 private:
  struct Pool {
    uint32_t bits = 0;  // only the low kPoolSlots bits are ever set
    EVSObject* values[kPoolSlots] = {};
  };

  // Bits of a pool whose slots are all taken.
  static constexpr uint32_t kFullPool = (1u << kPoolSlots) - 1;
  // A bit scan of a pool's bits, which only ever has its low bits set, is
  // a slot number once masked so (the mask changes nothing).
  static constexpr int kSlotMask = kPoolSlots - 1;
  static_assert((kPoolSlots & kSlotMask) == 0);
  // The largest text buffer a pooled string keeps.
  static constexpr uint32_t kPooledTextUnits = 1024;

  // A new value of a pooled type code; null for other codes.
  static EVSObject* CreatePoolValue(int32_t type_code);
  // Takes back a string of exactly the pooled class; its pool has room.
  void PoolString(EVSString* string) {
    ClearLinks(string);
    // A small buffer stays for the next text; a large one is not held.
    string->GetStream().ClearForReuse(kPooledTextUnits);
    PutPooled(m_pools[kVSTypeString], string);
  }
  // Integers and reals of exactly the pooled classes; the pool has room.
  // The reset is the general one: nothing left pointing at the value, no
  // result object, no owner, a zero value (an integer keeps its mask).
  void PoolInteger(EVSInteger* integer) {
    ClearLinks(integer);
    integer->SetValue(0);
    PutPooled(m_pools[kVSTypeInteger], integer);
  }
  void PoolReal(EVSReal* real) {
    ClearLinks(real);
    real->SetValue(0.0);
    PutPooled(m_pools[kVSTypeReal], real);
  }
  static void ClearLinks(EVSObject* value) {
    if (value->GetReferenceList() != nullptr) value->ReleaseReferenceList();  // nothing may point into the pool
    if (value->GetResultObject() != nullptr) delete value->TakeResultObject();
    value->SetOwner(nullptr, 0);
  }
  // The value of the lowest taken slot of a pool that has one.
  static EVSObject* TakePooled(Pool& pool) {
    const int slot = std::countr_zero(pool.bits) & kSlotMask;
    pool.bits &= pool.bits - 1;
    EVSObject* value = pool.values[slot];
    pool.values[slot] = nullptr;
    return value;
  }
  // Puts value into the lowest free slot of a pool that has room.
  static void PutPooled(Pool& pool, EVSObject* value) {
    const int slot = std::countr_zero(~pool.bits) & kSlotMask;
    pool.values[slot] = value;
    pool.bits |= 1u << slot;
  }
  void ReleaseObjectSlowly(EVSObject* value);
  void DeleteEveryArgument();
  // A reference whose pool has room: one of exactly the pooled class is
  // unbound and taken back, any other goes the slow way.
  void ReleaseReference(EVSObject* value);
  EVSInteger* NewIntegerSlowly(int64_t value);
  EVSReal* NewRealSlowly(double value);
  EVSString* NewStringSlowly(const char16_t* text, int32_t length);

  // The argument's value at the end of its chain, null when absent.
  static EVSObject* ArgumentValue(const EVSArgumentArray& arguments, int32_t index);
  // Throws the error text of an instruction as a script exception: null
  // when a try frame catches it, else the text. Kept out of Step, which
  // runs for every instruction.
  [[gnu::noinline, gnu::cold]] const char* RaiseInstructionError(const char* error);
  // Parks the loop while a suspension is requested.
  void CheckSuspension() {
    if (m_state.load() == kStateSuspended) ParkWhileSuspended();
  }
  void ParkWhileSuspended();
  // After a nested run failed: pops the namespaces it left above floor and
  // clears the call mark its caller's namespace carries.
  void UnwindNestedRun(uint32_t floor);
  // Takes one level of the mutex (kInfinite: no limit).
  uint32_t AcquireMutex(uint32_t milliseconds);

  // ---- operand decoding (instructions.cpp) ----------------------------------
  // The text of a string operand, copied only when it is inline.
  class OperandText;
  bool ReadOperandText(OperandText& text, bool& bad_constant);
  bool ReadByte(uint8_t& value);
  bool ReadInt32(int32_t& value);
  bool ReadInt64(int64_t& value);
  bool ReadDouble(double& value);
  // A string operand whose constant form is checked: false with bad_constant
  // set when the constant number names no string.
  bool ReadKeyOperand(EWideString& text, bool& bad_constant);
  // The opcode byte at the instruction pointer plus offset, -1 past the end.
  int32_t PeekCode(int32_t offset) const;
  // The stack slot of a local given by its number in the current frame:
  // numbers count from the base of the frame's lowest namespace.
  int32_t FrameSlot(int32_t number) const {
    const EVSStack::ENamespace* space = m_stack.GetNamespace(m_stack.FrameBottom());
    return space != nullptr ? number + space->base : number;
  }
  // The stack slot of the current frame's local 0 while instructions run
  // fused in one step (none of them enters or leaves a namespace): found
  // once for them all. OpLoad forgets it before each such run.
  int32_t FusedFrameBase() {
    if (m_fused_frame_base < 0) m_fused_frame_base = FrameSlot(0);
    return m_fused_frame_base;
  }
  // The local of that number in the frame when it is a plain integer, else
  // null. While instructions run fused a slot keeps the value it holds
  // (they change numbers only), so what is found for the first slots is
  // kept for them all; a pop of the stack among them forgets it.
  static constexpr uint32_t kFusedLocals = 16;
  EVSInteger* FusedIntegerLocal(int64_t number) {
    if (static_cast<uint64_t>(number) < kFusedLocals) {
      if (EVSInteger* known = m_fused_locals[number]) return known;
    }
    return FindFusedIntegerLocal(number);
  }
  // The same when what the first slots hold is not yet kept.
  EVSInteger* FindFusedIntegerLocal(int64_t number) {
    EVSObject* local = m_stack.GetAt(static_cast<uint32_t>(int64_t{FusedFrameBase()} + number));
    if (local == nullptr || local->GetTypeCode() != kVSTypeInteger || typeid(*local) != typeid(EVSInteger)) {
      return nullptr;
    }
    auto* integer = static_cast<EVSInteger*>(local);
    if (static_cast<uint64_t>(number) < kFusedLocals) m_fused_locals[number] = integer;
    return integer;
  }
  void ForgetFusedLocals();
  void PopFusedValue();
  // Pushes what a variable load gives for value: a copy when an operation
  // follows, else a reference bound to it.
  const char* PushVariable(EVSObject* value);
  // When the call next is a native method of an integer that only reads
  // it (Char, Format, Abs) with no argument, pushes a copy of value as its
  // receiver, or makes a Format call at once; false, changing nothing, for
  // any other call.
  bool PushIntegerReceiver(const EVSInteger* value);
  // (RunIntegerExpression to RunStartingExpression: integer_expressions.cpp.)
  // Runs the integer expression whose first load is at address up to its
  // conditional jump or its store into the first variable loaded (with the
  // pop after it), when every step of it works on plain integers and
  // succeeds. False, changing nothing, otherwise. With borrowed, the
  // expression must take the value below it as its first left operand:
  // that is the number, which is on no stack.
  bool RunIntegerExpression(uint32_t address, const int64_t* borrowed);
  // The same for an expression the cache gave.
  bool RunDecodedExpression(const script::IntegerExpression& expression, const int64_t* borrowed);
  // The number of a step's operand, a number or a plain integer local.
  bool ReadFusedOperand(const script::IntegerStep& step, int64_t& value);
  // Its body, for the expression's form, shape and kind of operation.
  bool RunExpressionAs(const script::IntegerExpression& expression, const int64_t* borrowed,
                       script::IntegerExpression::Form form, script::IntegerExpression::Shape shape, bool compares);
  // Its steps (after a store's destination), one by one, on the numbers
  // from values[depth] on. Kept apart from the short forms, which most
  // expressions take.
  [[gnu::noinline]] bool RunExpressionSteps(const script::IntegerStep* steps, uint32_t count, int64_t* values,
                                            int depth);
  // After one: runs the integer expressions, element reads, jumps and
  // block instructions that follow, a bounded number of them, while the
  // context stays running, so a loop of them is not a step each. The
  // error text of an instruction so run, which the step then raises as it
  // raises its own, or null.
  const char* RunFollowingExpressions();
  // Runs the instruction at address as a step would when it is the Enter
  // of a block (no name, no parameters), a Leave or the declaration of an
  // integer on the stack; error is its error text. False, running
  // nothing, for any other instruction.
  bool RunBlockInstruction(uint32_t address, const char*& error);
  // RunDecodedExpression for the first expression of a run that OpLoad
  // starts, kept out of the plain load's code.
  [[gnu::noinline]] bool RunStartingExpression(const script::IntegerExpression& expression, const int64_t* borrowed);
  // Runs a load of an array variable (a local by its slot, a global by its
  // number), the load of an integer key (a number, an integer local by its
  // slot) and the indirect element access after them in one go, pushing
  // what the element access would push for an element that exists. False,
  // changing nothing, when any of it is otherwise (the instructions then
  // run one by one). start is the address of the container's load.
  bool RunElementRead(uint32_t start);
  static constexpr uint32_t kElementReadLength = 15;
  // Whether the code at start has the layout of such a read.
  bool IsElementRead(uint32_t start) const;
  // Runs "Load a local by its slot; Load a string literal (inline or a
  // constant); Store +; Pop" in one go when the local is a plain string:
  // the text is appended in place, with no reference and no string value
  // made. False, changing nothing, when the code or the local is otherwise
  // (or the text cannot grow: the instructions then report it). start is
  // the local's load.
  bool RunStringAppend(uint32_t start);
  // For an integer element so read: runs the assignment of a number, an
  // integer local or another element read into it, with the pop after it,
  // in one go. False, changing nothing, when the code is otherwise.
  struct DecodedElement;
  bool RunElementStore(const DecodedElement& decoded, EVSInteger* element);
  // Pops into value; false when nothing pops (value may be null otherwise).
  bool PopValue(EVSObject*& value) {
    if (!m_stack.CanPop()) return false;
    value = m_stack.PopLast();
    return true;
  }
  // A value of the stack's top namespace, null when it has none of its own.
  EVSObject* TopValue() const;
  void PushReturnAddress(int32_t address) { PushStack(NewInteger(address)); }
  // Pushes the operand of an operation that succeeded, or the result of
  // another type it left (the operand then goes back to the pool).
  void PushResultOf(EVSObject* operand);
  // The jump target of a rel32 read just now; -1 when it leaves int32 range.
  int32_t RelativeTarget(int32_t offset) const;
  // Pops count arguments into the argument array, first pushed first; a
  // reference to a value of the current function becomes a copy of that
  // value when copy_frame_values is set. False when a value is missing.
  bool PopArguments(int32_t count, bool copy_frame_values);
  // A reference whose target is a value of the current function becomes a
  // copy of that value (the reference goes back to the pool).
  EVSObject* CopyIfFrameValue(EVSObject* value);
  // The function record (its code address) of the image function a call
  // instruction at call_address names, null when the image has none of
  // that name.
  const uint32_t* FindCalledBlock(uint32_t call_address, const char16_t* name);
  // CallFunction(name) for the call instruction at call_address.
  // A null name: the call is a decoded one, whose name is constant string
  // number constant, read when the text is needed; its entry (decoded)
  // keeps the record found once.
  struct DecodedCall;
  const char* CallNamedFunction(uint32_t call_address, const char16_t* name, int32_t constant,
                                DecodedCall* decoded);
  // The method call of OpCall and OpCallObject on object.
  // decoded: the call site's entry, which keeps the method found, or null.
  const char* CallMethodOf(EVSObject* object, int32_t kind, const char16_t* name, DecodedCall* decoded);
  void KeepMethod(DecodedCall& decoded, uint32_t key, const char16_t* name, int32_t index);
  // The instruction's own text composed around an error.
  const char* ComposeKeyError(const char* prefix, const char16_t* key, const char* error);

  // The stack's top namespace whose flags the call instructions change.
  EVSStack::ENamespace* TopNamespace() const { return m_stack.GetTopNamespace(); }

  EVSEnvironment* m_environment = nullptr;
  EVSExecutionImage* m_image = nullptr;
  // The image's code as Step found it for the instruction in progress; the
  // operand readers check against it.
  const uint8_t* m_code = nullptr;
  uint32_t m_code_length = 0;
  EVSStack m_stack;
  EVSArgumentArray m_arguments;
  int32_t m_instruction_pointer = 0;
  // See FusedFrameBase; -1 while not found.
  int32_t m_fused_frame_base = -1;
  // See FusedIntegerLocal; null while not found.
  EVSInteger* m_fused_locals[kFusedLocals] = {};
  EVSObject* m_result_value = nullptr;
  std::atomic<int32_t> m_state{kStateStopped};
  EString m_error_text;
  int64_t m_script_clock = 0;
  uint32_t m_clock_reading = 0;
  // The events and the mutex exist for the context's whole life, so other
  // threads never meet them half made; the break event counts as created
  // from the first attach until a detaching reset.
  std::unique_ptr<platform::Event> m_break_event;
  std::atomic<bool> m_break_created{false};
  std::unique_ptr<platform::Event> m_idle_event;
  std::unique_ptr<platform::Event> m_wake_event;
  std::unique_ptr<platform::Mutex> m_mutex;
  // Set while no run is in progress: the destructor waits for it when the
  // run is on another thread.
  std::unique_ptr<platform::Event> m_runs_ended_event;
  std::atomic<uint32_t> m_run_thread{0};
  std::atomic<int32_t> m_suspension_count{0};
  EVSContextThreadLink* m_threads = nullptr;
  Pool m_pools[kPoolCount];
  // Runs in progress on this context (nested runs count each) and the
  // number of namespaces below the innermost one.
  int32_t m_run_depth = 0;
  uint32_t m_run_floor = 0;
  int64_t m_step_limit = -1;
  // A run is in progress and nothing counts steps: the fast paths may do
  // the work of several instructions at once (a host that calls Step
  // itself sees one instruction a call).
  bool RunsUncounted() const { return m_step_limit < 0 && m_run_depth > 0; }
  script::MemoryMeter* m_memory_meter = nullptr;
  // Set by NoteMemoryShortage; the outermost run clears it as it ends.
  bool m_memory_short = false;
  EVSAutomaticSpace m_automatic;
  EVSObject* m_stack_root = nullptr;
  EVSObject* m_global_root = nullptr;
  EVSObject* m_data_root = nullptr;
  void* m_native_interface = nullptr;
  // The integer expressions of the bound image's code, made on first use.
  std::unique_ptr<script::IntegerExpressionCache> m_integer_expressions;
  // The integer functions of the bound image's code (integer_functions.h),
  // made on first use.
  std::unique_ptr<script::IntegerFunctions> m_integer_functions;
  // A bit for each code address whose load starts none of the forms OpLoad
  // works out at once, for the code of that stamp: such a load goes the
  // plain way without asking each again (a bit set wrongly would only miss
  // a shortcut).
  std::vector<uint64_t> m_plain_loads;
  uint64_t m_plain_loads_stamp = 0;
  bool IsPlainLoad(uint64_t stamp, uint32_t address) const {
    const uint32_t word = address / 64;
    return stamp == m_plain_loads_stamp && word < m_plain_loads.size() &&
           (m_plain_loads[word] >> address % 64 & 1) != 0;
  }
  void NotePlainLoad(uint64_t stamp, uint32_t address);
  // After the runner gave a call up: the namespace count of the caller,
  // above which calls are not tried in it again while the call runs as
  // usual (its nested calls would give up the same way); -1 for none, and
  // again from the next call at that depth or less, or the next outermost
  // run.
  int64_t m_integer_floor = -1;
  uint64_t m_integer_function_runs = 0;
  // Runs the call of the image function at address with m_arguments in the
  // integer runner when it and the call qualify, leaving the context as
  // the call and its return would have left it; false, with nothing
  // changed, when the call is to run as usual.
  bool RunIntegerFunction(int32_t address);
  // Runs the loop whose head is the instruction at address in the integer
  // runner when it qualifies for the frame as it is, up to one of its
  // exits, where the instructions go on (the numbers written back to the
  // frame's integers); false, with nothing changed, otherwise.
  bool RunIntegerLoop(uint32_t address);
  [[gnu::noinline]] bool RunIntegerLoopSlowly(uint32_t address);
  class ContextImage;
  // The function records call instructions name, by the call's address,
  // for one code stamp of the bound image (null: no image function).
  std::unordered_map<uint32_t, const uint32_t*> m_called_functions;
  uint64_t m_called_functions_stamp = 0;
  // A direct-mapped front of that map by the call's address.
  struct CalledFunction {
    uint32_t call_address = UINT32_MAX;
    const uint32_t* block = nullptr;
  };
  static constexpr uint32_t kRecentCalls = 64;
  CalledFunction m_recent_calls[kRecentCalls];

  // The operands of the calls and namespace entries run lately, decoded
  // once per code stamp of the bound image, by their address (direct
  // mapped). Only operands whose strings are constants are kept, as their
  // numbers: the texts are read from the image's constants on every run,
  // so the entries depend on the code bytes alone. An entry that does not
  // qualify is kept too, as plain, so it is not decoded again.
  struct DecodedCall {
    uint32_t address = UINT32_MAX;
    bool plain = true;
    uint8_t kind = 0;
    bool tail_call = false;
    bool throw_call = false;
    int32_t count = 0;
    int32_t name = 0;
    uint32_t end = 0;
    // The function record the call names, once looked up (null: none).
    bool resolved = false;
    const uint32_t* block = nullptr;
    // The method last found for an object of this key (see FixedMethodKey;
    // 0: none) and a name of this text, kept as text: a constant may change
    // in place.
    static constexpr uint32_t kMethodNameUnits = 15;
    uint32_t method_key = 0;
    int32_t method_index = 0;
    char16_t method_name[kMethodNameUnits + 1] = {};
  };
  static constexpr uint32_t kDecodedParameters = 6;
  struct DecodedEnter {
    uint32_t address = UINT32_MAX;
    bool plain = true;
    int32_t name = 0;
    uint32_t count = 0;
    uint32_t end = 0;
    struct Parameter {
      uint8_t type = 0;
      int32_t class_name = 0;
      int32_t name = 0;
    };
    Parameter parameters[kDecodedParameters];
  };
  // An element read's operands (see RunElementRead): the container, a
  // local by its slot or a run-time global by its number, and the key, a
  // number or an integer local by its slot.
  struct ElementOperands {
    uint8_t container_storage = 0;
    uint8_t key_storage = 0;
    int32_t container = 0;
    int32_t key = 0;
  };
  // An element read and the assignment into the element that may follow
  // it: the source a number, an integer local (source its number or slot)
  // or another element read; end is past the pop after the assignment.
  struct DecodedElement {
    enum Store : uint8_t { kNoStore, kStoreNumber, kStoreLocal, kStoreElement };
    uint32_t address = UINT32_MAX;
    bool plain = true;
    Store store = kNoStore;
    ElementOperands read;
    ElementOperands source_element;
    int32_t source = 0;
    uint32_t end = 0;
  };
  static constexpr uint32_t kDecodedInstructions = 64;
  // CallAddress calls so far: an instruction that runs code through one
  // (an overload) sees whether any happened meanwhile.
  uint32_t m_nested_calls = 0;
  DecodedCall m_decoded_calls[kDecodedInstructions];
  DecodedEnter m_decoded_enters[kDecodedInstructions];
  DecodedElement m_decoded_elements[kDecodedInstructions];
  uint64_t m_decoded_stamp = 0;
  // Forgets every decoded instruction when the image's code stamp has
  // changed since they were decoded.
  void CheckDecodedStamp();
  void ForgetDecoded(uint64_t stamp);
  // The entry of entries for address, decoded by Decode when it holds
  // another address.
  template <class Entry, void (EVSContext::*Decode)(Entry&, uint32_t)>
  Entry& FindDecoded(Entry (&entries)[kDecodedInstructions], uint32_t address);
  DecodedCall& FindDecodedCall(uint32_t address);
  const DecodedEnter& FindDecodedEnter(uint32_t address);
  const DecodedElement& FindDecodedElement(uint32_t address);
  // The element the operands name when the container is an array of the
  // array class itself and the element exists; null otherwise.
  EVSObject* ElementAt(const ElementOperands& operands);
  // Decode the instruction at address into entry (plain when it does not
  // qualify).
  void DecodeCall(DecodedCall& entry, uint32_t address);
  void DecodeEnter(DecodedEnter& entry, uint32_t address);
  void DecodeElement(DecodedElement& entry, uint32_t address);
  // The operands of the element read at code (its layout checked): false
  // when a storage is not one the fused read knows.
  static bool DecodeElementOperands(const uint8_t* code, ElementOperands& operands);
  // The text of constant string number ("" when there is none) and its
  // length, as a constant operand reads; false when there is none.
  bool ReferConstant(OperandText& text, int32_t number) const;
  // One parameter of a namespace entry: made by type, given the next
  // argument and named in the new namespace.
  const char* EnterParameter(int32_t index, uint8_t type, const char16_t* class_name, const char16_t* parameter,
                             const char16_t* space_name);
};

// The truth test of the conditional jump, followed through references:
// 1 true, 0 false, -1 undecidable (null, or a value that is neither an
// integer, a string nor a File object).
int32_t evsTestCondition(EVSObject* value);

namespace script {

// The File class registers how the truth test reads one of its objects:
// 1 at the end of its file (or without a file), 0 while data remain, -1
// when the value is no File object.
using FileConditionTest = int32_t (*)(EVSObject* value);
void SetFileConditionTest(FileConditionTest test);

// Adds value as a member of the structure this_object; null on success
// (the structure owns value from then on), else an error text and value
// stays the caller's.
const char* AddStructureMember(EVSObject* this_object, const char16_t* name, EVSObject* value);

}  // namespace script
