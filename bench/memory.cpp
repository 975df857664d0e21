// krwFillMemory and krwMoveMemory, with the detected flag word, against the
// C library's memset and memcpy; the portable versions and the streaming
// paths forced at every size beside them. The streaming rows show where
// bypassing the caches starts to pay: 64 MiB exceeds the caches, 8 and
// 16 MiB are where the move and the fill start to stream.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "base/memory_kernels.h"
#include "base/processor.h"
#include "compare.h"

namespace {

constexpr int kRepetitions = 3;
constexpr size_t kSizes[] = {64, 4096, size_t{1} << 20, size_t{8} << 20, size_t{16} << 20, size_t{64} << 20};

struct Buffer {
  explicit Buffer(size_t size) : bytes(static_cast<unsigned char*>(std::aligned_alloc(4096, size))) {
    std::memset(bytes, 1, size);
  }
  ~Buffer() { std::free(bytes); }
  unsigned char* bytes;
};

// Every routine of a size works on the same buffers: fresh ones for each
// would give each routine other pages (huge or not, other cache sets), which
// moved the ratios at 1 MiB by more than a tenth from run to run.
enum class Role { Source, Destination };
unsigned char* SharedBuffer(size_t size, Role role) {
  static std::map<std::pair<size_t, Role>, std::unique_ptr<Buffer>> buffers;
  std::unique_ptr<Buffer>& buffer = buffers[{size, role}];
  if (buffer == nullptr) buffer = std::make_unique<Buffer>(size);
  return buffer->bytes;
}

template <void (*Fill)(void*, int, size_t)>
void FillBench(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  unsigned char* destination = SharedBuffer(size, Role::Destination);
  for (auto _ : state) {
    Fill(destination, 0x5A, size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

template <void (*Move)(void*, const void*, size_t)>
void MoveBench(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const unsigned char* source = SharedBuffer(size, Role::Source);
  unsigned char* destination = SharedBuffer(size, Role::Destination);
  for (auto _ : state) {
    Move(destination, source, size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void LibraryFill(void* destination, int value, size_t count) { std::memset(destination, value, count); }
void LibraryCopy(void* destination, const void* source, size_t count) { std::memcpy(destination, source, count); }
void PortableFill(void* destination, int value, size_t count) {
  base::FillMemoryPortable(destination, static_cast<unsigned char>(value), count);
}
void StreamingFill(void* destination, int value, size_t count) {
  base::FillMemoryStreaming(destination, static_cast<unsigned char>(value), count);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (size_t size : kSizes) benchmark->Arg(static_cast<int64_t>(size));
  benchmark->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(FillBench<krwFillMemory>)->Name("fill/krw")->Apply(Sizes);
BENCHMARK(FillBench<LibraryFill>)->Name("fill/memset")->Apply(Sizes);
BENCHMARK(FillBench<PortableFill>)->Name("fill/portable")->Apply(Sizes);
BENCHMARK(FillBench<StreamingFill>)->Name("fill/streaming")->Apply(Sizes);
BENCHMARK(MoveBench<krwMoveMemory>)->Name("move/krw")->Apply(Sizes);
BENCHMARK(MoveBench<LibraryCopy>)->Name("move/memcpy")->Apply(Sizes);
BENCHMARK(MoveBench<base::MoveMemoryPortable>)->Name("move/portable")->Apply(Sizes);
BENCHMARK(MoveBench<base::MoveMemoryStreaming>)->Name("move/streaming")->Apply(Sizes);

int main(int argc, char** argv) {
  std::printf("flag word %02X\n", krwSetupProcessorType(0));
  return bench::RunAndCompare(argc, argv,
                              {{"fill/krw", "fill/memset"},
                               {"fill/portable", "fill/memset"},
                               {"fill/streaming", "fill/memset"},
                               {"move/krw", "move/memcpy"},
                               {"move/portable", "move/memcpy"},
                               {"move/streaming", "move/memcpy"}});
}
