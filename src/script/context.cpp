/*
 * Runs the code of an attached image and manages the values it works on. CallAddress fills the
 * argument array and starts Run, which repeats Step until the state is no longer running; an
 * instruction's error text becomes a script exception, and Throw moves execution to a try frame of
 * the same run or lets the run fail. Other threads steer the loop through the atomic state and its
 * events, as Suspend and Resume do. Released values go back to small pools by type code, from
 * which new ones are drawn. The automatic space at the end looks a variable up in the stack, the
 * globals and the data in turn.
 */
#include "script/context.h"

#include <cstring>
#include <new>
#include <optional>
#include <typeinfo>

#include "base/ansi.h"
#include "base/ewide_string.h"
#include "base/raw_file.h"
#include "base/stream_buffer.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "script/array.h"
#include "script/environment.h"
#include "script/function.h"
#include "script/global.h"
#include "script/hash.h"
#include "script/image.h"
#include "script/integer.h"
#include "script/memory_limit.h"
#include "script/opcodes.h"
#include "script/plugin_native.h"
#include "script/real.h"
#include "script/reference.h"
#include "script/string.h"
#include "script/vormula_script.h"

namespace {

// The exact class a pool keeps for a type code; null: none is kept.
const char* PooledClassName(int32_t type_code) {
  switch (type_code) {
    case kVSTypeReference: return "EVSReference";
    case kVSTypeArray: return "EVSArray";
    case kVSTypeHash: return "EVSHash";
    case kVSTypeInteger: return "EVSInteger";
    case kVSTypeReal: return "EVSReal";
    case kVSTypeString: return "EVSString";
    case kVSTypeFunction: return "EVSFunction";
    default: return nullptr;
  }
}

// The C++ type of the class a pool keeps: a value of exactly that type is
// taken back at once, without comparing class names.
const std::type_info* PooledType(int32_t type_code) {
  // Has to cover the same type codes as PooledClassName: once a type is found here,
  // ReleaseObjectSlowly uses the name without testing it for null.
  switch (type_code) {
    case kVSTypeReference: return &typeid(EVSReference);
    case kVSTypeArray: return &typeid(EVSArray);
    case kVSTypeHash: return &typeid(EVSHash);
    case kVSTypeInteger: return &typeid(EVSInteger);
    case kVSTypeReal: return &typeid(EVSReal);
    case kVSTypeString: return &typeid(EVSString);
    case kVSTypeFunction: return &typeid(EVSFunction);
    default: return nullptr;
  }
}

// Decides the truth of values that are neither Integer nor String; while it is null,
// evsTestCondition answers -1 for them.
script::FileConditionTest g_file_condition_test = nullptr;

// A parked loop looks at the state this often even without a wake signal.
constexpr uint32_t kParkPollMilliseconds = 100;

uint32_t ToContextWait(platform::WaitStatus status) {
  switch (status) {
    case platform::WaitStatus::Signalled: return EVSContext::kWaitSignalled;
    case platform::WaitStatus::Timeout: return EVSContext::kWaitTimeout;
    default: return EVSContext::kWaitFailed;
  }
}

}  // namespace

// ---- construction -------------------------------------------------------------

EVSContext::EVSContext()
    : m_break_event(std::make_unique<platform::Event>(platform::EventReset::Manual, platform::EventState::Reset)),
      m_idle_event(std::make_unique<platform::Event>(platform::EventReset::Manual, platform::EventState::Reset)),
      m_wake_event(std::make_unique<platform::Event>(platform::EventReset::Automatic, platform::EventState::Reset)),
      m_mutex(std::make_unique<platform::Mutex>()),
      m_runs_ended_event(std::make_unique<platform::Event>(platform::EventReset::Manual, platform::EventState::Set)),
      m_automatic(*this) {}

EVSContext::~EVSContext() {
  // A run still in progress on another thread (parked by a suspension, for
  // one) is stopped, and its loop is waited for before anything goes.
  if (!m_runs_ended_event->IsSet() && m_run_thread.load() != platform::CurrentThreadId()) {
    // SetState also signals the wake event, so a parked loop leaves its wait and finds the context
    // stopped. The thread test above is needed because a run's own thread would wait here for
    // itself for ever.
    SetState(kStateStopped);
    platform::WaitForObject(*m_runs_ended_event, platform::kInfinite);
  }
  // Suspensions this thread still holds end with the context.
  while (m_suspension_count.load() > 0 && m_mutex->Release()) m_suspension_count.fetch_sub(1);
  delete m_result_value;
  m_result_value = nullptr;
  EVormulaScript::LockLibrary();
  // The links are only detached, not deleted. Clearing the parent pointer keeps a thread object
  // that outlives the context from reaching back into it.
  while (m_threads != nullptr) {
    EVSContextThreadLink* thread = m_threads;
    m_threads = thread->m_next_thread;
    thread->m_parent_context = nullptr;
    thread->m_next_thread = nullptr;
    thread->m_previous_thread = nullptr;
  }
  EVormulaScript::UnlockLibrary();
  m_arguments.DeleteAll();
  m_stack.ClearAll();
  for (Pool& pool : m_pools) {
    for (int32_t slot = 0; slot < kPoolSlots; ++slot) {
      // Each bit marks a slot that owns a value: bits of binary 101 mean that slots 0 and 2 are
      // deleted.
      if ((pool.bits >> slot) & 1) delete pool.values[slot];
      pool.values[slot] = nullptr;
    }
    pool.bits = 0;
  }
  script::FreeNativeInterface(m_native_interface);
  m_native_interface = nullptr;
  // Values still charged (a result kept elsewhere) keep the meter alive.
  if (m_memory_meter != nullptr) m_memory_meter->Release();
  m_memory_meter = nullptr;
}

// ---- calls and the run loop ---------------------------------------------------

