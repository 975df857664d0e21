// Draw kernels against pixman and memcpy on the same pixels, in one run:
// each pair prints both figures and the ratio (reference time / ours, so
// above 1.0 means ours is faster).
//   alpha blend  1920 × 1080 premultiplied 32-bit over 32-bit, pixman OVER
//   plain copy   1920 × 1080 32-bit, memcpy of the same bytes
//   rotate+scale 1024 × 768 turned 30° and scaled 1.3, bilinear, over a
//                1920 × 1080 target, pixman OVER with a bilinear transform
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "base/processor.h"
#include "kernels/draw_context.h"
#include "kernels/image_buffer.h"

namespace {

// Each drawing job is measured twice over shared images, once through a draw context under a
// chosen processor flag word and once through pixman or memcpy. The images are built on first use
// from fixed seeds, so both sides read the same source pixels. Each benchmark's time reaches the
// reporter under its registered name, and main looks those names up after the run to print the
// ratios, so registration, reporter and main must agree on names and units.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr uint32_t kSse = KRW_PROCESSOR_MMX | KRW_PROCESSOR_SSE | KRW_PROCESSOR_SSE2;
constexpr uint32_t kPortable = KRW_PROCESSOR_MMX;

// Premultiplied pixels: a third opaque, a tenth empty, the rest translucent.
KRW_IMAGE_INFO* MakeSource(int w, int h, uint32_t seed) {
  KRW_IMAGE_INFO* image = krwCreateImageBuffer(KRW_IMAGE_ALPHA | KRW_IMAGE_RGB, w, h, 32, 0);
  std::mt19937 random(seed);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(image->ptrLines[y]);
    for (int x = 0; x < w; ++x) {
      // One random word supplies everything: its top byte is the alpha, its low three bytes the
      // colours, and its remainder by 10 the kind of pixel (0 to 2 opaque, 3 empty).
      uint32_t v = random(), a = v >> 24, pick = v % 10;
      if (pick < 3) a = 255;
      if (pick == 3) {
        row[x] = 0;
        continue;
      }
      uint32_t c = 0;
      // Scaling by alpha keeps each colour at or below the alpha, as premultiplied OVER requires.
      // A byte of 200 with alpha 128 becomes 200 * 128 / 255 = 100; with alpha 255 it stays 200.
      for (int k = 0; k < 3; ++k) c |= (((v >> (8 * k)) & 255) * a / 255) << (8 * k);
      row[x] = c | a << 24;
    }
  }
  return image;
}
// The same seed gives the same pixels, which is how the two targets start out equal. Alpha is
// forced to 255 in each pixel.
KRW_IMAGE_INFO* MakeTarget(uint32_t seed) {
  KRW_IMAGE_INFO* image = krwCreateImageBuffer(KRW_IMAGE_RGB, kWidth, kHeight, 32, 0);
  std::mt19937 random(seed);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) reinterpret_cast<uint32_t*>(image->ptrLines[y])[x] = random() | 0xFF000000u;
  return image;
}
// The pixman image refers to the buffer's own pixels without copying them, so the buffer must
// outlive it, and unref leaves the pixels allocated.
pixman_image_t* Wrap(KRW_IMAGE_INFO* image, pixman_format_code_t format) {
  return pixman_image_create_bits(format, image->nWidth, image->nHeight, reinterpret_cast<uint32_t*>(image->ptrPixels),
                                  image->nLineBytes);
}

struct Images {
  KRW_IMAGE_INFO* source = MakeSource(kWidth, kHeight, 1);
  KRW_IMAGE_INFO* small_source = MakeSource(1024, 768, 2);
  KRW_IMAGE_INFO* target = MakeTarget(3);
  KRW_IMAGE_INFO* pixman_target = MakeTarget(3);
};
// The first call builds all four images, which are then kept until the process ends. Each
// benchmark calls this before its timed loop, so the construction is not measured.
Images& Shared() {
  static Images images;
  return images;
}

