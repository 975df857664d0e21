/*
 * Runs script functions on operating-system threads and gives scripts an event and a re-entrant
 * mutex to coordinate them. Each thread object shares a core, holding the thread's own context,
 * with its thread procedure; a start copies the arguments into that context, and the run begins
 * parked until BeginOsThread releases it. Suspending raises a count, asks the run to park and
 * waits until it is idle; saving, loading and dumping rest on the same mechanism. The core's lock
 * orders starts, stops and suspensions, while the library lock guards the events. The mutex builds
 * on the event: a set event means free, but a woken waiter must still claim it under the library
 * lock.
 */
#include "script/thread.h"

#include <cstring>

#include "base/ansi.h"
#include "base/stream_buffer.h"
#include "base/trace.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "script/array.h"
#include "script/factory.h"
#include "script/integer.h"
#include "script/string.h"
#include "script/value_record.h"
#include "script/vormula_script.h"

namespace {

constexpr int32_t kNoLimit = -1;
// How long a dump waits for a running thread to park.
constexpr uint32_t kDumpWaitMilliseconds = 1000;

const char* LoadFailedText() { return base::AnsiLiteral(u8"オブジェクトの読み込みに失敗しました。"); }
const char* SaveFailedText() { return base::AnsiLiteral(u8"オブジェクトの保存に失敗しました。"); }
const char* UnknownMethodText() { return base::AnsiLiteral(u8"定義されていない Thread のメンバ関数への参照です"); }
const char* BadMethodText() { return base::AnsiLiteral(u8"定義されていない Thread のメンバ関数を呼び出しています"); }

// Any negative limit from a script means waiting without end, so -1 and -5 are the same; 0 stays
// 0.
uint32_t ToWaitLimit(int32_t milliseconds) {
  return milliseconds < 0 ? platform::kInfinite : static_cast<uint32_t>(milliseconds);
}

// Methods hand their result to the script on the calling context's stack; their return value
// carries just the error text.
void PushInteger(EVSContext* context, int64_t value) { context->PushStack(context->NewInteger(value)); }

// A copy for another context: a reference becomes a new reference to the
// same target (so both share the variable), anything else a duplicate.
EVSObject* CopyValue(EVSObject* value) {
  if (value == nullptr) return nullptr;
  if (value->GetTypeCode() == kVSTypeReference) {
    auto* reference = new EVSReference;
    reference->SetReference(static_cast<EVSReference*>(value)->GetTarget(), nullptr);
    return reference;
  }
  return value->Duplicate();
}

// Scoped hold of the one library lock. It must not be held while waiting for an event, because Set
// and Delete need it to wake the waiter.
class LibraryLock {
 public:
  LibraryLock() { EVormulaScript::LockLibrary(); }
  ~LibraryLock() { EVormulaScript::UnlockLibrary(); }
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
};

void WriteTabs(EStreamBuffer& buffer, int32_t count) {
  for (int32_t i = 0; i < count; ++i) buffer.Write("\t", 1);
}

}  // namespace

namespace script {

const char* SaveArgumentArray(TNLFileObject& file, const EVSArgumentArray& arguments, EVSContext& context) {
  // The count comes first, then the values in order, which is the layout LoadArgumentArray reads.
  if (!WriteUint32(file, arguments.GetCount())) return SaveFailedText();
  for (uint32_t i = 0; i < arguments.GetCount(); ++i) {
    if (const char* error = context.SaveObject(file, arguments.GetAt(i))) return error;
  }
  return nullptr;
}

const char* LoadArgumentArray(TNLFileObject& file, EVSArgumentArray& arguments, EVSContext& context) {
  uint32_t count = 0;
  if (!ReadUint32(file, &count)) return base::AnsiLiteral(u8"配列オブジェクトの読み込みに失敗しました。");
  // Values are appended to what the array already holds, so a caller that wants just the loaded
  // ones empties it first. After an error, the values read so far stay in the array.
  for (uint32_t i = 0; i < count; ++i) {
    EVSObject* value = nullptr;
    if (const char* error = context.LoadObject(file, value)) return error;
    if (arguments.Add(value) < 0) {
      // The array did not take the value, so it would be lost here.
      delete value;
      return NotAvailableText();
    }
  }
  return nullptr;
}

}  // namespace script

// ==== Thread ====================================================================

// What the running thread uses; the thread procedure keeps a share of it,
// so it outlives a thread object deleted on its own thread.
struct EVSThread::Core {
  EVSContext context;
  // Atomic because it is also read and cleared without the lock: GetSuspensionCount reads it, and
  // the thread procedure sets it to 0 at its end.
  std::atomic<int32_t> suspension_count{0};
  // Held while a start hands the parked run over, and around every other
  // change of suspension and stopping, so none slips in between.
  platform::CriticalSection lock;
  EWideString exception_handler;  // under lock
  bool stopping = false;          // under lock
  // Set when the thread object is deleted on its own thread; the procedure then skips the
  // exception handler.
  std::atomic<bool> object_gone{false};
  platform::Thread os_thread;
};

EVSThread::EVSThread() : EVSObject(kVSTypeObject), m_core(std::make_shared<Core>()) {}