const char* EVSContext::CallAddress(int32_t address, const EVSArgumentArray* arguments) {
  ++m_nested_calls;
  const bool nested = m_run_depth > 0;
  // Taken before anything is entered, so a failed nested run can be unwound to exactly the
  // caller's namespaces.
  const uint32_t floor = m_stack.GetNamespaceCount();
  m_instruction_pointer = address;
  MarkCallBoundary();
  // The list passed in must be a different array from the context's own, which is emptied here
  // before the copies are made.
  DeleteArguments();
  if (arguments != nullptr) {
    for (uint32_t i = 0; i < arguments->GetCount(); ++i) {
      EVSObject* argument = arguments->GetAt(i);
      if (argument == nullptr) continue;
      EVSObject* copy = nullptr;
      // A reference becomes a new reference to the same target, so the callee can write to the
      // caller's value. Other arguments are duplicated, and changes to them stay with the callee.
      if (argument->GetTypeCode() == kVSTypeReference) {
        auto* reference = new EVSReference;
        reference->SetReference(static_cast<EVSReference*>(argument)->GetTarget(), nullptr);
        copy = reference;
      } else {
        copy = argument->Duplicate();
      }
      // A negative result from Add means the array did not take the copy, which is then still
      // owned here.
      if (copy != nullptr && m_arguments.Add(copy) < 0) delete copy;
    }
  }
  const char* result = Run(kStateRunning);
  // Only a nested run is unwound. When an outermost run fails, its namespaces stay on the stack.
  if (result != nullptr && nested) UnwindNestedRun(floor);
  return result;
}

void EVSContext::UnwindNestedRun(uint32_t floor) {
  EWideString name;
  while (m_stack.GetNamespaceCount() > floor) {
    // An error ends the loop, since the count might otherwise stay above floor for ever.
    if (m_stack.PopNamespace(name, this) != nullptr) break;
  }
  // The namespace now on top is the caller's, which CallAddress marked as a call boundary. With
  // floor 3 and 5 namespaces, two are popped and the flag is taken off the one at index 2. A floor
  // of 0 means there was no caller to mark.
  if (floor != 0 && m_stack.GetNamespaceCount() == floor) {
    if (EVSStack::ENamespace* caller = TopNamespace()) caller->flags &= ~EVSStack::kCallBoundary;
  }
}

void EVSContext::ParkWhileSuspended() {
  // This signal is what Suspend waits for: it tells the other thread that no instruction is in
  // progress. It is taken back before the loop goes on.
  m_idle_event->Set();
  while (m_state.load() == kStateSuspended) platform::WaitForObject(*m_wake_event, kParkPollMilliseconds);
  m_idle_event->Reset();
}

// Returns null when the run ended normally and the error text when it failed. Nested runs share
// the state, the step limit and the stack with the run they serve; the depth counter tells them
// apart.
const char* EVSContext::Run(int32_t state) {
  const bool outermost = m_run_depth == 0;
  if (outermost) {
    m_run_thread = platform::CurrentThreadId();
    m_runs_ended_event->Reset();
  }
  ++m_run_depth;
  if (outermost) {
    m_memory_short = false;
    // A call given back by the integer runner in an earlier run has ended.
    m_integer_floor = -1;
  }
  const script::RunningContextScope running(this);
  const uint32_t outer_floor = m_run_floor;
  // An outermost run owns every try frame on the stack, also those of a
  // program restored from a context file; a nested one only its own.
  m_run_floor = outermost ? 0 : m_stack.GetNamespaceCount();
  m_idle_event->Reset();
  // The earlier state is kept and written back at the end, so a nested run gives the outer one its
  // running state again. Failures that must stop the context replace previous instead of setting
  // the state directly.
  int32_t previous = SetState(state);
  const char* result = nullptr;
  for (;;) {
    // A suspension requested at any moment parks the loop before the next
    // instruction; it never ends the run.
    CheckSuspension();
    const int32_t now = m_state.load();
    // A suspension can arrive between the check above and this load; going round again parks the
    // loop instead of ending the run.
    if (now == kStateSuspended) continue;
    if (now != kStateRunning) break;
    // A negative limit means none. A limit of 2 lets two instructions run and fails on the third
    // pass. The counter belongs to the context, so the instructions of nested runs use it up too.
    if (m_step_limit >= 0) {
      if (m_step_limit == 0) {
        result = base::AnsiLiteral(u8"実行できる命令数の上限に達しました。");
        if (outermost) previous = kStateStopped;
        break;
      }
      --m_step_limit;
    }
    result = Step();
    if (result != nullptr) {
      // An outermost run that fails leaves the context stopped; a nested one
      // gives the state back to the run it serves, which throws the text.
      if (outermost) previous = kStateStopped;
      break;
    }
  }
  if (m_memory_short) {
    // Whatever the instruction made of the failed growth, every run in
    // progress ends: the outer ones find the context stopped.
    result = script::OutOfMemoryText();
    previous = kStateStopped;
    // Inner runs leave the flag set, so that each enclosing run also sees it and ends with the
    // same text.
    if (outermost) m_memory_short = false;
  }
  m_run_floor = outer_floor;
  --m_run_depth;
  if (outermost) m_idle_event->Set();
  SetState(previous);
  // The last touch of the context by this run: the destructor may go on.
  if (outermost) m_runs_ended_event->Set();
  return result;
}

