#pragma once
// The script classes Thread, ThreadEvent and ThreadMutex.
//
// EVSThread runs a script function on an OS thread of its own, in a context
// of its own (the thread context) attached to its parent context's image
// without initialisation, so it shares the program's run-time globals. The
// thread object is a value like any other and may die on any thread, also
// on its own OS thread while the function is still running there: what the
// running thread uses (the thread context, the OS thread, the suspension
// count, the handler name) therefore lives in a shared core that the
// thread procedure keeps alive until it ends. Deleting a thread object from
// any other thread stops its thread and waits for it.
//
// Starting: the OS thread always begins its run parked (state 2); the
// starter waits until it has parked and then lets it go unless a
// suspension is standing. So no suspension or resumption can be lost to
// the run setting its first state.
//
// EVSThreadEvent is a manual-reset event; EVSThreadMutex a lock that its
// owner thread may take again (counted), built over such an event, which
// is signalled while the mutex is free. Handles, counts and owners change
// under the library lock; waits hold a share of the handle, so deleting an
// event or mutex that others wait for wakes them instead of freeing what
// they wait on.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/ewide_string.h"
#include "script/context.h"
#include "script/reference.h"
#include "script/value.h"

namespace platform {
class Event;
}

class EVSThread : public EVSObject, public EVSContextThreadLink {
  TNL_DECLARE_CLASS("EVSThread", EVSObject)

 public:
  // Results of EndThread and SuspendThread besides the waits' 0 and 4: the
  // call came from the thread itself, which cannot wait for itself.
  static constexpr uint32_t kCalledFromThread = 5;

  // With a parent: linked into its thread list, the thread context given
  // its environment and attached to its image.
  explicit EVSThread(EVSContext* parent);
  ~EVSThread() override;

  // ---- slots 4 to 24 ------------------------------------------------------
  const char16_t* GetTypeName() const override { return u"Thread"; }
  EVSObject* IsTypeOf(const char16_t* name) override;
  EVSObject* Duplicate() override;
  const char* Move(EVSContext* context, EVSObject* source) override;
  const char* UnaryOperate(EVSContext* context, int32_t code) override;
  const char* Operate(EVSContext* context, int32_t code, EVSObject* source) override;
  const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) override;
  const char* GetElementReference(int32_t* index, EVSObject* key) override;
  EVSObject* GetElementAt(int32_t index) override;
  const char* GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) override;
  void SetElementOwner() override;
  const char* CommitAllReference(EVSContext* context) override;
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;

  // ---- slots 25 to 33 -----------------------------------------------------
  // Links the thread to context (off its former parent's list), gives the
  // thread context its environment and attaches its image.
  virtual void AttachContext(EVSContext* context);
  // Runs the code at address on the OS thread with copies of arguments (a
  // reference becomes a new reference to the same target). 0 started, 1
  // when the thread still runs or cannot be started.
  virtual int32_t StartThread(int32_t address, const EVSArgumentArray& arguments);
  // Stops the thread: 0 once it has ended (or without one), 4 when the time
  // runs out first, 5 from the thread itself.
  virtual uint32_t EndThread(uint32_t milliseconds);
  // One more level of suspension; the first parks the thread: 0 parked, 4
  // time-out, 5 from the thread itself (it parks after this instruction).
  virtual uint32_t SuspendThread(uint32_t milliseconds);
  // Ends one level of suspension; the last lets the thread go on.
  void ResumeThread() override;
  // The hooks run under the library lock, which a thread may need before
  // it can park: the hooks before saving and loading only ask the thread
  // to park, and the context waits for it through TakeParkingWait once it
  // has let the lock go.
  virtual void OnBeforeSaveContext(EVSContext* context);
  virtual void OnAfterSaveContext(EVSContext* context);
  virtual void OnBeforeLoadContext(EVSContext* context);
  virtual void OnAfterLoadContext(EVSContext* context);

  // ---- the context's view -------------------------------------------------
  bool IsThreadAlive() const override;
  void SuspendThread() override;

  // The wait for the park a before-hook asked for, which outlives this
  // object; empty when there is nothing to wait for.
  std::function<void()> TakeParkingWait();

  EVSContext& GetThreadContext();
  int32_t GetSuspensionCount() const;

 private:
  struct Core;

  EVSThread();
  enum class BreakWaits { No, Yes };
  // One more level of suspension; true when it is the first of a running
  // thread, asked to park now, and the caller is to wait for it (core lock
  // held). With BreakWaits::Yes a wait in progress on the thread ends.
  bool RequestSuspension(BreakWaits break_waits);
  // Starts the OS thread on the thread context as it stands (parked first);
  // false when it cannot be started.
  bool BeginOsThread();
  static uint32_t ThreadProcedure(const std::shared_ptr<Core>& core, EVSThread* object);

  std::shared_ptr<Core> m_core;
  // What Load read, for the hooks after loading.
  bool m_loaded = false;
  int32_t m_loaded_state = 0;
  // Set while a save or load hook holds a suspension of the thread.
  bool m_hook_suspended = false;
  bool m_park_pending = false;
};