EVSThread::EVSThread(EVSContext* parent) : EVSThread() {
  // Without a parent the thread has no environment or code image yet; BeginThread attaches the
  // calling context later.
  if (parent != nullptr) AttachContext(parent);
}

EVSThread::~EVSThread() {
  Core& core = *m_core;
  const bool self = core.os_thread.GetId() == platform::CurrentThreadId();
  {
    // Held just for the flag. The thread may need this lock to read its exception handler, so
    // holding it during the Join below could block both for ever.
    const platform::CriticalSectionGuard guard(core.lock);
    core.stopping = true;
  }
  if (core.os_thread.IsRunning()) {
    core.context.SetState(EVSContext::kStateStopped);
    // The stopped state ends the run, and the break ends a wait in progress so that the run gets
    // to notice it.
    core.context.SetBreak();
  }
  if (self) {
    // The run goes on to the end of this instruction and the procedure
    // ends it, with the core it keeps; this object is gone by then.
    core.object_gone = true;
    EVormulaScript::SetThreadObject(nullptr);
  } else {
    // Waits without a limit: after this the thread no longer uses the object or its context. A
    // thread cannot join itself, hence the other branch.
    core.os_thread.Join();
    core.os_thread.Close();
  }
  if (EVSContext* parent = GetParentContext()) parent->UnlinkObject(this);
}

EVSContext& EVSThread::GetThreadContext() { return m_core->context; }
int32_t EVSThread::GetSuspensionCount() const { return m_core->suspension_count.load(); }
bool EVSThread::IsThreadAlive() const { return m_core->os_thread.IsRunning(); }

// ---- slots 25 to 33 ---------------------------------------------------------

void EVSThread::AttachContext(EVSContext* context) {
  if (context == nullptr) return;
  // The destructor undoes this link with UnlinkObject.
  context->LinkObject(this);
  m_core->context.SetEnvironment(context->GetEnvironment());
  m_core->context.ShareMemoryLimit(*context);
  // The thread runs the same code as its parent context, so function addresses looked up in one
  // hold in the other.
  m_core->context.AttachImage(context->GetImage(), false);
}

int32_t EVSThread::StartThread(int32_t address, const EVSArgumentArray& arguments) {
  Core& core = *m_core;
  // The result is 0 when the thread was started and 1 when it was already running or could not be
  // started.
  if (core.os_thread.IsRunning()) return 1;
  // A run that has ended keeps its handle until it is closed here.
  core.os_thread.Close();
  EVSContext& context = core.context;
  context.SetInstructionPointer(address);
  context.GetStack().ClearAll();
  context.MarkCallBoundary();
  context.DeleteArguments();
  for (uint32_t i = 0; i < arguments.GetCount(); ++i) {
    EVSObject* copy = CopyValue(arguments.GetAt(i));
    // A null copy is left out, so later arguments move up by one. A copy the array does not take
    // is deleted here.
    if (copy != nullptr && context.GetArguments().Add(copy) < 0) delete copy;
  }
  return BeginOsThread() ? 0 : 1;
}

bool EVSThread::BeginOsThread() {
  Core& core = *m_core;
  // Held until the parked run has been released, so a suspension or stop from another thread comes
  // either before the start or after the hand-over.
  const platform::CriticalSectionGuard guard(core.lock);
  core.stopping = false;
  core.context.SetState(EVSContext::kStateStopped);
  // Cleared before the thread starts, so that the wait below sees the parking of this run and not
  // the end of an earlier one.
  core.context.ResetIdle();
  // The lambda holds its own share of the core, which keeps the context alive if the thread object
  // is deleted during the run.
  std::shared_ptr<Core> share = m_core;
  if (!core.os_thread.Start([share, this] { return ThreadProcedure(share, this); })) return false;
  // The run begins parked; once it is, it goes on unless a suspension
  // stands (or the thread is being stopped).
  core.context.WaitIdle(platform::kInfinite);
  if (!core.stopping && core.suspension_count.load() == 0) core.context.LiftSuspension();
  return true;
}

uint32_t EVSThread::ThreadProcedure(const std::shared_ptr<Core>& core, EVSThread* object) {
  // Lets code on this thread find its thread object; the mutex uses it to recognise its owner.
  EVormulaScript::SetThreadObject(object);
  EVSContext& context = core->context;
  // Starting in the suspended state is what BeginOsThread waits for. The call comes back when the
  // run has ended, with an error text if it failed.
  if (const char* error = context.Run(EVSContext::kStateSuspended)) {
    // The text may live in the context's own buffer: kept before the
    // handler runs there.
    const EString text(error);
    EWideString handler;
    {
      // The name is copied and the lock released before the handler runs, since the handler is
      // script code that may itself call SetExceptionHandler and need this lock.
      const platform::CriticalSectionGuard guard(core->lock);
      handler = core->exception_handler;
    }
    // Address -1 means no handler is called: none was set, or the thread object is gone.
    const int32_t address = handler.IsEmpty() || core->object_gone ? -1 : context.FindFunctionAddress(handler.GetText());
    if (address >= 0) {
      EVSArgumentArray arguments;
      const EWideString wide(text.GetText() != nullptr ? text.GetText() : "");
      if (EVSString* message = context.NewString(wide.GetText() != nullptr ? wide.GetText() : u"")) {
        if (arguments.Add(message) < 0) delete message;
      }
      (void)context.CallAddress(address, &arguments);
    }
    // The error is traced whether or not a handler was called.
    tnlTrace("%s%s\n\n", base::AnsiLiteral(u8"スレッドで例外が発生しました；\n"),
             text.GetText() != nullptr ? text.GetText() : "");
  }
  // Suspensions end with the run; otherwise a left-over count would keep the next start parked.
  core->suspension_count = 0;
  context.Reset(false);
  // FIXME: free this thread's window-lock records once the window class
  // offers their release.
  EVormulaScript::SetThreadObject(nullptr);
  return 0;
}