// Executes one instruction. Null means the run can go on, which includes an error that a script
// handler has taken over; the text of an unhandled error ends the run.
const char* EVSContext::Step() {
  if (m_state.load() != kStateRunning) return nullptr;
  if (m_image == nullptr) {
    SetState(kStateStopped);
    return base::AnsiLiteral(u8"実行イメージが設定されていません。");
  }
  // Read again for each instruction, so the code always belongs to the image attached at this
  // moment. A null code pointer gives length 0, and then no instruction pointer passes the range
  // test.
  m_code = m_image->GetCode();
  m_code_length = m_code != nullptr ? m_image->GetCodeLength() : 0;
  // The cast lets one comparison catch both ends: -1 becomes 4294967295, which is beyond the code
  // length.
  if (static_cast<uint32_t>(m_instruction_pointer) >= m_code_length) {
    SetState(kStateStopped);
    return base::AnsiLiteral(u8"命令ポインタが不正です。");
  }
  const uint8_t opcode = m_code[m_instruction_pointer];
  // Advanced before the dispatch, so an instruction starts with the pointer just behind its
  // opcode.
  ++m_instruction_pointer;
  const char* error = nullptr;
  switch (opcode) {
    case kVSOpNew: error = OpNew(); break;
    case kVSOpPop: error = OpPop(); break;
    case kVSOpLoad: error = OpLoad(); break;
    case kVSOpStore: error = OpStore(); break;
    case kVSOpEnter: error = OpEnter(); break;
    case kVSOpLeave: error = OpLeave(); break;
    case kVSOpJump: error = OpJump(); break;
    case kVSOpConditionalJump: error = OpConditionalJump(); break;
    case kVSOpCall: error = OpCall(); break;
    case kVSOpReturn: error = OpReturn(); break;
    case kVSOpElement: error = OpElement(); break;
    case kVSOpIndirectElement: error = OpIndirectElement(); break;
    case kVSOpBinary: error = OpBinary(); break;
    case kVSOpUnary: error = OpUnary(); break;
    case kVSOpCompare: error = OpCompare(); break;
    case kVSOpCallObject: error = OpCallObject(); break;
    // Returned directly, as are the missing image and the bad pointer above. None of them passes
    // through RaiseInstructionError, so a script's try frame cannot catch them.
    default: return base::AnsiLiteral(u8"不正な命令コードです。");
  }
  if (error == nullptr) return nullptr;
  return RaiseInstructionError(error);
}

const char* EVSContext::RaiseInstructionError(const char* error) {
  // Every instruction error becomes a script exception with the values
  // [0x80000000, text].
  DeleteArguments();
  const EWideString text(error);
  // Going through the unsigned constant keeps the value positive: the Integer holds 2147483648.
  EVSObject* code = NewInteger(static_cast<int64_t>(0x80000000u));
  EVSObject* message = NewString(text.GetText() != nullptr ? text.GetText() : u"");
  if (code == nullptr || m_arguments.Add(code) < 0) delete code;
  if (message == nullptr || m_arguments.Add(message) < 0) delete message;
  // Null means that Throw found a handler and has set the instruction pointer to it. Otherwise the
  // caller gets the instruction's own text, not the general one Throw returns for an unhandled
  // exception.
  if (Throw() == nullptr) return nullptr;
  return error;
}

// Expects the thrown values in the argument array and leaves them there for the handler. If no try
// frame is found, the stack and the arguments are unchanged.
const char* EVSContext::Throw() {
  const uint32_t count = m_stack.GetNamespaceCount();
  uint32_t frame = count;
  // Searches from the top down for the innermost try frame, but not below the run floor. With 5
  // namespaces, a floor of 2 and try frames at 1 and 3, the one at 3 is taken; the one at 1
  // belongs to an outer run and is never looked at.
  for (uint32_t i = count; i > m_run_floor; --i) {
    const EVSStack::ENamespace* space = m_stack.GetNamespace(i - 1);
    if (space != nullptr && (space->flags & EVSStack::kTryFrame) != 0) {
      frame = i - 1;
      break;
    }
  }
  if (frame == count) return base::AnsiLiteral(u8"処理されない例外が投げられました。");
  // A thrown value may be a reference to a local of a frame being left, or
  // of the try block, whose values are cleared below: the handler gets a
  // copy of such a value instead.
  const EVSStack::ENamespace* try_space = m_stack.GetNamespace(frame);
  // Slots from this base upwards are cleared further down. Values below it survive, so references
  // to them can be passed on unchanged.
  const uint32_t base = try_space != nullptr && try_space->base > 0 ? static_cast<uint32_t>(try_space->base) : 0;
  for (uint32_t i = 0; i < m_arguments.GetCount(); ++i) {
    EVSObject* value = m_arguments.GetAt(i);
    if (value == nullptr || value->GetTypeCode() != kVSTypeReference) continue;
    EVSObject* target = static_cast<EVSReference*>(value)->GetTarget();
    bool on_stack = false;
    for (uint32_t slot = base; slot < m_stack.GetLength() && !on_stack; ++slot) on_stack = m_stack.GetAt(slot) == target;
    if (target == nullptr || !on_stack) continue;
    if (EVSObject* copy = target->Duplicate()) {
      // The reference is taken out of the array before it is released, so the array never points
      // to a value that has gone back to its pool. If the duplicate could not be made, the
      // reference stays.
      m_arguments.TakeAt(i);
      ReleaseObject(value);
      m_arguments.SetAt(i, copy);
    }
  }
  EWideString name;
  // Stops with the try frame's own namespace on top; that one is kept and only its values are
  // cleared.
  while (m_stack.GetNamespaceCount() > frame + 1) {
    if (const char* error = m_stack.PopNamespace(name, this)) return error;
  }
  m_stack.ClearNamespaceValues(this);
  EVSStack::ENamespace* space = m_stack.GetNamespace(frame);
  // The call made from inside the try block is abandoned with it.
  space->flags &= ~(EVSStack::kTryFrame | EVSStack::kCallBoundary);
  // With the flag gone the namespace is an ordinary one, so an exception thrown by the handler
  // itself goes to the next try frame further out.
  m_instruction_pointer = space->tryHandler;
  space->tryHandler = 0;
  return nullptr;
}

int32_t EVSContext::SetState(int32_t state) {
  const int32_t previous = m_state.exchange(state);
  // Signalled after the exchange, so a thread woken by it finds the new state.
  m_wake_event->Set();
  return previous;
}

// ---- memory limit ---------------------------------------------------------------

void EVSContext::SetMemoryLimit(int64_t bytes) {
  if (bytes < 0) {
    // Values charged so far give their bytes back to the old meter.
    if (m_memory_meter != nullptr) m_memory_meter->Release();
    m_memory_meter = nullptr;
    return;
  }
  if (m_memory_meter == nullptr) {
    m_memory_meter = new (std::nothrow) script::MemoryMeter(bytes);
  } else {
    // The meter is changed in place, so contexts that share it through ShareMemoryLimit get the
    // new limit as well. A negative limit, by contrast, only drops this context's own share.
    m_memory_meter->SetLimit(bytes);
  }
}

