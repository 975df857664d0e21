#include "platform/tls.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Each slot's generation counts its allocations and frees: odd while
// allocated. A thread's value counts only under the generation it was set
// in, so a slot freed and allocated again reads null everywhere without
// visiting every thread.
std::atomic<uint64_t> g_generations[kThreadSlotCount];
std::mutex g_allocation_lock;

struct SlotValue {
  uint64_t generation = 0;
  void* value = nullptr;
};
thread_local std::vector<SlotValue> t_values;

bool IsAllocated(uint64_t generation) { return (generation & 1) != 0; }

}  // namespace

uint32_t AllocateThreadSlot() {
  std::lock_guard guard(g_allocation_lock);
  for (uint32_t slot = 0; slot < kThreadSlotCount; ++slot) {
    const uint64_t generation = g_generations[slot].load(std::memory_order_relaxed);
    if (IsAllocated(generation)) continue;
    g_generations[slot].store(generation + 1, std::memory_order_release);
    return slot;
  }
  return kNoThreadSlot;
}

bool FreeThreadSlot(uint32_t slot) {
  if (slot >= kThreadSlotCount) return false;
  std::lock_guard guard(g_allocation_lock);
  const uint64_t generation = g_generations[slot].load(std::memory_order_relaxed);
  if (!IsAllocated(generation)) return false;
  g_generations[slot].store(generation + 1, std::memory_order_release);
  return true;
}

bool SetThreadSlotValue(uint32_t slot, void* value) {
  if (slot >= kThreadSlotCount) return false;
  const uint64_t generation = g_generations[slot].load(std::memory_order_acquire);
  if (!IsAllocated(generation)) return false;
  if (t_values.size() <= slot) t_values.resize(slot + 1);
  t_values[slot] = {generation, value};
  return true;
}

void* GetThreadSlotValue(uint32_t slot) {
  if (slot >= kThreadSlotCount || slot >= t_values.size()) return nullptr;
  const uint64_t generation = g_generations[slot].load(std::memory_order_acquire);
  const SlotValue& entry = t_values[slot];
  if (!IsAllocated(generation) || entry.generation != generation) return nullptr;
  return entry.value;
}

}  // namespace platform