class EVSThreadEvent : public EVSObject {
  TNL_DECLARE_CLASS("EVSThreadEvent", EVSObject)

 public:
  EVSThreadEvent();
  ~EVSThreadEvent() override;

  const char16_t* GetTypeName() const override { return u"ThreadEvent"; }
  EVSObject* IsTypeOf(const char16_t* name) override;
  EVSObject* Duplicate() override;
  const char* Move(EVSContext* context, EVSObject* source) override;
  const char* UnaryOperate(EVSContext* context, int32_t code) override;
  const char* Operate(EVSContext* context, int32_t code, EVSObject* source) override;
  const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) override;
  const char* GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) override;
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;

  // ---- slots 25 to 29 -----------------------------------------------------
  // 0, or 1 when the event exists already or cannot be made.
  virtual int32_t Create(bool initially_set);
  virtual int32_t Delete();
  virtual void Set();
  virtual void Reset();
  // The calling context's wait for the event, ended by its break event too:
  // 0 obtained, 1 failure (no event), 2 break, 4 time-out.
  virtual uint32_t Wait(uint32_t milliseconds, EVSContext* context);

  // -1 no event, else 0 reset and 1 set (a mutex: its lock count).
  int32_t GetValue() const { return m_value.load(); }

 protected:
  // The handle shared with waits in progress; null when none.
  std::shared_ptr<platform::Event> SharedHandle() const;

  std::shared_ptr<platform::Event> m_event;
  std::atomic<int32_t> m_value{-1};
};

class EVSThreadMutex : public EVSThreadEvent {
  TNL_DECLARE_CLASS("EVSThreadMutex", EVSThreadEvent)

 public:
  EVSThreadMutex() = default;
  ~EVSThreadMutex() override;

  const char16_t* GetTypeName() const override { return u"ThreadMutex"; }
  EVSObject* IsTypeOf(const char16_t* name) override;
  EVSObject* Duplicate() override;
  const char* Move(EVSContext* context, EVSObject* source) override;
  void SetElementOwner() override;
  void DetachFromList(EVSContext* context) override;
  const char* CommitAllReference(EVSContext* context) override;
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;

  // Create(locked): locked, the calling thread owns it once. Delete frees
  // it whoever holds it. Wait takes it (again, for its owner); Set gives
  // one level back when the caller owns it; Reset does nothing.
  int32_t Create(bool locked) override;
  int32_t Delete() override;
  void Set() override;
  void Reset() override;
  uint32_t Wait(uint32_t milliseconds, EVSContext* context) override;

 private:
  // Makes the calling thread the owner, and tells whether it is (library
  // lock held).
  void TakeOwnership();
  bool OwnedByCaller() const;

  EVSReference m_owner;
  // The owner's OS thread, 0 when free: threads without a script thread
  // object (the main thread) are told apart by it.
  uint32_t m_owner_thread = 0;
};

namespace script {
// The argument array stored as an array's content (count, value records).
const char* SaveArgumentArray(TNLFileObject& file, const EVSArgumentArray& arguments, EVSContext& context);
const char* LoadArgumentArray(TNLFileObject& file, EVSArgumentArray& arguments, EVSContext& context);
// Registers Thread, ThreadEvent and ThreadMutex with the object factory.
void RegisterThreadClasses();
}  // namespace script