uint32_t EVSThread::EndThread(uint32_t milliseconds) {
  Core& core = *m_core;
  // An id of 0 means that there is no thread to end.
  if (core.os_thread.GetId() == 0) return 0;
  {
    // Released before the Join: the thread may take this lock to read its exception handler and
    // could not end while it was held here.
    const platform::CriticalSectionGuard guard(core.lock);
    core.stopping = true;
    core.context.SetState(EVSContext::kStateStopped);
    core.context.SetBreak();
  }
  // The stop has been requested, but a thread cannot wait for its own end.
  if (core.os_thread.GetId() == platform::CurrentThreadId()) return kCalledFromThread;
  // After a timeout the stop request stands and the handle stays open, so another call can go on
  // waiting.
  if (core.os_thread.Join(milliseconds) == platform::WaitStatus::Timeout) return EVSContext::kWaitTimeout;
  core.os_thread.Close();
  return 0;
}

// Raises the suspension count whatever it returns, so one ResumeThread must follow each call. True
// means that the caller has to wait for the thread to become idle; false means that there is
// nothing to wait for. The callers hold the core's lock.
bool EVSThread::RequestSuspension(BreakWaits break_waits) {
  Core& core = *m_core;
  // fetch_add gives the count before the addition: the first request sees 0 and goes on, a second
  // one sees 1 and finds the parking already requested.
  if (core.suspension_count.fetch_add(1) > 0) return false;
  // A thread not running has nothing to park: it starts parked.
  if (!core.os_thread.IsRunning()) return false;
  // Only a running run is asked to park: one that has just stopped is not
  // turned back into a suspended one.
  if (!core.context.RequestSuspension()) return false;
  // The calling thread was asked to park too, but it must not wait for itself; it has to return
  // from this call first.
  if (core.os_thread.GetId() == platform::CurrentThreadId()) return false;
  // The break event ends a wait in progress, so the thread reaches the end
  // of its instruction.
  if (break_waits == BreakWaits::Yes) core.context.SetBreak();
  return true;
}

uint32_t EVSThread::SuspendThread(uint32_t milliseconds) {
  Core& core = *m_core;
  const platform::CriticalSectionGuard guard(core.lock);
  const bool self = core.os_thread.GetId() == platform::CurrentThreadId();
  // Read before RequestSuspension raises the count. A thread that suspends itself for the first
  // time gets kCalledFromThread; a call that finds the thread already suspended or not running
  // gets 0.
  const bool first = core.suspension_count.load() == 0;
  if (!RequestSuspension(BreakWaits::Yes)) return first && self && core.os_thread.IsRunning() ? kCalledFromThread : 0;
  // A timeout does not take the suspension back: the count stays raised and still needs a
  // ResumeThread.
  if (core.context.WaitIdle(milliseconds) != EVSContext::kWaitSignalled) return EVSContext::kWaitTimeout;
  // The break has done its work once the thread is parked; left set, it would end the script's
  // next wait as well.
  core.context.ResetBreak();
  return 0;
}

void EVSThread::SuspendThread() { (void)SuspendThread(platform::kInfinite); }

void EVSThread::ResumeThread() {
  Core& core = *m_core;
  const platform::CriticalSectionGuard guard(core.lock);
  int32_t count = core.suspension_count.load();
  // The exchange reloads count when another thread changed it meanwhile, such as a run that ends
  // and clears it without the lock. The count therefore does not drop below 0.
  do {
    if (count <= 0) return;
  } while (!core.suspension_count.compare_exchange_weak(count, count - 1));
  // count still holds the value before the subtraction: 2 leaves one suspension standing, and 1
  // was the last one.
  if (count != 1) return;
  core.context.ResetBreak();
  // A thread being stopped must not be turned back into a running one.
  if (!core.stopping) core.context.LiftSuspension();
}

void EVSThread::OnBeforeSaveContext(EVSContext*) {
  if (!IsThreadAlive()) return;
  // Remembered so that OnAfterSaveContext lifts a suspension just when this method added one.
  m_hook_suspended = true;
  const platform::CriticalSectionGuard guard(m_core->lock);
  // The wait is not done here but left to the function TakeParkingWait returns.
  m_park_pending = RequestSuspension(BreakWaits::Yes);
}

std::function<void()> EVSThread::TakeParkingWait() {
  // An empty function means there is nothing to wait for. The flag is cleared when the wait is
  // handed out, so it is given once per request.
  if (!m_park_pending) return {};
  m_park_pending = false;
  // Captures the core and not the object, so the wait can be run even if the thread object has
  // been deleted by then.
  return [core = m_core] {
    if (core->context.WaitIdle(platform::kInfinite) == EVSContext::kWaitSignalled) core->context.ResetBreak();
  };
}

