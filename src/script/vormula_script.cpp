#include "script/vormula_script.h"

#include <atomic>
#include <mutex>

#include "base/ewide_string.h"
#include "base/heap.h"
#include "platform/sync.h"
#include "platform/tls.h"
#include "script/str_tag_array.h"

namespace {

// The library-wide state; Initialize and Release run on the main thread,
// before other threads start and after they end.
struct LibraryState {
  std::atomic<int32_t> start_count{0};
  platform::CriticalSection library_lock;
  void* library_heap = nullptr;
  void* given_heap = nullptr;
  uint32_t thread_slot = platform::kNoThreadSlot;
  ETypedPtrArray<TNLObject>* playing_list = nullptr;
  EVSStrTagArray* method_names[static_cast<size_t>(EVSMethodTable::Count)] = {};
  EVSMediaServices* services = nullptr;
  TNLObject* mixer = nullptr;
  TNLObject* display = nullptr;
  EVSContext* current_context = nullptr;
};

LibraryState& State() {
  static LibraryState state;
  return state;
}

// The object-link lock, taken for every reference bound and released: one
// word (0 free, 1 held, 2 held with threads waiting), so that a hold nobody
// contends costs one atomic exchange each way and no call. Waiters sleep on
// the word. The nesting is kept per thread, so that a nested hold costs no
// lock operation at all.
class LinkMutex {
 public:
  void Lock() {
    uint32_t expected = kFree;
    if (!m_word.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) LockSlowly();
  }
  void Unlock() {
    if (m_word.exchange(kFree, std::memory_order_release) == kContended) WakeOne();
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kContended = 2;

  // The waits are out of line: inlined, their setup made every uncontended
  // Lock and Unlock save and restore registers (4 calls a hash access).
  [[gnu::noinline, gnu::cold]] void WakeOne() { m_word.notify_one(); }
  [[gnu::noinline, gnu::cold]] void LockSlowly() {
    // Holds are a few instructions long: a short spin usually wins.
    for (int attempt = 0; attempt < 64; ++attempt) {
      uint32_t expected = kFree;
      if (m_word.load(std::memory_order_relaxed) == kFree &&
          m_word.compare_exchange_weak(expected, kHeld, std::memory_order_acquire)) {
        return;
      }
    }
    // Marked contended, so that the holder wakes a sleeper as it leaves.
    while (m_word.exchange(kContended, std::memory_order_acquire) != kFree) m_word.wait(kContended);
  }

  std::atomic<uint32_t> m_word{kFree};
};

constinit LinkMutex g_object_link_mutex;

// How often the calling thread holds the object-link lock.
constinit thread_local uint32_t t_object_link_depth = 0;

// The one-pointer record each thread keeps in the thread slot.
struct ThreadRecord {
  void* thread_object;
};

EVSStrTagArray* BuildTable(const char16_t* const* names) {
  auto* table = new EVSStrTagArray;
  if (table == nullptr) return nullptr;
  for (; *names != nullptr; ++names) {
    if (table->Add(new EWideString(*names)) < 0) {
      delete table;
      return nullptr;
    }
  }
  return table;
}

}  // namespace

void EVormulaScript::Initialize(uint32_t heap_flags, void* heap) {
  LibraryState& state = State();
  if (state.start_count.fetch_add(1) + 1 != 1) return;
  if (state.services != nullptr) state.services->InitializeMediaLibrary();
  state.given_heap = heap;
  state.library_heap = (heap != nullptr || heap_flags == 0) ? heap : tnlHeapCreate(0, 0, heap_flags, nullptr);
  state.thread_slot = platform::AllocateThreadSlot();
  state.playing_list = new ETypedPtrArray<TNLObject>;
  // One table per row, each built once: the thread event and the thread
  // mutex share a row rather than building it twice.
  for (size_t row = 0; row < static_cast<size_t>(EVSMethodTable::Count); ++row) {
    delete state.method_names[row];
    state.method_names[row] = BuildTable(script::MethodNameList(static_cast<EVSMethodTable>(row)));
  }
}

void EVormulaScript::Release() {
  LibraryState& state = State();
  if (state.start_count.load() <= 0) return;  // a Release without a start changes nothing
  if (state.start_count.fetch_sub(1) - 1 != 0) return;
  for (EVSStrTagArray*& table : state.method_names) {
    delete table;
    table = nullptr;
  }
  delete state.playing_list;
  state.playing_list = nullptr;
  if (state.thread_slot != platform::kNoThreadSlot) {
    // Records of threads other than this one were freed as those threads
    // ended (SetThreadObject(null)); this thread's record goes now.
    delete static_cast<ThreadRecord*>(platform::GetThreadSlotValue(state.thread_slot));
    platform::FreeThreadSlot(state.thread_slot);
  }
  state.thread_slot = platform::kNoThreadSlot;
  if (state.mixer != nullptr) {
    if (state.services != nullptr) {
      state.services->PublishMixer(nullptr);
      state.services->CloseMixer(state.mixer);
    }
    delete state.mixer;
  }
  if (state.display != nullptr) {
    if (state.services != nullptr) {
      state.services->PublishDisplay(nullptr);
      state.services->CloseDisplay(state.display);
    }
    delete state.display;
  }
  if (state.library_heap != nullptr && state.library_heap != state.given_heap) {
    tnlHeapDump(state.library_heap, 256);
    tnlHeapDestroy(state.library_heap);
  }
  state.mixer = nullptr;
  state.display = nullptr;
  state.current_context = nullptr;
  state.library_heap = nullptr;
  state.given_heap = nullptr;
  if (state.services != nullptr) state.services->CloseMediaLibrary();
}

int32_t EVormulaScript::GetStartCount() { return State().start_count.load(); }

void EVormulaScript::LockLibrary() { State().library_lock.Enter(); }
void EVormulaScript::UnlockLibrary() { State().library_lock.Leave(); }
void EVormulaScript::LockObjects() {
  if (t_object_link_depth++ == 0) g_object_link_mutex.Lock();
}

void EVormulaScript::UnlockObjects() {
  // A thread that does not hold the lock changes nothing.
  if (t_object_link_depth == 0) return;
  if (--t_object_link_depth == 0) g_object_link_mutex.Unlock();
}

void EVormulaScript::SetThreadObject(void* thread_object) {
  const uint32_t slot = State().thread_slot;
  if (slot == platform::kNoThreadSlot) return;
  auto* record = static_cast<ThreadRecord*>(platform::GetThreadSlotValue(slot));
  if (thread_object == nullptr) {
    // A thread that ends clears its object: its record goes with it, as
    // nothing frees slot values at a thread's end.
    delete record;
    platform::SetThreadSlotValue(slot, nullptr);
    return;
  }
  if (record == nullptr) {
    record = new ThreadRecord{nullptr};
    platform::SetThreadSlotValue(slot, record);
  }
  record->thread_object = thread_object;
}

void* EVormulaScript::GetThreadObject() {
  const uint32_t slot = State().thread_slot;
  if (slot == platform::kNoThreadSlot) return nullptr;
  const auto* record = static_cast<const ThreadRecord*>(platform::GetThreadSlotValue(slot));
  return record != nullptr ? record->thread_object : nullptr;
}

void EVormulaScript::SetCurrentContext(EVSContext* context) { State().current_context = context; }
EVSContext* EVormulaScript::GetCurrentContext() { return State().current_context; }

ETypedPtrArray<TNLObject>* EVormulaScript::GetPlayingList() { return State().playing_list; }

const EVSStrTagArray* EVormulaScript::GetMethodNames(EVSMethodTable row) {
  const auto index = static_cast<size_t>(row);
  return index < static_cast<size_t>(EVSMethodTable::Count) ? State().method_names[index] : nullptr;
}

void EVormulaScript::SetMediaServices(EVSMediaServices* services) { State().services = services; }

void EVormulaScript::CreateWaveOutMixer(int32_t buffering_ms, int32_t quantum_ms, int32_t frequency,
                                        int32_t channels, int32_t bits) {
  LibraryState& state = State();
  if (state.mixer != nullptr || state.services == nullptr) return;
  TNLObject* mixer = state.services->CreateMixer();
  if (mixer == nullptr) return;
  using Output = EVSMediaServices::MixerOutput;
  if (state.services->OpenMixer(mixer, Output::WaveOut, buffering_ms, quantum_ms, frequency, channels, bits) != 0 &&
      state.services->OpenMixer(mixer, Output::NoDevice, buffering_ms, quantum_ms, frequency, channels, bits) != 0) {
    // Neither output opened: a mixer that cannot mix is not kept.
    delete mixer;
    return;
  }
  state.mixer = mixer;
  state.services->PublishMixer(mixer);
}

TNLObject* EVormulaScript::CreateDirectSoundMixer(int32_t buffering_ms, int32_t quantum_ms, int32_t frequency,
                                                  int32_t channels, int32_t bits) {
  LibraryState& state = State();
  if (state.mixer != nullptr) return state.mixer;
  if (state.services == nullptr) return nullptr;
  TNLObject* mixer = state.services->CreateMixer();
  if (mixer == nullptr) return nullptr;
  if (state.services->OpenMixer(mixer, EVSMediaServices::MixerOutput::DirectSound, buffering_ms, quantum_ms,
                                frequency, channels, bits) != 0) {
    delete mixer;
    return nullptr;
  }
  state.mixer = mixer;
  state.services->PublishMixer(mixer);
  return mixer;
}

TNLObject* EVormulaScript::GetMixer() { return State().mixer; }

void EVormulaScript::CreateDirectDraw() {
  LibraryState& state = State();
  if (state.display != nullptr || state.services == nullptr) return;
  state.display = state.services->CreateDisplay();
  if (state.display != nullptr) state.services->PublishDisplay(state.display);
}

TNLObject* EVormulaScript::GetDirectDraw() { return State().display; }

void* ScriptHeapAllocate(size_t size) { return tnlHeapAllocate(State().library_heap, size, 0); }
void* ScriptHeapAllocate(size_t size, const char*, int) { return ScriptHeapAllocate(size); }
void ScriptHeapFree(void* block) { tnlHeapFree(State().library_heap, block, 0); }
void* ScriptHeapReallocate(void* block, size_t size) {
  return tnlHeapReallocate(State().library_heap, block, size, 0);
}

int32_t script::FindMethod(EVSMethodTable row, const char16_t* name) {
  const EVSStrTagArray* names = EVormulaScript::GetMethodNames(row);
  return names != nullptr ? names->Find(name) : -1;
}
