// The animation codec's frame functions on full-HD frames at 24 and 32 bits,
// against one plain loop over the same bytes (what the compiler makes of the
// operation with no lines to walk) and against memcpy of the same bytes (the
// memory bandwidth any of them is bound by).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/frame_functions.h"
#include "compare.h"

namespace {

// Rows take 1920 * 3 = 5760 or 1920 * 4 = 7680 bytes, both multiples of four, so they lie without
// padding and the plain loop and memcpy touch exactly the bytes the view describes.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int kRepetitions = 3;

struct Frame {
  explicit Frame(int32_t bits, uint8_t seed) : bytes(static_cast<size_t>(kWidth) * kHeight * (bits / 8)) {
    // 31 is odd, so the pattern runs through all 256 byte values before it repeats. Seeds 1 and 2
    // make source one more than target (mod 256) at every position.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
    view.nInfoSize = KRW_IMAGE_VIEW_SIZE;
    view.nFormat = bits == 32 ? uint32_t{KRW_IMAGE_RGB | KRW_IMAGE_ALPHA} : uint32_t{KRW_IMAGE_RGB};
    // The view points into bytes, so a Frame must not be copied, nor bytes resized, while the view
    // is in use.
    view.ptrPixels = bytes.data();
    view.nWidth = kWidth;
    view.nHeight = kHeight;
    view.nBitsPerPixel = bits;
    view.nLineBytes = kWidth * (bits / 8);
  }
  std::vector<uint8_t> bytes;
  KRW_IMAGE_VIEW view{};
};

template <int32_t (*Function)(KRW_IMAGE_VIEW*, const KRW_IMAGE_VIEW*)>
void FrameBench(benchmark::State& state) {
  const auto bits = static_cast<int32_t>(state.range(0));
  Frame target(bits, 1), source(bits, 2);
  for (auto _ : state) {
    // Nothing resets target between iterations: a function that writes it goes on from its own
    // last result.
    benchmark::DoNotOptimize(Function(&target.view, &source.view));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.bytes.size()));
}

void PlainSubtractBench(benchmark::State& state) {
  const auto bits = static_cast<int32_t>(state.range(0));
  Frame target(bits, 1), source(bits, 2);
  uint8_t* t = target.bytes.data();
  const uint8_t* s = source.bytes.data();
  const size_t n = target.bytes.size();
  for (auto _ : state) {
    // The cast wraps modulo 256: the first byte starts as 1 - 2 = 255.
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<uint8_t>(t[i] - s[i]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void MemcpyBench(benchmark::State& state) {
  const auto bits = static_cast<int32_t>(state.range(0));
  Frame target(bits, 1), source(bits, 2);
  for (auto _ : state) {
    std::memcpy(target.bytes.data(), source.bytes.data(), target.bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.bytes.size()));
}

void Depths(benchmark::internal::Benchmark* benchmark) {
  // The depth becomes part of each name's suffix, by which RunAndCompare finds the counterpart, so
  // both sides of a pair need this same set-up. Repetitions supply the median it compares.
  benchmark->Arg(24)->Arg(32)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(FrameBench<kavroSubtractFrame>)->Name("subtract")->Apply(Depths);
BENCHMARK(FrameBench<kavroAddFrame>)->Name("add")->Apply(Depths);
BENCHMARK(FrameBench<kavroMeasureFrameDifference>)->Name("measure")->Apply(Depths);
BENCHMARK(PlainSubtractBench)->Name("plain_subtract")->Apply(Depths);
BENCHMARK(MemcpyBench)->Name("memcpy")->Apply(Depths);

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv,
                              {{"subtract", "plain_subtract"},
                               {"subtract", "memcpy"},
                               {"add", "memcpy"},
                               {"measure", "memcpy"}});
}