void EVSThread::OnAfterSaveContext(EVSContext*) {
  if (!m_hook_suspended) return;
  m_hook_suspended = false;
  ResumeThread();
}

void EVSThread::OnBeforeLoadContext(EVSContext* context) { OnBeforeSaveContext(context); }

void EVSThread::OnAfterLoadContext(EVSContext* context) {
  OnAfterSaveContext(context);
  if (!m_loaded) return;
  m_loaded = false;
  // A thread that ran when the file was saved runs again from where it was:
  // it starts parked (the count it was saved with is the saver's
  // suspension) and the saver's suspension is lifted.
  if (m_loaded_state == EVSContext::kStateStopped || IsThreadAlive()) return;
  m_core->os_thread.Close();
  // A thread saved while running carries the count 1: it starts parked, and ResumeThread brings
  // the count to 0 and lets it go. If a script had suspended it too, the count 2 becomes 1 and it
  // stays parked.
  if (BeginOsThread()) ResumeThread();
}

// ---- slots 4 to 24 ------------------------------------------------------------

EVSObject* EVSThread::IsTypeOf(const char16_t* name) { return vsEqualNoCase(name, u"Thread") ? this : nullptr; }

// Neither the context nor the run is copied; the result is a new, unstarted thread without a
// parent.
EVSObject* EVSThread::Duplicate() { return new EVSThread(nullptr); }

const char* EVSThread::Move(EVSContext*, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない Thread への代入です");
}
const char* EVSThread::UnaryOperate(EVSContext*, int32_t) {
  return base::AnsiLiteral(u8"定義されていない Thread の単項演算子です");
}
const char* EVSThread::Operate(EVSContext*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない Thread の演算子です");
}
const char* EVSThread::Compare(EVSContext*, int32_t*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない Thread の比較です");
}

const char* EVSThread::GetElementReference(int32_t* index, EVSObject* key) {
  // The key may be a reference. The single element is the stack, reached as 0 or as "stack".
  EVSObject* value = GetReferredObject(key);
  if (value != nullptr && value->GetTypeCode() == kVSTypeInteger && static_cast<EVSInteger*>(value)->GetValue() == 0) {
    *index = 0;
    return nullptr;
  }
  if (value != nullptr && value->GetTypeCode() == kVSTypeString) {
    const EVSSourceStream& text = static_cast<EVSString*>(value)->GetStream();
    // The length is tested first, so the comparison does not read past a shorter text.
    if (text.GetLength() == 5 && std::memcmp(text.GetText(), u"stack", 5 * sizeof(char16_t)) == 0) {
      *index = 0;
      return nullptr;
    }
  }
  return base::AnsiLiteral(u8"定義されていないメンバへの参照です");
}

// The stack stays part of the thread's core; the caller gets a pointer to it, not a copy.
EVSObject* EVSThread::GetElementAt(int32_t index) { return index == 0 ? &m_core->context.GetStack() : nullptr; }

const char* EVSThread::GetMemberFunction(EVSContext*, int32_t* index, const char16_t* name) {
  // The index found in the method table is the case number in CallMemberFunction, so both must
  // keep the same order.
  const int32_t found = script::FindMethod(EVSMethodTable::Thread, name);
  if (found < 0) return UnknownMethodText();
  *index = found;
  return nullptr;
}

const char* EVSThread::CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  Core& core = *m_core;
  switch (index) {
    case 0: {  // BeginThread(name, arguments...)
      // Script arguments start at position 1, so BeginThread("f", 7) has three entries: the name
      // at 1 and the 7 at 2.
      if (const char* error = context->VerifyArgumentCount(arguments, 2, INT32_MAX)) return error;
      EWideString name;
      if (const char* error = context->GetStringArgument(name, arguments, 1, u"")) return error;
      // A running thread is left alone, its context included.
      if (IsThreadAlive()) {
        PushInteger(context, 1);
        return nullptr;
      }
      // Attached before the name is looked up, because the function address comes from the image
      // this gives the thread's context.
      if (context != GetParentContext()) AttachContext(context);
      const int32_t address = core.context.FindFunctionAddress(name.GetText());
      if (address < 0) {
        PushInteger(context, 1);
        return nullptr;
      }
      EVSArgumentArray list;  // borrows the caller's arguments; StartThread copies them
      for (uint32_t i = 2; i < arguments.GetCount(); ++i) list.Add(arguments.GetAt(i));
      const int32_t result = StartThread(address, list);
      // Taken out without being deleted, since the values still belong to the caller's array.
      list.RemoveAll();
      PushInteger(context, result);
      return nullptr;
    }
    case 1:  // IsThreadRunning
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 0)) return error;
      // True is -1 for scripts.
      PushInteger(context, IsThreadAlive() ? -1 : 0);
      return nullptr;
    case 2: {  // GetThreadResult(limit)
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 2)) return error;
      int32_t limit = kNoLimit;
      if (const char* error = context->GetIntegerArgument(limit, arguments, 1, kNoLimit)) return error;
      uint32_t waited = EVSContext::kWaitSignalled;
      // Without a thread handle there is nothing to wait for, and the result value is read
      // straight away.
      if (core.os_thread.GetId() != 0) {
        waited = context->Wait(&core.os_thread, ToWaitLimit(limit), EVSContext::kWaitWithBreak);
      }
      // The result is read just after the wait was signalled; a timeout or break gives a null
      // reference instead.
      EVSObject* result = waited == EVSContext::kWaitSignalled ? core.context.GetResultValue() : nullptr;
      if (result != nullptr && result->GetTypeCode() == kVSTypeReference) {
        // A reference result still points at the same target, while other values are duplicated
        // because the original stays with the thread's context.
        context->PushStack(context->NewReference(static_cast<EVSReference*>(result)->GetTarget()));
      } else if (EVSObject* copy = result != nullptr ? result->Duplicate() : nullptr) {
        context->PushStack(copy);
      } else {
        context->PushStack(context->NewReference(nullptr));
      }
      return nullptr;
    }
    case 3: {  // SetExceptionHandler(name)
      if (const char* error = context->VerifyArgumentCount(arguments, 2, 0)) return error;
      EWideString name;
      if (const char* error = context->GetStringArgument(name, arguments, 1, u"")) return error;
      {
        const platform::CriticalSectionGuard guard(core.lock);
        core.exception_handler = name;
      }
      PushInteger(context, 0);
      return nullptr;
    }
    default: return BadMethodText();
  }
}

