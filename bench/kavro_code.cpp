// The context coders against zlib on the same 64 MiB of mixed data (text,
// binary records, runs): dictionary decode against inflate, dictionary
// encode against deflate level 6 (size and speed), the cost of one
// arithmetic step, and the decode speed of each entropy procedure. The
// summary at the end prints both figures and their ratio from this one run,
// as the median and as the best of each one's iterations (on a shared
// machine the median is the steadier figure, the best the nearer to an idle
// one).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/decode_context.h"
#include "base/encode_context.h"
#include "base/memory_file.h"
// The same data the coder tests pin the streams of.
#include "../tests/base/mixed_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Small enough for the 32-bit counts that the coders and memory files take.
constexpr size_t kMixedSize = 64u << 20;

const Bytes& MixedData() {
  static const Bytes data = coder_test::MakeMixedData(kMixedSize);
  return data;
}

// MB/s of every iteration and sizes of every benchmark, for the summary.
std::map<std::string, std::vector<double>>& Speeds() {
  // Keyed by the names given to Record. The summary looks up the same strings, so a name changed
  // in one place only makes its comparison disappear.
  static std::map<std::string, std::vector<double>> speeds;
  return speeds;
}

// Takes a copy, so sorting leaves the recorded order alone. An even count averages the two middle
// values: 1, 3, 5, 9 gives (3 + 5) / 2 = 4. The list must not be empty; Record creates an entry
// together with its first value, and main checks for the rest.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// For speeds, where more is better; the list must not be empty. Times per symbol take the minimum
// instead.
double Best(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }
std::map<std::string, size_t>& Sizes() {
  static std::map<std::string, size_t> sizes;
  return sizes;
}

// Starts at construction, so it is declared right before the work to be timed. The steady clock is
// not moved by changes to the system time.
class Timer {
 public:
  Timer() : m_start(std::chrono::steady_clock::now()) {}
  double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }

 private:
  std::chrono::steady_clock::time_point m_start;
};

void Record(benchmark::State& state, const char* name, size_t bytes, double seconds) {
  double speed = static_cast<double>(bytes) / seconds / 1e6;
  // The benchmarks are registered with UseManualTime, so this is the time the library reports, and
  // anything done outside the timer stays out of it. As an example of the speed, 67108864 bytes in
  // 0.5 s are 134.2 MB/s.
  state.SetIterationTime(seconds);
  state.counters["MB/s"] = speed;
  // The counter above keeps just the latest iteration's value; this list keeps all of them for the
  // median and the best.
  Speeds()[name].push_back(speed);
}

// Collects the encoder's output in memory, so no disk time enters the figures. The override
// returns the full count because the append takes all the bytes it is given.
class MemoryEncoder : public KAVROEncodeContext {
 public:
  MemoryEncoder() : KAVROEncodeContext(0x4000) {}
  uint32_t WriteNextData(const void* buffer, uint32_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    output.insert(output.end(), bytes, bytes + count);
    return count;
  }
  Bytes output;
};

enum class Code { Dictionary, Gamma, HuffmanShared, HuffmanPerContext, Arithmetic, Cipher };

// Runs one whole encoding: choose the procedure, feed the input in a single call, then finish
// before the output is taken. The arguments chosen here must agree with those in Decode, or the
// stream will not read back.
Bytes Encode(Code code, const Bytes& input) {
  MemoryEncoder encoder;
  // A first guess of half the input; a longer stream just makes the vector grow, within the
  // measured time.
  encoder.output.reserve(input.size() / 2);
  switch (code) {
    case Code::Dictionary: encoder.PrepareToEncodeKAVROCode(1); break;
    case Code::Gamma: encoder.PrepareToEncodeGammaCode(); break;
    case Code::HuffmanShared: encoder.PrepareToEncodeHuffmanCode(0); break;
    case Code::HuffmanPerContext: encoder.PrepareToEncodeHuffmanCode(1); break;
    case Code::Arithmetic: encoder.PrepareToEncodeArithmeticCode(); break;
    case Code::Cipher: encoder.PrepareToEncodeBSHFCrypt("bench"); break;
  }
  encoder.EncodeSymbols(input.data(), static_cast<uint32_t>(input.size()));
  encoder.Finish();
  // A member of a local object is not moved implicitly on return; without the move the whole
  // stream would be copied inside the timed call.
  return std::move(encoder.output);
}