void EVSContext::ShareMemoryLimit(const EVSContext& other) {
  // The new reference is added before the old one is released: if both contexts already share one
  // meter, releasing first could destroy it. If the other context has no meter, this one ends up
  // without a limit.
  if (other.m_memory_meter != nullptr) other.m_memory_meter->AddReference();
  if (m_memory_meter != nullptr) m_memory_meter->Release();
  m_memory_meter = other.m_memory_meter;
}

// -1 stands for no limit, matching the negative values that SetMemoryLimit accepts for it.
int64_t EVSContext::GetMemoryLimit() const { return m_memory_meter != nullptr ? m_memory_meter->GetLimit() : -1; }

int64_t EVSContext::GetMemoryInUse() const { return m_memory_meter != nullptr ? m_memory_meter->GetHeld() : 0; }

void EVSContext::NoteMemoryShortage() {
  // Only noted here. The instruction in progress finishes first, and Run reports the shortage once
  // its loop has ended.
  m_memory_short = true;
  SetState(kStateStopped);
}

// ---- suspension -----------------------------------------------------------------

uint32_t EVSContext::AcquireMutex(uint32_t milliseconds) {
  const platform::WaitResult result = platform::WaitForObject(*m_mutex, milliseconds);
  return ToContextWait(result.status);
}

// On success the calling thread keeps the mutex, so the matching Resume has to come from the same
// thread. The timeout applies to the mutex and to the idle wait separately: 100 may block for
// about 200 milliseconds.
uint32_t EVSContext::Suspend(uint32_t milliseconds) {
  if (m_state.load() == kStateStopped) return kSuspendNotRunning;
  if (AcquireMutex(milliseconds) != kWaitSignalled) return kWaitTimeout;
  // The run may have ended meanwhile: a stopped context stays stopped.
  int32_t previous = m_state.load();
  // A failed exchange loads the current state into previous, and the stopped test is repeated on
  // it. In this way a run that ends in between is never turned into a suspended one.
  do {
    if (previous == kStateStopped) {
      (void)m_mutex->Release();
      return kSuspendNotRunning;
    }
  } while (!m_state.compare_exchange_weak(previous, kStateSuspended));
  m_wake_event->Set();
  // The state alone does not prove that the loop has halted; it may still be inside an
  // instruction. Only the idle event shows that it is parked.
  if (WaitIdle(milliseconds) == kWaitSignalled) {
    m_suspension_count.fetch_add(1);
    return kWaitSignalled;
  }
  // The loop did not park in time, so the replaced state goes back. If the context was already
  // suspended, that is the suspended state, and the earlier suspension still stands.
  SetState(previous);
  (void)m_mutex->Release();
  return kWaitTimeout;
}

uint32_t EVSContext::Resume() {
  if (!m_mutex->Release()) return kWaitSignalled;  // this thread holds no suspension
  // fetch_sub returns the count before the subtraction, so 1 means the last suspension. Going from
  // 2 to 1 leaves the loop parked.
  if (m_suspension_count.fetch_sub(1) == 1) {
    // Only a suspension still standing is lifted: a context stopped while
    // suspended stays stopped.
    int32_t expected = kStateSuspended;
    if (m_state.compare_exchange_strong(expected, kStateRunning)) m_wake_event->Set();
  }
  return kWaitSignalled;
}

// The idle event is set while the loop is parked and once an outermost run has ended. Run resets
// it on entry.
uint32_t EVSContext::WaitIdle(uint32_t milliseconds) {
  return ToContextWait(platform::WaitForObject(*m_idle_event, milliseconds).status);
}

// Takes the same mutex as Suspend, so while one thread holds the lock, another thread's Suspend
// waits for it or times out.
uint32_t EVSContext::Lock(uint32_t milliseconds) { return AcquireMutex(milliseconds); }

uint32_t EVSContext::Unlock() {
  (void)m_mutex->Release();
  return kWaitSignalled;
}

uint32_t EVSContext::WaitStateChange(uint32_t milliseconds) {
  // The wake event resets itself when a wait succeeds, so a caller here may take a signal meant
  // for the parked loop. The loop's timed wait makes up for that.
  return ToContextWait(platform::WaitForObject(*m_wake_event, milliseconds).status);
}

// ---- waits and the break event -----------------------------------------------------

uint32_t EVSContext::Wait(platform::WaitableObject* handle, uint32_t milliseconds, uint32_t flags) {
  platform::WaitableObject* objects[2] = {};
  uint32_t count = 0;
  if (handle != nullptr) objects[count++] = handle;
  // The break event takes part only if the caller asks for it and it has been marked as created.
  const bool with_break = (flags & kWaitWithBreak) != 0 && m_break_created.load();
  if (with_break) objects[count++] = m_break_event.get();
  // With nothing to wait for, the call is a plain sleep, which always ends as a timeout.
  if (count == 0) {
    platform::Sleep(milliseconds);
    return kWaitTimeout;
  }
  const platform::WaitResult result =
      platform::WaitForObjects(std::span(objects, count), platform::WaitMode::Any, milliseconds);
  switch (result.status) {
    case platform::WaitStatus::Signalled:
      // Compared by object, not by position: without a handle the break event sits at index 0,
      // with one at index 1.
      return objects[result.index] == m_break_event.get() ? kWaitBreak : kWaitSignalled;
    case platform::WaitStatus::Timeout: return kWaitTimeout;
    default: return kWaitFailed;
  }
}

const char* EVSContext::SetBreak() {
  // Without a created break event the request is dropped and still reported as success.
  if (m_break_created.load()) m_break_event->Set();
  return nullptr;
}

const char* EVSContext::ResetBreak() {
  m_break_event->Reset();
  return nullptr;
}

// ---- files ----------------------------------------------------------------------------

TNLFileObject* EVSContext::OpenFile(const char16_t* name, uint32_t flags) {
  if (name == nullptr) return nullptr;
  const EString narrow(name);
  // An attached environment decides alone: if it finds no file, the raw file system is not tried.
  if (m_environment != nullptr) return m_environment->OpenFile(narrow.GetText(), flags);
  auto* file = new ERawFile;
  // Open returns 0 on success. On success the new file object is handed out and not kept here.
  if (file->Open(narrow.GetText(), flags) != 0) {
    delete file;
    return nullptr;
  }
  return file;
}