void EVSThread::SetElementOwner() {
  EVSContext& context = m_core->context;
  context.GetStack().SetElementOwner();
  for (uint32_t i = 0; i < context.GetArguments().GetCount(); ++i) {
    if (EVSObject* argument = context.GetArguments().GetAt(i)) argument->SetElementOwner();
  }
}

// The thread's stack and arguments are saved and rebound against the
// thread context, whose stack their stack paths start at.
const char* EVSThread::Save(TNLFileObject& file, EVSContext*) {
  Core& core = *m_core;
  EVSContext& context = core.context;
  // The handler name is copied so that the lock is not held during file writing.
  EWideString handler;
  {
    const platform::CriticalSectionGuard guard(core.lock);
    handler = core.exception_handler;
  }
  // Load reads these fields in the same order, followed by the result value, the stack and the
  // arguments. A running thread must be parked by then, which OnBeforeSaveContext requests.
  if (!script::WriteUint32(file, static_cast<uint32_t>(context.GetState())) ||
      !script::WriteUint32(file, static_cast<uint32_t>(context.GetInstructionPointer())) ||
      !script::WriteUint32(file, static_cast<uint32_t>(core.suspension_count.load())) ||
      !script::WriteWideText(file, handler.GetText(), handler.GetLength())) {
    return SaveFailedText();
  }
  if (const char* error = context.SaveObject(file, context.GetResultValue())) return error;
  if (const char* error = context.GetStack().Save(file, &context)) return error;
  return script::SaveArgumentArray(file, context.GetArguments(), context);
}

const char* EVSThread::Load(TNLFileObject& file, EVSContext*) {
  Core& core = *m_core;
  EVSContext& context = core.context;
  // A thread object being read has not been started; a running one keeps
  // its state.
  if (IsThreadAlive()) return LoadFailedText();
  uint32_t state = 0;
  uint32_t address = 0;
  uint32_t count = 0;
  std::u16string handler;
  if (!script::ReadUint32(file, &state) || !script::ReadUint32(file, &address) || !script::ReadUint32(file, &count) ||
      !script::ReadWideText(file, &handler)) {
    return LoadFailedText();
  }
  // The file may have been edited: the thread must restart inside the code.
  if (state > static_cast<uint32_t>(EVSContext::kStateSuspended) || address > context.GetCodeLength() ||
      count > static_cast<uint32_t>(INT32_MAX)) {
    return LoadFailedText();
  }
  // Kept aside instead of set at once: CommitAllReference puts it into the context, and
  // OnAfterLoadContext decides by it whether the thread runs again.
  m_loaded_state = static_cast<int32_t>(state);
  context.SetInstructionPointer(static_cast<int32_t>(address));
  core.suspension_count = static_cast<int32_t>(count);
  {
    const platform::CriticalSectionGuard guard(core.lock);
    core.exception_handler = EWideString(handler.data(), static_cast<int32_t>(handler.size()));
  }
  m_loaded = true;
  EVSObject* result = nullptr;
  if (const char* error = context.LoadObject(file, result)) return error;
  context.SetResultValue(result);
  if (const char* error = context.GetStack().Load(file, &context)) return error;
  // LoadArgumentArray appends, so old arguments must go first.
  context.DeleteArguments();
  return script::LoadArgumentArray(file, context.GetArguments(), context);
}

const char* EVSThread::CommitAllReference(EVSContext*) {
  EVSContext& context = m_core->context;
  // The second stage of loading: references read by Load are bound against the thread's own
  // context, not the one passed in.
  if (const char* error = context.GetStack().CommitAllReference(&context)) return error;
  for (uint32_t i = 0; i < context.GetArguments().GetCount(); ++i) {
    EVSObject* argument = context.GetArguments().GetAt(i);
    if (argument == nullptr) continue;
    if (const char* error = argument->CommitAllReference(&context)) return error;
  }
  context.ResetBreak();
  if (m_loaded) context.SetState(m_loaded_state);
  return nullptr;
}

