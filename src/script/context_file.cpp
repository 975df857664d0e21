// The context file: a record file (identifier 0xFFFFFFFF, description
// "Vormula Script Context") holding, in this order,
//
//   "context "  int32 instruction pointer, int32 run state, int64 script clock
//   "global  "  the run-time globals' own content
//   "stack   "  the value stack's own content
//   "argument"  the argument array as an array's content
//
// then whatever a derived context's save hook appends. The image's code and
// data objects are not saved: a file loads only into a context attached to
// the image it was saved from.

#include <functional>
#include <utility>
#include <vector>

#include "base/ansi.h"
#include "base/byte_order.h"
#include "base/tcx_file.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "script/context.h"
#include "script/global.h"
#include "script/thread.h"
#include "script/value_record.h"
#include "script/vormula_script.h"

namespace {

constexpr const char* kContextDescription = "Vormula Script Context";
constexpr uint32_t kContextRecordSize = 16;

// Record identifiers: eight bytes each, blank-padded.
constexpr const char kContextRecord[] = "context ";
constexpr const char kGlobalRecord[] = "global  ";
constexpr const char kStackRecord[] = "stack   ";
constexpr const char kArgumentRecord[] = "argument";

enum class ThreadHook : int32_t { BeforeSave, AfterSave, BeforeLoad, AfterLoad };

// Runs the after-hook on every way out once the before-hook has run.
class ThreadHookScope {
 public:
  ThreadHookScope(std::function<void(ThreadHook)> call, ThreadHook before, ThreadHook after)
      : m_call(std::move(call)), m_after(after) {
    m_call(before);
  }
  ~ThreadHookScope() { m_call(m_after); }
  ThreadHookScope(const ThreadHookScope&) = delete;
  ThreadHookScope& operator=(const ThreadHookScope&) = delete;

 private:
  std::function<void(ThreadHook)> m_call;
  ThreadHook m_after;
};

void CallThreadHook(EVSThread& thread, EVSContext& context, ThreadHook hook) {
  switch (hook) {
    case ThreadHook::BeforeSave: thread.OnBeforeSaveContext(&context); break;
    case ThreadHook::AfterSave: thread.OnAfterSaveContext(&context); break;
    case ThreadHook::BeforeLoad: thread.OnBeforeLoadContext(&context); break;
    case ThreadHook::AfterLoad: thread.OnAfterLoadContext(&context); break;
  }
}

// A saved instruction pointer or handler address must lie in the code.
bool InCode(int64_t address, const EVSContext& context) {
  return address >= 0 && address <= static_cast<int64_t>(context.GetCodeLength());
}

}  // namespace

const char* EVSContext::SaveContext(TNLFileObject& file) {
  TCX_FILE_HEADER header;
  TCXFile::SetFileHeader(&header, TCX_FILE_ID_UNDEFINED, kContextDescription);
  TCXFile records;
  if (records.Open(&file, &header) != 0) return base::AnsiLiteral(u8"ファイルヘッダを書き込めませんでした。");
  const char* result = nullptr;
  {
    const ThreadHookScope hooks([this](ThreadHook hook) { CallThreadHooks(static_cast<int32_t>(hook)); }, ThreadHook::BeforeSave,
                                ThreadHook::AfterSave);
    result = [&]() -> const char* {
      SetAllElementOwners();
      if (records.DescendRecord(kContextRecord) != 0) return base::AnsiLiteral(u8"コンテキストの書き出しに失敗しました。");
      uint8_t bytes[kContextRecordSize];
      base::StoreUint32LE(bytes, static_cast<uint32_t>(m_instruction_pointer));
      base::StoreUint32LE(bytes + 4, static_cast<uint32_t>(m_state.load()));
      base::StoreUint64LE(bytes + 8, static_cast<uint64_t>(m_script_clock));
      if (records.Write(bytes, sizeof bytes) != sizeof bytes) {
        return base::AnsiLiteral(u8"コンテキストの書き出しに失敗しました。");
      }
      records.AscendRecord();

      if (records.DescendRecord(kGlobalRecord) != 0) return base::AnsiLiteral(u8"大域変数の書き出しに失敗しました。");
      if (EVSGlobal* globals = GetImageGlobals()) {
        if (const char* error = globals->Save(records, this)) return error;
      } else {
        // Without an image the space is empty: its names, then its values.
        if (!script::WriteUint32(records, 0) || !script::WriteUint32(records, 0)) {
          return base::AnsiLiteral(u8"大域変数の書き出しに失敗しました。");
        }
      }
      records.AscendRecord();

      if (records.DescendRecord(kStackRecord) != 0) return base::AnsiLiteral(u8"スタックの書き出しに失敗しました。");
      if (const char* error = m_stack.Save(records, this)) return error;
      records.AscendRecord();

      if (records.DescendRecord(kArgumentRecord) != 0) return base::AnsiLiteral(u8"引数の書き出しに失敗しました。");
      if (const char* error = script::SaveArgumentArray(records, m_arguments, *this)) return error;
      records.AscendRecord();

      return SaveContextHook(records);
    }();
  }
  // A record whose length could not be written back makes the file unreadable.
  if (records.Close() != 0 && result == nullptr) result = base::AnsiLiteral(u8"コンテキストの書き出しに失敗しました。");
  return result;
}