// ---- the thread list --------------------------------------------------------------

void EVSContext::LinkObject(EVSContextThreadLink* thread) {
  if (thread == nullptr) return;
  EVormulaScript::LockLibrary();
  // A link belongs to one list at a time, so it leaves the old one first, even if that is this
  // context's. UnlinkObject takes the library lock again on this thread, so the lock must allow
  // nesting.
  if (EVSContext* previous = thread->m_parent_context) previous->UnlinkObject(thread);
  thread->m_parent_context = this;
  thread->m_previous_thread = nullptr;
  thread->m_next_thread = m_threads;
  if (m_threads != nullptr) m_threads->m_previous_thread = thread;
  m_threads = thread;
  EVormulaScript::UnlockLibrary();
}

void EVSContext::UnlinkObject(EVSContextThreadLink* thread) {
  if (thread == nullptr) return;
  EVormulaScript::LockLibrary();
  // Tested under the lock, since another context may have taken the link over. A link that is not
  // ours is left alone.
  if (thread->m_parent_context == this) {
    // A link without a predecessor is the head of the list, so the head pointer moves on instead.
    if (thread->m_previous_thread != nullptr) {
      thread->m_previous_thread->m_next_thread = thread->m_next_thread;
    } else {
      m_threads = thread->m_next_thread;
    }
    if (thread->m_next_thread != nullptr) thread->m_next_thread->m_previous_thread = thread->m_previous_thread;
    thread->m_parent_context = nullptr;
    thread->m_next_thread = nullptr;
    thread->m_previous_thread = nullptr;
  }
  EVormulaScript::UnlockLibrary();
}

void EVSContext::SuspendAllThreads() {
  // The lock is held for the whole walk, so no link can be added or removed while the list is
  // being followed.
  EVormulaScript::LockLibrary();
  for (EVSContextThreadLink* thread = m_threads; thread != nullptr; thread = thread->m_next_thread) {
    if (thread->IsThreadAlive()) thread->SuspendThread();
  }
  EVormulaScript::UnlockLibrary();
}

void EVSContext::ResumeAllThreads() {
  EVormulaScript::LockLibrary();
  for (EVSContextThreadLink* thread = m_threads; thread != nullptr; thread = thread->m_next_thread) {
    if (thread->IsThreadAlive()) thread->ResumeThread();
  }
  EVormulaScript::UnlockLibrary();
}

// ---- helpers of the instructions ------------------------------------------------------

void EVSContext::SetResultValue(EVSObject* value) {
  EVSObject* old = m_result_value;
  m_result_value = value;
  // Setting the value that is already held must not release it, or the context would keep a
  // pointer to a released value.
  if (old != value) ReleaseObject(old);
}

void EVSContext::DeleteEveryArgument() {
  // The last first; the array keeps its room for the next call's arguments.
  while (m_arguments.GetCount() != 0) {
    // Taken out and its slot removed before the delete, so the array no longer lists the argument
    // while its destructor runs.
    EVSObject* argument = m_arguments.TakeAt(m_arguments.GetCount() - 1);
    m_arguments.RemoveAt(m_arguments.GetCount() - 1);
    delete argument;
  }
}

const char* EVSContext::SetErrorText(const EString& text) {
  // text may be the buffer itself, or point into it.
  const EString copy(text);
  m_error_text = copy;
  // An empty text comes back as "" and not as null, because callers read null as success. The
  // pointer is valid until the next error text is set.
  return m_error_text.GetText() != nullptr ? m_error_text.GetText() : "";
}

EVSObject* EVSContext::GetThisObject() {
  // The frame's namespaces searched directly, from the top down to the
  // one above the innermost call boundary below the top (the frame
  // FrameBottom gives), in one pass: most functions have no "this", and a
  // miss must cost no error text.
  for (uint32_t i = m_stack.GetNamespaceCount(); i > 0; --i) {
    const EVSStack::ENamespace* space = m_stack.GetNamespace(i - 1);
    if (space == nullptr) return nullptr;
    const int32_t position = space->FindThis();
    // FindThis gives a position relative to the namespace: position 0 in a namespace with base 12
    // is stack slot 12.
    if (position >= 0) return EVSObject::GetReferredObject(m_stack.GetElementAt(position + space->base));
    // i counts from one, so i - 2 is the namespace below the one just searched. With 5 namespaces
    // and the boundary flag at index 2, indexes 4 and 3 are searched and the caller's is not.
    if (i >= 2) {
      const EVSStack::ENamespace* below = m_stack.GetNamespace(i - 2);
      if (below != nullptr && (below->flags & EVSStack::kCallBoundary) != 0) return nullptr;
    }
  }
  return nullptr;
}

void EVSContext::LeaveToCallBoundary() {
  // The flagged namespace is the caller's own. It stays on the stack and only loses the flag,
  // while everything the callee opened above it is popped.
  while (EVSStack::ENamespace* space = TopNamespace()) {
    if ((space->flags & EVSStack::kCallBoundary) != 0) {
      space->flags &= ~EVSStack::kCallBoundary;
      return;
    }
    if (m_stack.PopNamespace(this) != nullptr) return;
  }
}

int32_t EVSContext::IsFrameValue(const EVSObject* value) {
  if (value == nullptr) return 0;
  // The current function's values begin at the base of its frame's lowest
  // namespace: the one its entry made, below any try frame or named block.
  uint32_t base = 0;
  if (m_stack.GetNamespaceCount() != 0) {
    const EVSStack::ENamespace* bottom = m_stack.GetNamespace(m_stack.FrameBottom());
    if (bottom != nullptr && bottom->base > 0) base = static_cast<uint32_t>(bottom->base);
  }
  for (uint32_t slot = base; slot < m_stack.GetLength(); ++slot) {
    // Compares addresses, so only the very object in a slot counts, not an equal value.
    if (m_stack.GetAt(slot) == value) return 1;
  }
  return 0;
}