int32_t EVSThread::DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) {
  Core& core = *m_core;
  if (!IsThreadAlive()) {
    script::WriteNarrow(buffer, base::AnsiLiteral(u8"停止"));
    return 0;
  }
  script::WriteNarrow(buffer, base::AnsiLiteral(u8"実行中"));
  // The stack is read while the thread is parked (a diagnostic does not
  // break the waits of the script, and gives up after a second).
  bool parked = core.os_thread.GetId() == platform::CurrentThreadId();
  if (!parked) {
    const platform::CriticalSectionGuard guard(core.lock);
    // Without anything to wait for, the thread counts as parked: it was already suspended or has
    // stopped. Otherwise the stack is shown just if the thread becomes idle in time.
    parked = !RequestSuspension(BreakWaits::No) || core.context.WaitIdle(kDumpWaitMilliseconds) == 0;
  }
  if (parked) {
    buffer.Write("\r\n", 2);
    WriteTabs(buffer, indentation);
    buffer.Write("\tstack ", 7);
    core.context.GetStack().DumpObject(buffer, indentation + 2, context);
  }
  // Gives back the count RequestSuspension raised, also when the wait timed out. On its own thread
  // no suspension was requested.
  if (core.os_thread.GetId() != platform::CurrentThreadId()) ResumeThread();
  return 0;
}

// ==== ThreadEvent ===============================================================

EVSThreadEvent::EVSThreadEvent() : EVSObject(kVSTypeObject) {}

// Wakes threads still waiting for the event. The class is named because the object is no longer a
// derived one at this point.
EVSThreadEvent::~EVSThreadEvent() { EVSThreadEvent::Delete(); }

std::shared_ptr<platform::Event> EVSThreadEvent::SharedHandle() const {
  // Copied under the lock, so a Delete on another thread cannot clear the pointer during the copy.
  const LibraryLock lock;
  return m_event;
}

int32_t EVSThreadEvent::Create(bool initially_set) {
  const LibraryLock lock;
  if (m_event != nullptr) return 1;
  // With manual reset, a set event stays set and lets every waiter through until Reset is called.
  m_event = std::make_shared<platform::Event>(platform::EventReset::Manual,
                                              initially_set ? platform::EventState::Set : platform::EventState::Reset);
  m_value = initially_set ? 1 : 0;
  return 0;
}

int32_t EVSThreadEvent::Delete() {
  const LibraryLock lock;
  // Waiters hold their own share of the handle; they wake and find it gone.
  if (m_event != nullptr) m_event->Set();
  m_event.reset();
  // The value is 1 for set, 0 for reset and -1 for no event.
  m_value = -1;
  return 0;
}

void EVSThreadEvent::Set() {
  const LibraryLock lock;
  if (m_event == nullptr) return;
  m_event->Set();
  m_value = 1;
}

void EVSThreadEvent::Reset() {
  const LibraryLock lock;
  if (m_event == nullptr) return;
  m_event->Reset();
  m_value = 0;
}

uint32_t EVSThreadEvent::Wait(uint32_t milliseconds, EVSContext* context) {
  // The lock is already released when the wait begins, and this share keeps the handle alive
  // during it.
  const std::shared_ptr<platform::Event> handle = SharedHandle();
  if (handle == nullptr) return EVSContext::kWaitFailed;
  const uint32_t result = context != nullptr
                              ? context->Wait(handle.get(), milliseconds, EVSContext::kWaitWithBreak)
                              : static_cast<uint32_t>(platform::WaitForObject(*handle, milliseconds).status);
  // Delete also sets the event, so a signal alone is no success. A missing handle or a newly
  // created one means failure; the share held here keeps the old address from being reused, so the
  // comparison is exact.
  if (result == EVSContext::kWaitSignalled && SharedHandle() != handle) return EVSContext::kWaitFailed;
  return result;
}

EVSObject* EVSThreadEvent::IsTypeOf(const char16_t* name) {
  return vsEqualNoCase(name, u"ThreadEvent") ? this : nullptr;
}

// The copy has no event of its own until Create is called; the handle is not shared.
EVSObject* EVSThreadEvent::Duplicate() { return new EVSThreadEvent; }

const char* EVSThreadEvent::Move(EVSContext* context, EVSObject* source) {
  EVSObject* value = GetReferredObject(source);
  if (value == nullptr || value->GetTypeCode() != kVSTypeInteger) {
    return base::AnsiLiteral(u8"定義されていない ThreadEvent への代入です");
  }
  // Assigning a number other than 0 sets the event, and 0 resets it.
  if (static_cast<EVSInteger*>(value)->GetValue() != 0) {
    Set();
  } else {
    Reset();
  }
  // The source is released on success; on the error above it stays with the caller.
  script::ReleaseValue(context, source);
  return nullptr;
}

const char* EVSThreadEvent::UnaryOperate(EVSContext*, int32_t) {
  return base::AnsiLiteral(u8"定義されていない ThreadEvent の単項演算子です");
}
const char* EVSThreadEvent::Operate(EVSContext*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない ThreadEvent の演算子です");
}
const char* EVSThreadEvent::Compare(EVSContext*, int32_t*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない ThreadEvent の比較です");
}

