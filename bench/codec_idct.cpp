// Inverse DCT of 8 x 8 blocks, portable and SSE variants, and the lossy
// decoder's integer inverse DCT to bytes in each of its variants, against
// libjpeg-turbo's integer inverse DCT (jpeg_idct_islow, its exported C
// routine) on the same coefficients; and the one-dimensional inverse at the
// audio codec's lengths.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <random>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "base/processor.h"
#include "codec/dct8x8.h"
#include "codec/fast_dct.h"
#include "codec/idct_fixed.h"
#include "codec/lossy_loops.h"

extern "C" void jpeg_idct_islow(j_decompress_ptr cinfo, jpeg_component_info* compptr, JCOEFPTR coef_block,
                                JSAMPARRAY output_buf, JDIMENSION output_col);

namespace {

constexpr uint32_t kPortable = KRW_PROCESSOR_MMX;
constexpr uint32_t kSSE = KRW_PROCESSOR_MMX | KRW_PROCESSOR_SSE | KRW_PROCESSOR_SSE2 | KRW_PROCESSOR_SSE3;
constexpr size_t kBlocks = 1024;  // 256 KiB of float coefficients: cache-resident, like a macroblock row

// Coefficients as a coder leaves them: a few large low frequencies, many
// zeros higher up. The same values go to both libraries.
struct Coefficients {
  Coefficients() : integers(kBlocks), floats(kBlocks) {
    std::mt19937 generator(2024);
    for (size_t b = 0; b < kBlocks; ++b) {
      for (int i = 0; i < 64; ++i) {
        const int u = i % 8, v = i / 8;
        const int range = 400 >> (u + v);
        std::uniform_int_distribution<int> distribution(-range, range);
        const int value = range > 0 ? distribution(generator) : 0;
        integers[b][i] = static_cast<JCOEF>(value);
        floats[b][i] = static_cast<float>(value);
      }
    }
  }
  std::vector<std::array<JCOEF, 64>> integers;
  std::vector<std::array<float, 64>> floats;
};

const Coefficients& TheCoefficients() {
  static const Coefficients coefficients;
  return coefficients;
}

void BM_InverseDCT8x8(benchmark::State& state, uint32_t processor) {
  krwSetupProcessorType(processor);
  const auto& blocks = TheCoefficients().floats;
  alignas(16) std::array<float, 64> block;
  size_t b = 0;
  for (auto _ : state) {
    block = blocks[b];
    kavroInverseDCT8x8(block.data());
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
    b = (b + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_InverseDCT8x8, portable, kPortable);
BENCHMARK_CAPTURE(BM_InverseDCT8x8, sse, kSSE);

// A decompressor with only what the integer inverse DCT reads: the
// range-limit table and a component whose multipliers are all 1.
struct IslowSetup {
  IslowSetup() {
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    // The routine indexes sample_range_limit + 128 with its result masked to
    // 10 bits; entry 128 + m holds the sample m - 1024 * (m >= 512) + 128,
    // saturated to 0 .. 255.
    for (int m = 0; m < 1024; ++m) {
      const int value = (m < 512 ? m : m - 1024) + 128;
      rangeLimit[128 + m] = static_cast<JSAMPLE>(value < 0 ? 0 : (value > 255 ? 255 : value));
    }
    info.sample_range_limit = rangeLimit.data();
    multipliers.fill(1);
    component.dct_table = multipliers.data();
    for (int r = 0; r < 8; ++r) rows[r] = output[r].data();
  }
  ~IslowSetup() { jpeg_destroy_decompress(&info); }
  void Run(const JCOEF* coefficients) {
    jpeg_idct_islow(&info, &component, const_cast<JCOEFPTR>(coefficients), rows.data(), 0);
  }

  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_component_info component{};
  std::array<JSAMPLE, 128 + 1024> rangeLimit{};
  std::array<short, 64> multipliers{};  // the library's 16-bit multiplier type with its SIMD build
  std::array<std::array<JSAMPLE, 8>, 8> output{};
  std::array<JSAMPROW, 8> rows{};
};

void BM_LibjpegIdctIslow(benchmark::State& state) {
  IslowSetup setup;
  // A DC of 80 alone is a flat 80 / 8 = 10 above the centre 128.
  JCOEF flat[64] = {80};
  setup.Run(flat);
  if (setup.output[0][0] != 138 || setup.output[7][7] != 138) {
    state.SkipWithError("jpeg_idct_islow set-up does not decode a flat block");
    return;
  }
  const auto& blocks = TheCoefficients().integers;
  size_t b = 0;
  for (auto _ : state) {
    setup.Run(blocks[b].data());
    benchmark::DoNotOptimize(setup.output.data());
    benchmark::ClobberMemory();
    b = (b + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibjpegIdctIslow);

// The decoder's integer transform, coefficients to unsigned bytes, a
// block an iteration (the pair kernel takes two blocks an iteration and
// counts both).
using FixedBytes = void (*)(const int16_t*, uint8_t*, ptrdiff_t, bool);

void BM_FixedInverseDCT8x8Bytes(benchmark::State& state, FixedBytes transform) {
  const auto& blocks = TheCoefficients().integers;
  alignas(16) uint8_t output[64];
  size_t b = 0;
  for (auto _ : state) {
    transform(blocks[b].data(), output, 8, false);
    benchmark::DoNotOptimize(output);
    benchmark::ClobberMemory();
    b = (b + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_FixedInverseDCT8x8Bytes, portable, codec::FixedInverseDCT8x8Bytes);
BENCHMARK_CAPTURE(BM_FixedInverseDCT8x8Bytes, sse2, codec::sse2::FixedInverseDCT8x8Bytes);

void BM_FixedInverseDCT8x8BytesAVX2(benchmark::State& state) {
  if (!codec::ProcessorRunsAVX2()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  BM_FixedInverseDCT8x8Bytes(state, codec::avx2::FixedInverseDCT8x8Bytes);
}
BENCHMARK(BM_FixedInverseDCT8x8BytesAVX2);

void BM_FixedInverseDCT8x8BytesPair(benchmark::State& state) {
  if (!codec::ProcessorRunsAVX2()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const auto& blocks = TheCoefficients().integers;
  alignas(16) uint8_t output[2][64];
  const codec::BlockBytes first{output[0], 8, false}, second{output[1], 8, false};
  size_t b = 0;
  for (auto _ : state) {
    codec::avx2::FixedInverseDCT8x8BytesPair(blocks[b].data(), first, blocks[b + 1].data(), second);
    benchmark::DoNotOptimize(output);
    benchmark::ClobberMemory();
    b = (b + 2) % kBlocks;
  }
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_FixedInverseDCT8x8BytesPair);

void BM_FastIDCT(benchmark::State& state, uint32_t processor) {
  krwSetupProcessorType(processor);
  const auto n = static_cast<uint32_t>(state.range(0));
  const size_t N = size_t{1} << n;
  std::mt19937 generator(n);
  std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
  std::vector<float> coefficients(N), samples(N), work(N);
  for (float& c : coefficients) c = distribution(generator);
  for (auto _ : state) {
    kavroFastIDCT(samples.data(), coefficients.data(), 1, work.data(), n);
    benchmark::DoNotOptimize(samples.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_FastIDCT, portable, kPortable)->Arg(8)->Arg(10)->Arg(12);
BENCHMARK_CAPTURE(BM_FastIDCT, sse, kSSE)->Arg(8)->Arg(10)->Arg(12);

// Keeps each run's time per iteration, in nanoseconds, for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred) nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const double* Find(const std::string& name) const {
    auto found = nanoseconds.find(name);
    return found == nanoseconds.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double* libjpeg = reporter.Find("BM_LibjpegIdctIslow");
  for (const char* variant : {"portable", "sse"}) {
    const double* ours = reporter.Find(std::string("BM_InverseDCT8x8/") + variant);
    if (ours == nullptr || libjpeg == nullptr) continue;
    std::printf("8x8 inverse DCT per block: kavroInverseDCT8x8 (%s) %.1f ns, jpeg_idct_islow %.1f ns, ratio %.2f\n",
                variant, *ours, *libjpeg, *ours / *libjpeg);
  }
  const std::pair<const char*, double> fixed[] = {{"BM_FixedInverseDCT8x8Bytes/portable", 1},
                                                  {"BM_FixedInverseDCT8x8Bytes/sse2", 1},
                                                  {"BM_FixedInverseDCT8x8BytesAVX2", 1},
                                                  {"BM_FixedInverseDCT8x8BytesPair", 2}};
  for (const auto& [name, blocks] : fixed) {
    const double* ours = reporter.Find(name);
    if (ours == nullptr || libjpeg == nullptr) continue;
    std::printf("8x8 integer inverse DCT to bytes per block: %s %.1f ns, jpeg_idct_islow %.1f ns, ratio %.2f\n", name,
                *ours / blocks, *libjpeg, *ours / blocks / *libjpeg);
  }
  for (const char* variant : {"portable", "sse"}) {
    for (int n : {8, 10, 12}) {
      const double* ns = reporter.Find(std::string("BM_FastIDCT/") + variant + "/" + std::to_string(n));
      if (ns != nullptr) std::printf("kavroFastIDCT (%s) N = %d: %.0f ns\n", variant, 1 << n, *ns);
    }
  }
  benchmark::Shutdown();
  return 0;
}