void EVSContext::SetAllElementOwners() {
  if (EVSGlobal* globals = GetImageGlobals()) globals->SetElementOwner();
  if (EVSGlobal* data = GetImageData()) data->SetElementOwner();
  m_stack.SetElementOwner();
  for (uint32_t i = 0; i < m_arguments.GetCount(); ++i) {
    if (EVSObject* argument = m_arguments.GetAt(i)) argument->SetElementOwner();
  }
}

void EVSContext::DumpState(EStreamBuffer& stream) {
  SetAllElementOwners();
  script::WriteNarrow(stream, "\n[stack]\n");
  m_stack.DumpObject(stream, 0, this);
  // The stack can be dumped without an image; the two sections below cannot.
  if (m_image == nullptr) return;
  if (EVSGlobal* globals = GetImageGlobals()) {
    script::WriteNarrow(stream, "\n[global]\n");
    globals->DumpObject(stream, 0, this);
  }
  if (EVSGlobal* data = GetImageData()) {
    script::WriteNarrow(stream, "\n[data]\n");
    data->DumpObject(stream, 0, this);
  }
}

// Answers 1 for true, 0 for false and -1 when the value has no truth value. A String counts by its
// length alone, so "0" is true and only an empty one is false.
int32_t evsTestCondition(EVSObject* value) {
  EVSObject* target = EVSObject::GetReferredObject(value);
  if (target == nullptr) return -1;
  switch (target->GetTypeCode()) {
    case kVSTypeInteger: return static_cast<EVSInteger*>(target)->GetValue() != 0 ? 1 : 0;
    case kVSTypeString: return static_cast<EVSString*>(target)->GetStream().GetLength() != 0 ? 1 : 0;
    default: break;
  }
  return g_file_condition_test != nullptr ? g_file_condition_test(target) : -1;
}

void script::SetFileConditionTest(FileConditionTest test) { g_file_condition_test = test; }

// ---- argument accessors -----------------------------------------------------

const char* EVSContext::VerifyArgumentCount(const EVSArgumentArray& arguments, int32_t minimum,
                                            int32_t maximum) const {
  const auto count = static_cast<int64_t>(arguments.GetCount());
  // A maximum of 0 stands for "exactly the minimum": 2 and 0 accept only two arguments, while 1
  // and 3 accept one to three.
  if (count < minimum || count > (maximum == 0 ? minimum : maximum)) {
    return base::AnsiLiteral(u8"関数の引数の数が一致しません。");
  }
  return nullptr;
}

// Follows a reference to the value behind it. The accessors below read null as an argument not
// given and use their default, so a reference to nothing counts as missing too.
EVSObject* EVSContext::ArgumentValue(const EVSArgumentArray& arguments, int32_t index) {
  if (index < 0) return nullptr;
  return EVSObject::GetReferredObject(arguments.GetAt(static_cast<uint32_t>(index)));
}

const char* EVSContext::GetIntegerArgument(int32_t& value, const EVSArgumentArray& arguments, int32_t index,
                                           int32_t default_value) const {
  int64_t wide = 0;
  const char* error = GetInteger64Argument(wide, arguments, index, default_value);
  // Keeps the low 32 bits without a range check: 4294967301 becomes 5. On an error value is left
  // as it was.
  if (error == nullptr) value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
  return error;
}

const char* EVSContext::GetInteger64Argument(int64_t& value, const EVSArgumentArray& arguments, int32_t index,
                                             int64_t default_value) const {
  EVSObject* argument = ArgumentValue(arguments, index);
  if (argument == nullptr) {
    value = default_value;
    return nullptr;
  }
  switch (argument->GetTypeCode()) {
    case kVSTypeInteger: value = static_cast<EVSInteger*>(argument)->GetValue(); return nullptr;
    case kVSTypeReal: value = script::RealToInteger(static_cast<EVSReal*>(argument)->GetValue()); return nullptr;
    default: break;
  }
  // The object is neither type itself, but may present itself as an Integer. The type code is
  // tested again because the cast depends on it.
  EVSObject* typed = argument->IsTypeOf(u"Integer");
  if (typed != nullptr && typed->GetTypeCode() == kVSTypeInteger) {
    value = static_cast<EVSInteger*>(typed)->GetValue();
    return nullptr;
  }
  return base::AnsiLiteral(u8"整数型引数に不正な型のオブジェクトが渡されました。");
}

const char* EVSContext::GetRealArgument(double& value, const EVSArgumentArray& arguments, int32_t index,
                                        double default_value) const {
  EVSObject* argument = ArgumentValue(arguments, index);
  if (argument == nullptr) {
    value = default_value;
    return nullptr;
  }
  switch (argument->GetTypeCode()) {
    case kVSTypeReal: value = static_cast<EVSReal*>(argument)->GetValue(); return nullptr;
    // A double holds integers exactly up to 2 to the 53rd; 9007199254740993 arrives as
    // 9007199254740992.
    case kVSTypeInteger: value = static_cast<double>(static_cast<EVSInteger*>(argument)->GetValue()); return nullptr;
    default: break;
  }
  EVSObject* typed = argument->IsTypeOf(u"Real");
  if (typed != nullptr && typed->GetTypeCode() == kVSTypeReal) {
    value = static_cast<EVSReal*>(typed)->GetValue();
    return nullptr;
  }
  return base::AnsiLiteral(u8"実数型引数に不正な型のオブジェクトが渡されました。");
}

const char* EVSContext::GetStringArgument(EWideString& value, const EVSArgumentArray& arguments, int32_t index,
                                          const char16_t* default_value) const {
  EVSObject* argument = ArgumentValue(arguments, index);
  if (argument == nullptr) {
    value = default_value != nullptr ? default_value : u"";
    return nullptr;
  }
  EVSObject* text = argument->GetTypeCode() == kVSTypeString ? argument : argument->IsTypeOf(u"String");
  if (text == nullptr || text->GetTypeCode() != kVSTypeString) {
    return base::AnsiLiteral(u8"文字列型引数に不正な型のオブジェクトが渡されました。");
  }
  const EStreamWideString& stream = static_cast<EVSString*>(text)->GetStream();
  // The caller may pass the String's own text as the destination, in which case there is nothing
  // to copy.
  if (&value != static_cast<const EWideString*>(&stream)) value = stream;
  return nullptr;
}