// Decodes in 16 KiB pieces, as archives load entries.
size_t Decode(Code code, const Bytes& stream, Bytes& out) {
  EMemoryFile file;
  file.Open(stream.data(), static_cast<uint32_t>(stream.size()));
  KAVRODecodeContext decoder(0x10000);
  decoder.AttachFile(&file);
  // Mirrors the switch in Encode: 0 and 1 select the same Huffman variants on both sides, and the
  // cipher needs the same key string.
  switch (code) {
    case Code::Dictionary: decoder.PrepareDictionaryCode(); break;
    case Code::Gamma: decoder.PrepareGammaCode(); break;
    case Code::HuffmanShared: decoder.PrepareHuffmanCode(0); break;
    case Code::HuffmanPerContext: decoder.PrepareHuffmanCode(1); break;
    case Code::Arithmetic: decoder.PrepareArithmeticCode(); break;
    case Code::Cipher: decoder.PrepareBlockDescrambler("bench"); break;
  }
  size_t done = 0;
  while (done < out.size()) {
    // The last piece is cut to what is left, so the decoder never writes past the buffer. A full
    // 64 MiB takes 4096 calls.
    uint32_t ask = static_cast<uint32_t>(std::min<size_t>(0x4000, out.size() - done));
    uint32_t got = decoder.DecodeSymbols(out.data() + done, ask);
    done += got;
    // A short count ends the loop, which would otherwise spin forever on a decoder that returns 0.
    // The caller sees the shortfall in the returned total.
    if (got < ask) break;
  }
  return done;
}

const Bytes& DictionaryStream() {
  // Encoded once and kept, for the decode benchmark only; the encode benchmark makes a fresh
  // stream in each iteration.
  static const Bytes stream = Encode(Code::Dictionary, MixedData());
  return stream;
}

Bytes Deflate(const Bytes& input) {
  // size goes in as the capacity and comes back as the compressed length, to which the buffer is
  // then cut. compressBound gives the worst case, so incompressible input fits as well.
  uLongf size = compressBound(static_cast<uLong>(input.size()));
  Bytes out(size);
  compress2(out.data(), &size, input.data(), static_cast<uLong>(input.size()), 6);
  out.resize(size);
  return out;
}

const Bytes& ZlibStream() {
  static const Bytes stream = Deflate(MixedData());
  return stream;
}

void BM_DictionaryEncode(benchmark::State& state) {
  const Bytes& input = MixedData();
  for (auto _ : state) {
    Timer timer;
    Bytes stream = Encode(Code::Dictionary, input);
    // The clock is read while the arguments are evaluated, so storing the results is not timed.
    // The time does include allocating the output, here as in the zlib run.
    Record(state, "dictionary encode", input.size(), timer.Seconds());
    // Each iteration encodes the same input, so overwriting the earlier size loses nothing.
    Sizes()["dictionary"] = stream.size();
  }
}

void BM_ZlibDeflate6(benchmark::State& state) {
  const Bytes& input = MixedData();
  for (auto _ : state) {
    Timer timer;
    Bytes stream = Deflate(input);
    Record(state, "zlib deflate 6", input.size(), timer.Seconds());
    Sizes()["zlib"] = stream.size();
  }
}

void BM_DictionaryDecode(benchmark::State& state) {
  const Bytes& stream = DictionaryStream();
  // Allocated and filled with zeros before the loop, so that first touching its pages is not
  // charged to the decoder.
  Bytes out(kMixedSize);
  for (auto _ : state) {
    Timer timer;
    size_t done = Decode(Code::Dictionary, stream, out);
    Record(state, "dictionary decode", done, timer.Seconds());
    // From the second iteration on, the buffer still holds the bytes decoded before, so comparing
    // contents alone would miss a decoder that stops early; the count is tested as well. Both
    // tests come after the clock was read.
    if (done != out.size() || out != MixedData()) state.SkipWithError("dictionary decode differs");
  }
}

void BM_ZlibInflate(benchmark::State& state) {
  const Bytes& stream = ZlibStream();
  Bytes out(kMixedSize);
  for (auto _ : state) {
    Timer timer;
    // Set again in each iteration, because uncompress replaces the capacity with the length it
    // produced.
    uLongf size = static_cast<uLongf>(out.size());
    uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
    Record(state, "zlib inflate", size, timer.Seconds());
    if (size != out.size()) state.SkipWithError("inflate short");
  }
}

// Every entropy procedure on the first 16 MiB of the same data.
void BM_EntropyDecode(benchmark::State& state, Code code, const char* name) {
  // Shared by the runs of all the procedures, so it is copied once. The slice needs kMixedSize to
  // be at least 16 MiB.
  static const Bytes input(MixedData().begin(), MixedData().begin() + (16u << 20));
  // Encoded anew for each procedure, before the timed loop.
  const Bytes stream = Encode(code, input);
  Bytes out(input.size());
  for (auto _ : state) {
    Timer timer;
    size_t done = Decode(code, stream, out);
    Record(state, name, done, timer.Seconds());
    if (done != out.size() || out != input) state.SkipWithError("decode differs");
  }
}

// The arithmetic step alone, the unit every dictionary decision is coded in:
// the first 16 MiB of the data as symbols of one adaptive model.
// Nanoseconds per symbol of every iteration.
std::vector<double>& StepNanoseconds() {
  static std::vector<double> nanoseconds;
  return nanoseconds;
}