const char* EVSContext::LoadContext(TNLFileObject& file) {
  TCXFile records;
  if (records.Open(&file, nullptr) != 0) return base::AnsiLiteral(u8"ファイルヘッダを読み込めませんでした。");
  const char* result = nullptr;
  {
    const ThreadHookScope hooks([this](ThreadHook hook) { CallThreadHooks(static_cast<int32_t>(hook)); }, ThreadHook::BeforeLoad,
                                ThreadHook::AfterLoad);
    result = [&]() -> const char* {
      const char* context_failed = base::AnsiLiteral(u8"コンテキストの読み込みに失敗しました。");
      if (records.DescendRecord(kContextRecord) != 0) return context_failed;
      uint8_t bytes[kContextRecordSize];
      if (records.Read(bytes, sizeof bytes) != sizeof bytes) return context_failed;
      const auto instruction_pointer = static_cast<int32_t>(base::LoadUint32LE(bytes));
      const auto state = static_cast<int32_t>(base::LoadUint32LE(bytes + 4));
      // The file may have been edited: an address outside the code or an
      // unknown state is refused before anything is replaced.
      if (!InCode(instruction_pointer, *this) || state < kStateStopped || state > kStateSuspended) {
        return context_failed;
      }
      m_instruction_pointer = instruction_pointer;
      // The program goes on from the file's place when it is run, or at
      // once when it loads itself from a running instruction; a file saved
      // stopped stops that run. A parked or idle context stays as it is.
      if (state == kStateStopped && m_state.load() == kStateRunning) SetState(kStateStopped);
      m_script_clock = static_cast<int64_t>(base::LoadUint64LE(bytes + 8));
      m_clock_reading = platform::TimeGetTime();
      records.AscendRecord();

      EVSGlobal* globals = GetImageGlobals();
      for (uint32_t i = 0; i < m_arguments.GetCount(); ++i) {
        if (EVSObject* argument = m_arguments.GetAt(i)) argument->DetachFromList(this);
      }
      m_stack.DetachFromList(this);
      if (globals != nullptr) globals->DetachFromList(this);
      DeleteArguments();
      m_stack.ClearAll();
      if (globals != nullptr) globals->ClearAll();

      if (records.DescendRecord(kGlobalRecord) != 0) return base::AnsiLiteral(u8"大域変数の読み込みに失敗しました。");
      if (globals != nullptr) {
        if (const char* error = globals->Load(records, this)) return error;
      }
      records.AscendRecord();

      if (records.DescendRecord(kStackRecord) != 0) return base::AnsiLiteral(u8"スタックの読み込みに失敗しました。");
      if (const char* error = m_stack.Load(records, this)) return error;
      for (uint32_t i = 0; i < m_stack.GetNamespaceCount(); ++i) {
        const EVSStack::ENamespace* space = m_stack.GetNamespace(i);
        if (space != nullptr && (space->flags & EVSStack::kTryFrame) != 0 && !InCode(space->tryHandler, *this)) {
          return base::AnsiLiteral(u8"スタックの読み込みに失敗しました。");
        }
      }
      records.AscendRecord();

      if (records.DescendRecord(kArgumentRecord) != 0) return base::AnsiLiteral(u8"引数の読み込みに失敗しました。");
      if (const char* error = script::LoadArgumentArray(records, m_arguments, *this)) return error;
      records.AscendRecord();

      if (globals != nullptr) {
        if (const char* error = globals->CommitAllReference(this)) return error;
      }
      if (const char* error = m_stack.CommitAllReference(this)) return error;
      for (uint32_t i = 0; i < m_arguments.GetCount(); ++i) {
        EVSObject* argument = m_arguments.GetAt(i);
        if (argument == nullptr) continue;
        if (const char* error = argument->CommitAllReference(this)) return error;
      }
      return LoadContextHook(records);
    }();
  }
  records.Close();
  return result;
}

void EVSContext::CallThreadHooks(int32_t hook) {
  EVormulaScript::LockLibrary();
  // A hook may take a thread off the list: the list is walked from a copy.
  std::vector<EVSThread*> threads;
  for (EVSContextThreadLink* link = m_threads; link != nullptr; link = link->m_next_thread) {
    if (auto* thread = dynamic_cast<EVSThread*>(link)) threads.push_back(thread);
  }
  std::vector<std::function<void()>> waits;
  for (EVSThread* thread : threads) {
    CallThreadHook(*thread, *this, static_cast<ThreadHook>(hook));
    if (std::function<void()> wait = thread->TakeParkingWait()) waits.push_back(std::move(wait));
  }
  EVormulaScript::UnlockLibrary();
  // Parked outside the lock: a thread may need it to reach the end of its
  // instruction.
  for (const std::function<void()>& wait : waits) wait();
}

const char* EVSContext::SaveContextHook(TNLFileObject&) { return nullptr; }
const char* EVSContext::LoadContextHook(TNLFileObject&) { return nullptr; }

void EVSContext::ResetIdle() { m_idle_event->Reset(); }

bool EVSContext::LiftSuspension() {
  int32_t expected = kStateSuspended;
  if (!m_state.compare_exchange_strong(expected, kStateRunning)) return false;
  m_wake_event->Set();
  return true;
}

bool EVSContext::RequestSuspension() {
  int32_t expected = kStateRunning;
  if (!m_state.compare_exchange_strong(expected, kStateSuspended)) return expected == kStateSuspended;
  m_wake_event->Set();
  return true;
}