EVSObject* EVSContext::GetObjectArgument(const EVSArgumentArray& arguments, int32_t index,
                                         const char16_t* name) const {
  EVSObject* argument = ArgumentValue(arguments, index);
  // Null covers both a missing argument and one of another type; the caller cannot tell them apart
  // and gets no error text.
  return argument != nullptr ? argument->IsTypeOf(name) : nullptr;
}

// ---- value stack -------------------------------------------------------------


EVSObject* EVSContext::PopStack() { return m_stack.Pop(); }

// ---- pools ------------------------------------------------------------------

EVSObject* EVSContext::CreatePoolValue(int32_t type_code) {
  // Each class here has to be the one PooledType names for the same code, or its values would not
  // be recognised when they are released.
  switch (type_code) {
    case kVSTypeReference: return new EVSReference;
    case kVSTypeArray: return new EVSArray;
    case kVSTypeHash: return new EVSHash;
    case kVSTypeInteger: return new EVSInteger(0, EVSInteger::kAllOnes);
    case kVSTypeReal: return new EVSReal(0.0);
    case kVSTypeString: return new EVSString;
    case kVSTypeFunction: return new EVSFunction;
    default: return nullptr;
  }
}

// Takes over the value: afterwards it is either deleted or lies emptied in a pool, so the caller
// must not use it again.
void EVSContext::ReleaseObjectSlowly(EVSObject* value) {
  if (value == nullptr) return;
  const int32_t type_code = value->GetTypeCode();
  // Only a value of exactly the pool's class comes back out as that class.
  const std::type_info* type = PooledType(type_code);
  // This test also guards the array access below, because only type codes with a pool get past it.
  if (type == nullptr) {
    delete value;
    return;
  }
  // The class name is compared only if the type information differs. A derived class that shares
  // the type code fails both tests and is deleted.
  if (typeid(*value) != *type) {
    const char* pooled = PooledClassName(type_code);
    const char* name = value->GetClassName();
    if (name != pooled && !tnlIsClassName(name, pooled)) {
      delete value;
      return;
    }
  }
  Pool& pool = m_pools[type_code];
  // Tested before the value is emptied, so no work is spent on one that the pool cannot take.
  if (pool.bits == kFullPool) {
    delete value;
    return;
  }
  // A reference is unlinked both ways under one hold of the link lock.
  std::optional<EVSObjectLinkLock> link_lock;
  // The lock has to be held before ClearLinks and up to UnbindLocked, which relies on its caller
  // for it. The other types do not take it here.
  if (type_code == kVSTypeReference) link_lock.emplace();
  ClearLinks(value);
  switch (type_code) {
    case kVSTypeReference: {
      auto* reference = static_cast<EVSReference*>(value);
      reference->UnbindLocked(this);
      reference->SetByReference(false);
      link_lock.reset();
      break;
    }
    // Containers let go of their elements now; otherwise a pooled one would keep them alive until
    // it is used again.
    case kVSTypeArray: static_cast<EVSArray*>(value)->DeleteAllElements(); break;
    case kVSTypeHash: {
      auto* hash = static_cast<EVSHash*>(value);
      hash->RemoveAll();
      hash->SetDefaultElement(nullptr);
      break;
    }
    case kVSTypeInteger: static_cast<EVSInteger*>(value)->SetValue(0); break;
    case kVSTypeReal: static_cast<EVSReal*>(value)->SetValue(0.0); break;
    case kVSTypeString: static_cast<EVSString*>(value)->GetStream().ClearForReuse(kPooledTextUnits); break;
    case kVSTypeFunction: static_cast<EVSFunction*>(value)->SetAddress(-1); break;
    default: break;
  }
  PutPooled(pool, value);
}

void EVSContext::ReleaseReference(EVSObject* value) {
  // The value must not be null, since typeid on a null object throws. A class derived from
  // EVSReference takes the general way.
  if (typeid(*value) != typeid(EVSReference)) {
    ReleaseObjectSlowly(value);
    return;
  }
  auto* reference = static_cast<EVSReference*>(value);
  {
    // Unlinked both ways under one hold of the link lock.
    const EVSObjectLinkLock link_lock;
    ClearLinks(reference);
    reference->UnbindLocked(this);
  }
  reference->SetByReference(false);
  PutPooled(m_pools[kVSTypeReference], reference);
}

uint32_t EVSContext::GetPoolBits(int32_t type_code) const {
  return (type_code >= 0 && type_code < kPoolCount) ? m_pools[type_code].bits : 0;
}

EVSInteger* EVSContext::NewIntegerSlowly(int64_t value) {
  auto* integer = static_cast<EVSInteger*>(AllocateObject(kVSTypeInteger));
  if (integer != nullptr) {
    // Releasing an Integer resets its value but not its mask, so a reused one gets the full mask
    // here.
    integer->SetMask(EVSInteger::kAllOnes);
    integer->SetValue(value);
  }
  return integer;
}

EVSReal* EVSContext::NewRealSlowly(double value) {
  auto* real = static_cast<EVSReal*>(AllocateObject(kVSTypeReal));
  if (real != nullptr) real->SetValue(value);
  return real;
}