const char* EVSThreadEvent::GetMemberFunction(EVSContext*, int32_t* index, const char16_t* name) {
  const int32_t found = script::FindMethod(EVSMethodTable::ThreadEventAndMutex, name);
  if (found < 0) return UnknownMethodText();
  *index = found;
  return nullptr;
}

const char* EVSThreadEvent::CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  int32_t number = 0;
  switch (index) {
    case 0:  // Create(flag)
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 2)) return error;
      if (const char* error = context->GetIntegerArgument(number, arguments, 1, 0)) return error;
      PushInteger(context, Create(number != 0));
      return nullptr;
    case 1:  // Delete
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 0)) return error;
      PushInteger(context, Delete());
      return nullptr;
    case 2:  // Wait(limit)
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 2)) return error;
      if (const char* error = context->GetIntegerArgument(number, arguments, 1, kNoLimit)) return error;
      PushInteger(context, Wait(ToWaitLimit(number), context));
      return nullptr;
    case 3:  // Set(flag)
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 2)) return error;
      // The flag defaults to 1, so Set() sets the event while Set(0) resets it.
      if (const char* error = context->GetIntegerArgument(number, arguments, 1, 1)) return error;
      if (number != 0) {
        Set();
      } else {
        Reset();
      }
      PushInteger(context, 0);
      return nullptr;
    case 4:  // Reset
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 0)) return error;
      Reset();
      PushInteger(context, 0);
      return nullptr;
    case 5:  // Value
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 0)) return error;
      PushInteger(context, GetValue());
      return nullptr;
    default: return BadMethodText();
  }
}

const char* EVSThreadEvent::Save(TNLFileObject& file, EVSContext*) {
  // The value -1 of a missing event is written as 4294967295, which Load turns back into a
  // negative number and then creates nothing.
  return script::WriteUint32(file, static_cast<uint32_t>(GetValue())) ? nullptr : SaveFailedText();
}

const char* EVSThreadEvent::Load(TNLFileObject& file, EVSContext*) {
  // Create refuses to work while an event exists, so the old one goes first, and its waiters wake
  // up.
  Delete();
  uint32_t value = 0;
  if (!script::ReadUint32(file, &value)) return LoadFailedText();
  if (static_cast<int32_t>(value) >= 0) Create(value != 0);
  return nullptr;
}

int32_t EVSThreadEvent::DumpObject(EStreamBuffer& buffer, int32_t, EVSContext*) {
  const int32_t value = GetValue();
  if (value >= 0) script::WriteNarrow(buffer, value != 0 ? "true" : "false");
  return 0;
}

// ==== ThreadMutex ===============================================================

EVSThreadMutex::~EVSThreadMutex() { EVSThreadMutex::Delete(); }

EVSObject* EVSThreadMutex::IsTypeOf(const char16_t* name) {
  if (vsEqualNoCase(name, u"ThreadMutex")) return this;
  // A mutex also answers to the type name "ThreadEvent".
  return EVSThreadEvent::IsTypeOf(name);
}

EVSObject* EVSThreadMutex::Duplicate() { return new EVSThreadMutex; }

const char* EVSThreadMutex::Move(EVSContext*, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない ThreadMutex への代入です");
}

// Records the owner in two ways: the thread id, and a reference to the thread object. Outside a
// script thread that object is null, and the id alone decides. The callers hold the library lock.
void EVSThreadMutex::TakeOwnership() {
  m_owner_thread = platform::CurrentThreadId();
  m_owner.SetReference(static_cast<EVSThread*>(EVormulaScript::GetThreadObject()), nullptr);
}

bool EVSThreadMutex::OwnedByCaller() const {
  // A script thread owns it through its thread object (which survives a
  // save and a load); other threads by their id.
  EVSObject* owner = nullptr;
  {
    // An owner object that dies unbinds the reference under this lock.
    const EVSObjectLinkLock links;
    owner = m_owner.GetTarget();
  }
  // A bound thread object takes precedence over the id. The pointer is just compared, not
  // followed, so it may be used after the link lock is released.
  if (owner != nullptr) return owner == static_cast<EVSThread*>(EVormulaScript::GetThreadObject());
  return m_owner_thread == platform::CurrentThreadId();
}

int32_t EVSThreadMutex::Create(bool locked) {
  const LibraryLock lock;
  if (m_event != nullptr) return 1;
  // The event is set while the mutex is free and reset while it is held. m_value counts the
  // owner's locks, with 0 for free and -1 for no mutex.
  m_event = std::make_shared<platform::Event>(platform::EventReset::Manual,
                                              locked ? platform::EventState::Reset : platform::EventState::Set);
  m_value = 0;
  if (locked) {
    m_value = 1;
    TakeOwnership();
  }
  return 0;
}

int32_t EVSThreadMutex::Delete() {
  const LibraryLock lock;
  // Works whoever owns the mutex; woken waiters find the event gone and report a failure.
  if (m_event != nullptr) m_event->Set();
  m_event.reset();
  m_value = -1;
  m_owner.SetReference(nullptr, nullptr);
  m_owner_thread = 0;
  return 0;
}

