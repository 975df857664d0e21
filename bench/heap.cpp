// Allocation speed of the global heap against the C library's malloc: a mix
// of small allocations (8 to 256 bytes), frees and growing reallocations, on
// one thread and on four threads sharing the heap. A heap without a lock
// shows what the lock costs on one thread. Then one block grown step by step
// to a few MiB, as a text built piece by piece grows its buffer.
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/heap.h"
#include "compare.h"

namespace {

constexpr size_t kSlots = 1024;
constexpr size_t kOperationsPerIteration = 4096;
constexpr size_t kLargestGrowth = 4096;

struct Operation {
  uint32_t slot;
  uint32_t size;
  uint32_t choice;  // 0 of 8: grow by reallocation; otherwise free
};

std::vector<Operation> MakeOperations(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Operation> operations(kOperationsPerIteration);
  for (Operation& operation : operations) {
    operation = {static_cast<uint32_t>(random() % kSlots), static_cast<uint32_t>(8 + random() % 249),
                 static_cast<uint32_t>(random() % 8)};
  }
  return operations;
}

struct GlobalHeap {
  void* Allocate(size_t size) { return tnlHeapAllocate(nullptr, size, 0); }
  void* Reallocate(void* block, size_t size) { return tnlHeapReallocate(nullptr, block, size, 0); }
  void Free(void* block) { tnlHeapFree(nullptr, block, 0); }
};

struct UnlockedHeap {
  UnlockedHeap() : heap(tnlHeapCreate(0, 0, TNL_HEAP_NO_LOCK, nullptr)) {}
  ~UnlockedHeap() { tnlHeapDestroy(heap); }
  void* Allocate(size_t size) { return tnlHeapAllocate(heap, size, 0); }
  void* Reallocate(void* block, size_t size) { return tnlHeapReallocate(heap, block, size, 0); }
  void Free(void* block) { tnlHeapFree(heap, block, 0); }
  void* heap;
};

struct Malloc {
  void* Allocate(size_t size) { return std::malloc(size); }
  void* Reallocate(void* block, size_t size) { return std::realloc(block, size); }
  void Free(void* block) { std::free(block); }
};

template <class Allocator>
void Mix(benchmark::State& state) {
  Allocator allocator;
  const std::vector<Operation> operations = MakeOperations(static_cast<unsigned>(state.thread_index()) + 1);
  std::vector<void*> blocks(kSlots, nullptr);
  std::vector<uint32_t> sizes(kSlots, 0);
  for (auto _ : state) {
    for (const Operation& operation : operations) {
      void*& block = blocks[operation.slot];
      uint32_t& size = sizes[operation.slot];
      if (block == nullptr) {
        size = operation.size;
        block = allocator.Allocate(size);
        static_cast<char*>(block)[0] = 1;
      } else if (operation.choice == 0 && size < kLargestGrowth) {
        size = size + size / 2 + 8;
        block = allocator.Reallocate(block, size);
        static_cast<char*>(block)[size - 1] = 1;
      } else {
        allocator.Free(block);
        block = nullptr;
      }
    }
    benchmark::ClobberMemory();
  }
  for (void* block : blocks) {
    if (block != nullptr) allocator.Free(block);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kOperationsPerIteration));
}

// From 64 bytes by half again each step, the added bytes written each time
// (which touches each new page once), to past 3 MiB; then freed.
constexpr size_t kGrownSize = size_t{3} << 20;

template <class Allocator>
void Grow(benchmark::State& state) {
  Allocator allocator;
  for (auto _ : state) {
    size_t size = 64;
    void* block = allocator.Allocate(size);
    std::memset(block, 1, size);
    while (size < kGrownSize) {
      const size_t grown = size + size / 2;
      block = allocator.Reallocate(block, grown);
      std::memset(static_cast<char*>(block) + size, 1, grown - size);
      size = grown;
    }
    benchmark::ClobberMemory();
    allocator.Free(block);
  }
}

}  // namespace

constexpr int kRepetitions = 5;
BENCHMARK(Mix<GlobalHeap>)
    ->Name("mix/brisel")
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(Mix<Malloc>)
    ->Name("mix/malloc")
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(Mix<UnlockedHeap>)
    ->Name("mix/brisel_unlocked")
    ->Threads(1)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

BENCHMARK(Grow<GlobalHeap>)->Name("grow/brisel")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(Grow<Malloc>)->Name("grow/malloc")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  tnlGetGlobalHeap();
  const int result =
      bench::RunAndCompare(argc, argv, {{"mix/brisel", "mix/malloc"}, {"mix/brisel_unlocked", "mix/malloc"}, {"grow/brisel", "grow/malloc"}});
  tnlFreeGlobalHeap();
  return result;
}
