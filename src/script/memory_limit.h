#pragma once
// Memory limits of contexts: the bytes the values of a running script hold
// in their growable storage (strings' text, arrays' element slots, hashes'
// tag records) are counted against a bound the host may set per context.
// A slot or a record counts with the smallest value record it may hold, so
// that many small values (a copied array of integers) count as well.
//
// A context with a limit owns a MemoryMeter. While one of its runs is in
// progress, the meter is current for the running thread, and storage that
// grows charges it. A holder keeps the meter it charged first, with the
// bytes charged, until it gives them all back: so it shrinks and frees
// against the same meter whichever thread frees it, and a meter lives (by
// a reference count) as long as its context or any holder still charges
// it. A growth that would pass the limit is refused: the storage reports
// that memory ran out, the way it does when the heap has none, and the run
// in progress ends with the out-of-memory text.
//
// Costs: growth and shrinking of storage add to one atomic counter and
// compare; instructions pay nothing. Without a limit nothing is counted.

#include <atomic>
#include <cstddef>
#include <cstdint>

class EVSContext;

namespace script {

class MemoryMeter {
 public:
  // limit in bytes, at least 0. The creator holds the first reference.
  explicit MemoryMeter(int64_t limit) : m_limit(limit) {}
  MemoryMeter(const MemoryMeter&) = delete;
  MemoryMeter& operator=(const MemoryMeter&) = delete;

  void AddReference() { m_references.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the meter with its last reference.
  void Release();

  // Adds bytes unless the total would pass the limit; false then, nothing
  // added.
  bool Charge(size_t bytes);
  void Discharge(size_t bytes) { m_held.fetch_sub(static_cast<int64_t>(bytes), std::memory_order_relaxed); }

  int64_t GetHeld() const { return m_held.load(std::memory_order_relaxed); }
  int64_t GetLimit() const { return m_limit.load(std::memory_order_relaxed); }
  void SetLimit(int64_t limit) { m_limit.store(limit, std::memory_order_relaxed); }

 private:
  ~MemoryMeter() = default;

  std::atomic<int64_t> m_held{0};
  std::atomic<int64_t> m_limit;
  std::atomic<int32_t> m_references{1};
};

// The bytes one holder (a string's text, an array's slots, a hash's
// records) has charged, and to which meter. A holder grown while no
// limited run is current is not counted until it grows in one.
class MemoryCharge {
 public:
  MemoryCharge() = default;
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;
  ~MemoryCharge() { Resize(0); }

  // Makes the holder's count bytes; false, changing nothing, when the
  // growth is refused (the run in progress is then told).
  bool Resize(size_t bytes) {
    if (m_meter == nullptr && bytes > m_held && !Adopt()) return true;
    return m_meter == nullptr || ResizeCounted(bytes);
  }
  bool Add(size_t bytes) { return Resize(m_held + bytes); }
  void Remove(size_t bytes) { Resize(bytes < m_held ? m_held - bytes : 0); }
  size_t GetHeld() const { return m_held; }

 private:
  // Takes the current meter; false when there is none.
  bool Adopt();
  bool ResizeCounted(size_t bytes);

  MemoryMeter* m_meter = nullptr;
  size_t m_held = 0;
};

// The text of a run that ended because memory ran out.
const char* OutOfMemoryText();

// Tells the run in progress on this thread, if any, that storage could not
// grow (the heap had no memory or the limit refused it): the run stops
// before its next instruction and ends with the out-of-memory text.
void NoteMemoryShortage();

// The context whose run is in progress on this thread is current for the
// scope's life (nested runs install theirs and give the outer one back).
class RunningContextScope {
 public:
  explicit RunningContextScope(EVSContext* context);
  RunningContextScope(const RunningContextScope&) = delete;
  RunningContextScope& operator=(const RunningContextScope&) = delete;
  ~RunningContextScope();

 private:
  EVSContext* m_previous;
};

}  // namespace script