EVSString* EVSContext::NewStringSlowly(const char16_t* text, int32_t length) {
  auto* string = static_cast<EVSString*>(AllocateObject(kVSTypeString));
  if (string == nullptr) return nullptr;
  EVSSourceStream& stream = string->GetStream();
  // A negative length means that the text ends at its terminator; a null text counts as empty
  // whatever the length says.
  const uint64_t units = text == nullptr ? 0 : length < 0 ? base::TextLength(text) : static_cast<uint64_t>(length);
  // A text above the capacity limit is not cut short: like an empty one, it gives a String without
  // text. The assignment also drops what a reused String may still hold.
  if (units == 0 || units > base::kStringCapacityLimit) {
    stream = static_cast<const char16_t*>(nullptr);
    return string;
  }
  // Written into the buffer a pooled string already has when it is large
  // enough: temporaries cost no allocation.
  char16_t* buffer = stream.PrepareBuffer(static_cast<int32_t>(units));
  if (buffer == nullptr) {
    ReleaseObject(string);
    return nullptr;
  }
  // The size is in bytes, so 5 units copy 10.
  std::memcpy(buffer, text, units * sizeof(char16_t));
  stream.CommitBuffer(static_cast<int32_t>(units));
  // Reading starts at the first unit again, wherever the stream stood before.
  stream.SetPosition(0);
  return string;
}

EVSReference* EVSContext::NewReference(EVSObject* target) {
  auto* reference = static_cast<EVSReference*>(AllocateObject(kVSTypeReference));
  if (reference != nullptr) reference->SetReference(target, this);
  return reference;
}

// ---- storage classes --------------------------------------------------------

EVSObject* EVSContext::GetStorageRoot(int32_t kind) const {
  switch (kind) {
    // A root set through SetStorageRoot takes precedence over the context's own container. Without
    // an override the globals and data come from the image.
    case EVSReference::kStorageStack:
      return m_stack_root != nullptr ? m_stack_root : const_cast<EVSStack*>(&m_stack);
    case EVSReference::kStorageGlobal: return m_global_root != nullptr ? m_global_root : GetImageGlobals();
    case EVSReference::kStorageData: return m_data_root != nullptr ? m_data_root : GetImageData();
    default: return nullptr;
  }
}

// Setting null brings the context's own container back. The root is only borrowed: neither this
// method nor the destructor deletes it.
void EVSContext::SetStorageRoot(int32_t kind, EVSObject* root) {
  switch (kind) {
    case EVSReference::kStorageStack: m_stack_root = root; break;
    case EVSReference::kStorageGlobal: m_global_root = root; break;
    case EVSReference::kStorageData: m_data_root = root; break;
    default: break;
  }
}

void script::ReleaseValue(EVSContext* context, EVSObject* value) {
  if (context != nullptr) {
    context->ReleaseObject(value);
  } else {
    // Without a context there is no pool to return the value to.
    delete value;
  }
}

// ---- the automatic storage class ------------------------------------------------------

namespace {

// Element indexes of the automatic space: the container in the top bits,
// the index within it below.
constexpr uint32_t kAutomaticIndexBits = 29;
// With 29 index bits, slot 5 of the data container (tag 2) is 2 * 536870912 + 5 = 1073741829. Tags
// up to 3 leave the sign bit clear, so a valid index is never negative.
constexpr uint32_t kAutomaticIndexMask = (1u << kAutomaticIndexBits) - 1;
// The values serve as the tag, as the position in the containers array and as the search order, so
// all three change together.
enum AutomaticContainer : uint32_t { kAutomaticStack = 0, kAutomaticGlobals = 1, kAutomaticData = 2 };

}  // namespace

// The space only finds variables and is no value itself, so this and the three operators below
// refuse with an error text.
const char* EVSAutomaticSpace::Move(EVSContext*, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない代入操作です。");
}
const char* EVSAutomaticSpace::UnaryOperate(EVSContext*, int32_t) {
  return base::AnsiLiteral(u8"定義されていない単項演算子です。");
}
const char* EVSAutomaticSpace::Operate(EVSContext*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない演算操作です。");
}
const char* EVSAutomaticSpace::Compare(EVSContext*, int32_t*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない比較操作です。");
}

const char* EVSAutomaticSpace::GetElementReference(int32_t* index, EVSObject* key) {
  EVSObject* containers[3] = {&m_context.GetStack(), m_context.GetImageGlobals(), m_context.GetImageData()};
  const char* first_error = nullptr;
  for (uint32_t tag = kAutomaticStack; tag <= kAutomaticData; ++tag) {
    // Without globals or data the container is skipped and its tag stays unused, so the other tags
    // keep their meaning.
    if (containers[tag] == nullptr) continue;
    int32_t slot = 0;
    const char* error = containers[tag]->GetElementReference(&slot, key);
    // A slot above the mask would spill into the tag bits and point to another container.
    if (error == nullptr && (slot < 0 || static_cast<uint32_t>(slot) > kAutomaticIndexMask)) {
      error = base::AnsiLiteral(u8"変数が見つかりません。");
    }
    // A slot that holds no value counts as not found, and the search goes on to the next
    // container. A local variable therefore hides a global of the same name.
    if (error == nullptr && containers[tag]->GetElementAt(slot) != nullptr) {
      *index = static_cast<int32_t>(tag << kAutomaticIndexBits | static_cast<uint32_t>(slot));
      return nullptr;
    }
    // The stack is searched first and is always there, so when every container misses, its error
    // is the one reported.
    if (first_error == nullptr) first_error = error != nullptr ? error : base::AnsiLiteral(u8"変数が見つかりません。");
  }
  return first_error != nullptr ? first_error : base::AnsiLiteral(u8"変数が見つかりません。");
}

// Undoes the packing: 1073741829 gives tag 2 and slot 5. A negative index has a tag of 4 or more
// and ends in the default case as null.
EVSObject* EVSAutomaticSpace::GetElementAt(int32_t index) {
  const auto bits = static_cast<uint32_t>(index);
  const auto slot = static_cast<int32_t>(bits & kAutomaticIndexMask);
  switch (bits >> kAutomaticIndexBits) {
    case kAutomaticStack: return m_context.GetStack().GetElementAt(slot);
    case kAutomaticGlobals: {
      // Fetched anew on each access, so an index found earlier gives null if the globals are no
      // longer there.
      EVSGlobal* globals = m_context.GetImageGlobals();
      return globals != nullptr ? globals->GetElementAt(slot) : nullptr;
    }
    case kAutomaticData: {
      EVSGlobal* data = m_context.GetImageData();
      return data != nullptr ? data->GetElementAt(slot) : nullptr;
    }
    default: return nullptr;
  }
}