void BM_ArithmeticStep(benchmark::State& state) {
  static const Bytes input(MixedData().begin(), MixedData().begin() + (16u << 20));
  MemoryEncoder encoder;
  encoder.PrepareToEncodeArithmeticCode();
  KAVROFrequencyModel model;
  kavroInitFrequencyModel(&model);
  // The model adapts with each symbol, so the stream can only be decoded by a model that starts in
  // the same state and sees the same symbols in the same order.
  for (uint8_t byte : input) encoder.EncodeArithmeticSymbol(&model, byte);
  encoder.FinishKAVROCode();
  for (auto _ : state) {
    EMemoryFile file;
    file.Open(encoder.output.data(), static_cast<uint32_t>(encoder.output.size()));
    KAVRODecodeContext decoder(0x10000);
    decoder.AttachFile(&file);
    decoder.PrepareArithmeticCode();
    // The model still carries what the encoder or the previous iteration taught it. Without a
    // fresh start the first symbols would already be decoded with the wrong frequencies.
    kavroInitFrequencyModel(&model);
    bool same = true;
    Timer timer;
    // The comparison is part of the timed step, but gathers into a flag without leaving the loop,
    // so each iteration decodes the same number of symbols.
    for (uint8_t byte : input) same &= kavroDecodeArithmeticSymbol(&decoder, &model) == byte;
    double seconds = timer.Seconds();
    Record(state, "arithmetic step (one model)", input.size(), seconds);
    // One symbol is one byte: 0.5 s for 16777216 symbols is 29.8 ns each.
    StepNanoseconds().push_back(seconds * 1e9 / static_cast<double>(input.size()));
    if (!same) state.SkipWithError("arithmetic step differs");
  }
}

// Fixed iteration counts keep the long runs bounded. They are odd, so the median is a value that
// was really measured.
BENCHMARK(BM_DictionaryDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_DictionaryEncode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ZlibDeflate6)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ArithmeticStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// The second argument becomes part of the benchmark's name; the ones after it are passed on to the
// function, the last being the key in the summary.
BENCHMARK_CAPTURE(BM_EntropyDecode, gamma, Code::Gamma, "gamma decode")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_EntropyDecode, huffman_shared, Code::HuffmanShared, "huffman decode (shared tree)")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_EntropyDecode, huffman_per_context, Code::HuffmanPerContext, "huffman decode (per context)")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_EntropyDecode, arithmetic, Code::Arithmetic, "arithmetic decode")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_EntropyDecode, cipher, Code::Cipher, "cipher decode")
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& speeds = Speeds();
  const auto& sizes = Sizes();
  // A command-line filter may have left a benchmark out, and at() throws on a missing name, so
  // each comparison first asks for both of its sides.
  auto has = [&](const char* name) { return speeds.count(name) != 0; };
  auto median = [&](const char* name) { return Median(speeds.at(name)); };
  auto best = [&](const char* name) { return Best(speeds.at(name)); };
  std::printf("\nSummary on %zu MiB of mixed data (median and best of each one's iterations):\n", kMixedSize >> 20);
  for (const auto& [name, values] : speeds)
    std::printf("  %-30s %9.1f MB/s median %9.1f MB/s best (%zu)\n", name.c_str(), Median(values), Best(values),
                values.size());
  // Above 1 the dictionary decoder is faster. The best ratio sets each side's fastest iteration
  // against the other's, whichever iterations those were.
  if (has("dictionary decode") && has("zlib inflate"))
    std::printf("  decode: dictionary %.1f MB/s, zlib inflate %.1f MB/s, ratio %.3f median, %.3f best (goal >= 1.0)\n",
                median("dictionary decode"), median("zlib inflate"),
                median("dictionary decode") / median("zlib inflate"), best("dictionary decode") / best("zlib inflate"));
  if (!StepNanoseconds().empty() && has("zlib inflate")) {
    const std::vector<double>& steps = StepNanoseconds();
    // 1e3 divided by MB/s is nanoseconds per byte: 400 MB/s is 2.5 ns.
    std::printf("  arithmetic step: %.1f ns per symbol median, %.1f best; zlib inflate: %.2f ns per byte median\n",
                Median(steps), *std::min_element(steps.begin(), steps.end()), 1e3 / median("zlib inflate"));
  }
  if (has("dictionary encode") && has("zlib deflate 6"))
    std::printf("  encode: dictionary %.1f MB/s, zlib level 6 %.1f MB/s, ratio %.3f median, %.3f best\n",
                median("dictionary encode"), median("zlib deflate 6"),
                median("dictionary encode") / median("zlib deflate 6"),
                best("dictionary encode") / best("zlib deflate 6"));
  // Here a ratio below 1 favours the dictionary coder, as its stream is the smaller one. The
  // percentages are of the uncompressed size, so 16777216 bytes would print as 25.00%.
  if (sizes.count("dictionary") != 0 && sizes.count("zlib") != 0)
    std::printf("  size: dictionary %zu bytes (%.2f%%), zlib level 6 %zu bytes (%.2f%%), ratio %.3f\n",
                sizes.at("dictionary"), 100.0 * static_cast<double>(sizes.at("dictionary")) / kMixedSize,
                sizes.at("zlib"), 100.0 * static_cast<double>(sizes.at("zlib")) / kMixedSize,
                static_cast<double>(sizes.at("dictionary")) / static_cast<double>(sizes.at("zlib")));
  return 0;
}