uint32_t EVSThreadMutex::Wait(uint32_t milliseconds, EVSContext* context) {
  // Taken once, so that repeated attempts share one time limit.
  const uint32_t start = platform::TimeGetTime();
  {
    const LibraryLock lock;
    if (m_event == nullptr) return EVSContext::kWaitFailed;
    if (m_value.load() > 0 && OwnedByCaller()) {
      // The owner just counts up. Waiting would block it for ever, since it is the one that has to
      // release the mutex.
      ++m_value;
      return 0;
    }
  }
  for (;;) {
    // Unsigned subtraction stays right when the clock wraps: from 4294967290 to 10 it gives 16.
    const uint32_t elapsed = platform::TimeGetTime() - start;
    uint32_t rest = platform::kInfinite;
    // With a limit of 1000, 300 elapsed leave 700, and 1200 elapsed leave 0 rather than a wrapped
    // huge number.
    if (milliseconds != platform::kInfinite) rest = elapsed >= milliseconds ? 0 : milliseconds - elapsed;
    const uint32_t result = EVSThreadEvent::Wait(rest, context);
    if (result != EVSContext::kWaitSignalled) return result;
    {
      const LibraryLock lock;
      if (m_event == nullptr) return EVSContext::kWaitFailed;
      // The signal wakes all waiters at once. The first to get the lock finds 0 and claims the
      // mutex; the others find it taken and go round again.
      if (m_value.load() == 0) {
        // Reset while the lock is held, so later waiters block until the owner releases the mutex.
        m_event->Reset();
        m_value = 1;
        TakeOwnership();
        return 0;
      }
    }
    // Another waiter took it first.
    if (milliseconds != platform::kInfinite && platform::TimeGetTime() - start >= milliseconds) {
      return EVSContext::kWaitTimeout;
    }
  }
}

void EVSThreadMutex::Set() {
  const LibraryLock lock;
  // A call from a thread that does not own the mutex, or on a free or missing one, does nothing.
  if (m_event == nullptr || m_value.load() <= 0 || !OwnedByCaller()) return;
  // Locks are undone one at a time: after two successful waits by the owner, the second Set frees
  // the mutex.
  if (--m_value == 0) {
    m_owner.SetReference(nullptr, nullptr);
    m_owner_thread = 0;
    m_event->Set();
  }
}

// Empty on purpose of the rule that the event follows the lock count. Resetting the event of a
// free mutex would make waiters block with no owner to wake them.
void EVSThreadMutex::Reset() {}

void EVSThreadMutex::SetElementOwner() { m_owner.SetElementOwner(); }
void EVSThreadMutex::DetachFromList(EVSContext* context) {
  m_owner.DetachFromList(context);
  // The owner reference is a value inside this object and has to be detached along with it.
  EVSThreadEvent::DetachFromList(context);
}
const char* EVSThreadMutex::CommitAllReference(EVSContext* context) { return m_owner.CommitAllReference(context); }

const char* EVSThreadMutex::Save(TNLFileObject& file, EVSContext* context) {
  if (!script::WriteUint32(file, static_cast<uint32_t>(GetValue()))) return SaveFailedText();
  // Load reads an owner record after the count in any case, so one must be written even when there
  // is no owner to name.
  if (m_owner.Save(file, context) == nullptr) return nullptr;
  // An owner that no storage path leads to (a thread object held nowhere
  // the file reaches) is written as no owner: the loading thread takes the
  // mutex over then.
  if (!script::WriteUint32(file, EVSReference::kStorageNothing) || !script::WriteUint32(file, 0)) {
    return SaveFailedText();
  }
  // The null object completes the empty owner record begun above.
  return context->SaveObject(file, nullptr);
}

const char* EVSThreadMutex::Load(TNLFileObject& file, EVSContext* context) {
  // Clears the old owner as well, so it must come before the owner record is read.
  Delete();
  uint32_t count = 0;
  if (!script::ReadUint32(file, &count)) return LoadFailedText();
  if (const char* error = m_owner.Load(file, context)) return error;
  const auto locks = static_cast<int32_t>(count);
  if (locks >= 0) {
    // The loading thread takes the mutex over; the owner path read stays
    // for CommitAllReference, which binds a saved script thread owner again.
    Create(locks > 0);
    // Create counts a held mutex as 1; this restores the saved depth, so that an owner with 3
    // locks still needs 3 releases.
    m_value = locks;
  }
  return nullptr;
}

int32_t EVSThreadMutex::DumpObject(EStreamBuffer& buffer, int32_t, EVSContext*) {
  script::WriteDecimal(buffer, GetValue());
  return 0;
}

// ==== registration ================================================================

void script::RegisterThreadClasses() {
  // The creating context becomes the thread's parent; the event and the mutex need no context to
  // be created.
  RegisterClassConstructor(u"Thread", [](EVSContext* context) -> EVSObject* { return new EVSThread(context); });
  RegisterClassConstructor(u"ThreadEvent", [](EVSContext*) -> EVSObject* { return new EVSThreadEvent; });
  RegisterClassConstructor(u"ThreadMutex", [](EVSContext*) -> EVSObject* { return new EVSThreadMutex; });
}

namespace {

// The thread classes are part of the script library itself: they are
// known to the factory from the start.
[[maybe_unused]] const bool g_thread_classes_registered = [] {
  script::RegisterThreadClasses();
  return true;
}();

}  // namespace