// The processor type is set before the context is created. param is read again on each iteration,
// so whatever it points to, such as the caller's matrix, must stay alive until this returns.
void DrawWith(benchmark::State& state, uint32_t processor, const KRW_DRAW_PARAM& param, int64_t pixels) {
  krwSetupProcessorType(processor);
  KRW_DRAW_CONTEXT* context = krwCreateDrawContext();
  context->SetTarget(context, Shared().target, nullptr, nullptr);
  for (auto _ : state) {
    // Preparation is inside the timed loop, so its cost counts as part of each draw. Drawing
    // follows only when it returns 0.
    if (context->PrepareDrawImage(context, &param) == 0) context->DrawImage(context);
    benchmark::ClobberMemory();
  }
  context->Release(context);
  state.SetItemsProcessed(state.iterations() * pixels);
}

void OursAlphaBlend(benchmark::State& state) {
  KRW_DRAW_PARAM param{};
  param.pImage = Shared().source;
  param.nFlags = KRW_DRAW_ALPHA;
  DrawWith(state, static_cast<uint32_t>(state.range(0)), param, int64_t{kWidth} * kHeight);
}
void PixmanOver(benchmark::State& state) {
  pixman_image_t* src = Wrap(Shared().source, PIXMAN_a8r8g8b8);
  pixman_image_t* dst = Wrap(Shared().pixman_target, PIXMAN_a8r8g8b8);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

void OursCopy(benchmark::State& state) {
  // An opaque source: the plain row copy.
  static KRW_IMAGE_INFO* opaque = [] {
    KRW_IMAGE_INFO* image = MakeTarget(4);
    return image;
  }();
  KRW_DRAW_PARAM param{};
  param.pImage = opaque;
  DrawWith(state, static_cast<uint32_t>(state.range(0)), param, int64_t{kWidth} * kHeight);
}
void Memcpy(benchmark::State& state) {
  // Counts whole lines, including any padding. One block copy works because both images have the
  // same size and depth.
  size_t bytes = static_cast<size_t>(Shared().source->nLineBytes) * kHeight;
  for (auto _ : state) {
    std::memcpy(Shared().pixman_target->ptrPixels, Shared().source->ptrPixels, bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

// The angle is in radians: 0.5235988 is 30°.
constexpr float kAngle = 0.5235988f, kScale = 1.3f;
constexpr int kX = 900, kY = 40;
void OursRotateScale(benchmark::State& state) {
  // With cos 30° = 0.866 and sin 30° = 0.5 the entries are about 1.126, 0.65, -0.65 and 1.126.
  float matrix[4] = {kScale * std::cos(kAngle), kScale * std::sin(kAngle), -kScale * std::sin(kAngle),
                     kScale * std::cos(kAngle)};
  KRW_DRAW_PARAM param{};
  param.pImage = Shared().small_source;
  param.nFlags = KRW_DRAW_ALPHA | KRW_DRAW_SMOOTH;
  param.x = kX;
  param.y = kY;
  param.pMatrix = matrix;
  DrawWith(state, static_cast<uint32_t>(state.range(0)), param, int64_t{1024} * 768);
}
void PixmanRotateScale(benchmark::State& state) {
  pixman_image_t* src = Wrap(Shared().small_source, PIXMAN_a8r8g8b8);
  pixman_image_t* dst = Wrap(Shared().pixman_target, PIXMAN_a8r8g8b8);
  // pixman maps destination to source: the inverse of rotate-then-scale,
  // about the destination point (kX, kY).
  pixman_transform_t transform;
  pixman_transform_init_identity(&transform);
  // Each call adds its step after the earlier ones, so the order matters: move the pivot to the
  // origin, turn back by 30°, then shrink by 1.3. The destination point (kX + 1.126, kY + 0.65)
  // turns to (1.3, 0) and shrinks to source point (1, 0).
  pixman_transform_translate(&transform, nullptr, pixman_int_to_fixed(-kX), pixman_int_to_fixed(-kY));
  pixman_transform_rotate(&transform, nullptr, pixman_double_to_fixed(std::cos(-kAngle)),
                          pixman_double_to_fixed(std::sin(-kAngle)));
  pixman_transform_scale(&transform, nullptr, pixman_double_to_fixed(1 / kScale), pixman_double_to_fixed(1 / kScale));
  pixman_image_set_transform(src, &transform);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // Samples outside the source read as transparent, so the corners of the box that the turned
  // image misses leave the target unchanged under OVER.
  pixman_image_set_repeat(src, PIXMAN_REPEAT_NONE);
  // The destination box of the turned image.
  double c = std::cos(kAngle) * kScale, s = std::sin(kAngle) * kScale;
  // The corners in order around the image, relative to the pivot: x is about 0, 1152.9, 653.7,
  // -499.2 and y is 0, 665.6, 1530.2, 864.6. Rounding outwards gives 400 to 2053 by 40 to 1571,
  // which is clipped to 1920 and 1080, leaving 1520 × 1040 pixels.
  double xs[4] = {0, 1024 * c, 1024 * c - 768 * s, -768 * s}, ys[4] = {0, 1024 * s, 1024 * s + 768 * c, 768 * c};
  int left = kX + static_cast<int>(std::floor(*std::min_element(xs, xs + 4)));
  int right = kX + static_cast<int>(std::ceil(*std::max_element(xs, xs + 4)));
  int top = kY + static_cast<int>(std::floor(*std::min_element(ys, ys + 4)));
  int bottom = kY + static_cast<int>(std::ceil(*std::max_element(ys, ys + 4)));
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, kWidth);
  bottom = std::min(bottom, kHeight);
  for (auto _ : state) {
    // The source origin equals the destination origin because the transform expects target
    // coordinates; passing 0, 0 would shift the picture.
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, left, top, 0, 0, left, top, right - left, bottom - top);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  // Counts source pixels, as the matching draw benchmark does, not the pixels of the clipped box.
  state.SetItemsProcessed(state.iterations() * int64_t{1024} * 768);
}

// The library appends the argument to the name as "/" and the decimal flag word, which main
// rebuilds for its lookups.
BENCHMARK(OursAlphaBlend)->Arg(kSse)->Arg(kPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanOver)->Unit(benchmark::kMillisecond);
BENCHMARK(OursCopy)->Arg(kSse)->Arg(kPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(OursRotateScale)->Arg(kSse)->Arg(kPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanRotateScale)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Times are in the unit of the registration, so the "ms" printed by main relies on
    // kMillisecond there. A later run with the same name replaces the earlier one.
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* label, const std::string& ours, const std::string& theirs, const char* goal) {
    auto a = reporter.times.find(ours), b = reporter.times.find(theirs);
    // A pair is skipped when either side did not run, for example under a benchmark filter.
    if (a == reporter.times.end() || b == reporter.times.end()) return;
    // The reference is divided by ours: 3 ms against 2 ms prints 1.50x. The goal is only printed;
    // it does not affect the exit code.
    std::printf("%-44s ours %8.3f ms  reference %8.3f ms  ratio %.2fx  (goal %s)\n", label, a->second, b->second,
                b->second / a->second, goal);
  };
  std::string sse = "/" + std::to_string(kSse), portable = "/" + std::to_string(kPortable);
  ratio("32-bit alpha blend vs pixman OVER (SSE2)", "OursAlphaBlend" + sse, "PixmanOver", ">= 1.0");
  ratio("32-bit alpha blend vs pixman OVER (portable)", "OursAlphaBlend" + portable, "PixmanOver", "report");
  ratio("plain copy vs memcpy (SSE2)", "OursCopy" + sse, "Memcpy", ">= 0.8");
  ratio("plain copy vs memcpy (portable)", "OursCopy" + portable, "Memcpy", "report");
  ratio("rotate+scale bilinear vs pixman (SSE2)", "OursRotateScale" + sse, "PixmanRotateScale", "report");
  ratio("rotate+scale bilinear vs pixman (portable)", "OursRotateScale" + portable, "PixmanRotateScale", "report");
  benchmark::Shutdown();
  return 0;
}
