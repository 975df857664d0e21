// Conversion speed on a large Japanese text: the ANSI code page (code page
// 932) against iconv's CP932 on the same bytes, and the library's own
// encodings against iconv's converters for the same encodings. After the
// table, one line per pair gives both rates and their ratio from this run.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/jis_encoding.h"

namespace {

// ---------------------------------------------------------------- the text

constexpr size_t kTextUnits = 2'000'000;  // about 3.5 MB in Shift-JIS

// Kana (rows 0x24 and 0x25 of JIS X 0208) and kanji (rows 0x30 to 0x74, but
// the JIS X 0212 cells 0x4F54 to 0x4F7E), which every converter here has as
// double-byte codes, mixed with ASCII words and line ends in a fixed
// pseudo-random order.
const std::u16string& JapaneseText() {
  // Built once, on the first call, and shared by reference from then on, so both sides of a pair
  // convert the very same characters.
  static const std::u16string text = [] {
    std::u16string kana;
    std::u16string kanji;
    // The loop also passes values whose low byte lies outside the JIS cells 0x21 to 0x7E, such as
    // 0x2500; only the test of the converted value can drop those. The comparison is signed, so a
    // negative value is dropped too.
    for (int code = 0x2421; code <= 0x747E; ++code) {
      const int row = code >> 8;
      const int32_t value = tnlJISToUnicode(static_cast<uint16_t>(code));
      if (value <= 0xFF || (row > 0x25 && row < 0x30) || (code >= 0x4F54 && code <= 0x4F7E)) continue;
      (row <= 0x25 ? kana : kanji).push_back(static_cast<char16_t>(value));
    }
    std::u16string result;
    // The last pick may be a line end, which adds two units and overshoots the limit by one; the
    // spare room avoids a reallocation.
    result.reserve(kTextUnits + 64);
    uint32_t state = 12345;
    // A linear congruential generator whose unsigned product wraps modulo 2^32. The low eight bits
    // are dropped because they repeat after very short periods. From 12345 the first state is
    // 3554416254, shifted 13884438, so the first pick is 38 and the text starts with a kana.
    auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 8; };
    while (result.size() < kTextUnits) {
      const uint32_t pick = next() % 100;
      // Of 100 picks, on average 45 give kana, 30 kanji, 7 a space, 15 a letter and 3 a line end.
      // That is 103 units and 75 * 2 + 22 + 3 * 2 = 178 double- and single-byte code bytes, hence
      // some 1.73 bytes a unit. Changing the shares changes the work measured.
      if (pick < 45) {
        result.push_back(kana[next() % kana.size()]);
      } else if (pick < 75) {
        result.push_back(kanji[next() % kanji.size()]);
      } else if (pick < 97) {
        result.push_back(static_cast<char16_t>(pick < 82 ? u' ' : u'a' + next() % 26));
      } else {
        result += u"\r\n";
      }
    }
    return result;
  }();
  return text;
}

const std::string& AnsiText() {
  static const std::string bytes = [] {
    const std::u16string& text = JapaneseText();
    const int count = static_cast<int>(text.size());
    // The first call has no buffer and only returns the byte count; the string gets that size and
    // the second call fills it.
    std::string result(static_cast<size_t>(tnlWideToAnsi(text.data(), count, nullptr, 0)), '\0');
    tnlWideToAnsi(text.data(), count, result.data(), static_cast<int>(result.size()));
    return result;
  }();
  return bytes;
}

const std::string& EncodedText(int32_t encoding) {
  static std::map<int32_t, std::string> texts;
  // An empty entry means not encoded yet. References into a std::map survive later insertions, so
  // a caller may keep its text while others are added.
  std::string& bytes = texts[encoding];
  if (bytes.empty()) tnlEncodeText(bytes, JapaneseText(), encoding);
  return bytes;
}

// ---------------------------------------------------------------- iconv

class Iconv {
 public:
  // iconv_open takes the target encoding first and signals failure by the value -1 instead of
  // null, which is why ok() and the destructor compare with it.
  Iconv(const char* to_code, const char* from_code) : handle_(iconv_open(to_code, from_code)) {}
  ~Iconv() {
    if (handle_ != reinterpret_cast<iconv_t>(-1)) iconv_close(handle_);
  }
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  // Converts all of input into output (which has room); false on a refusal.
  bool Convert(const void* input, size_t size, std::vector<char>& output) {
    // Puts the converter back in its initial shift state, so nothing carries over from the
    // previous call, even one that stopped midway.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    // iconv's signature wants a non-const pointer, though it does not write to the input.
    char* in = static_cast<char*>(const_cast<void*>(input));
    size_t in_left = size;
    char* out = output.data();
    size_t out_left = output.size();
    // A successful call returns the number of irreversible conversions, which may be above zero;
    // only -1 is a refusal.
    if (iconv(handle_, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) return false;
    // Flushes a stateful encoding: ISO-2022-JP text that ends in double-byte mode gets its closing
    // escape here. The stateless encodings add nothing.
    iconv(handle_, nullptr, nullptr, &out, &out_left);
    return in_left == 0;
  }

 private:
  iconv_t handle_;
};

const char* IconvName(int32_t encoding) {
  // Indexed by the library's encoding number without a range check, so the order and count must
  // match the ranges 0 to 4 registered below.
  static const char* const names[] = {"SHIFT_JIS", "UTF-8", "ISO-2022-JP", "EUC-JP", "UTF-16LE"};
  return names[encoding];
}

// Times iconv over size bytes of input; the rate counts counted_bytes a run.
void TimeIconv(benchmark::State& state, const char* to_code, const char* from_code, const void* input, size_t size,
               size_t counted_bytes) {
  Iconv converter(to_code, from_code);
  // Room for the worst growth. In ISO-2022-JP one letter and one kanji, 4 bytes of UTF-16, can
  // take 3 + 1 + 3 + 2 = 9 bytes with their escapes, still under 16.
  std::vector<char> output(size * 4 + 16);
  // One untimed conversion proves that the pair of encodings exists and takes the whole text, so
  // the timed loop need not test each result.
  if (!converter.ok() || !converter.Convert(input, size, output)) {
    state.SkipWithError("iconv refuses the text");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(converter.Convert(input, size, output));
    benchmark::ClobberMemory();
  }
  // Encoding runs feed UTF-16 but count the encoded bytes, so that both sides of a pair are rated
  // in the same unit.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * counted_bytes));
}

// ---------------------------------------------------------------- code page 932

void AnsiToWide_Ours(benchmark::State& state) {
  const std::string& bytes = AnsiText();
  // Each byte of code page 932 yields at most one UTF-16 unit, so the byte count is enough
  // capacity.
  std::vector<char16_t> output(bytes.size());
  const int capacity = static_cast<int>(output.size());
  for (auto _ : state) {
    const int count = tnlAnsiToWide(bytes.data(), static_cast<int>(bytes.size()), output.data(), capacity);
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void AnsiToWide_Iconv(benchmark::State& state) {
  const std::string& bytes = AnsiText();
  TimeIconv(state, "UTF-16LE", "CP932", bytes.data(), bytes.size(), bytes.size());
}

void WideToAnsi_Ours(benchmark::State& state) {
  const std::u16string& text = JapaneseText();
  // A UTF-16 unit takes at most two bytes in code page 932.
  std::vector<char> output(text.size() * 2);
  const int capacity = static_cast<int>(output.size());
  for (auto _ : state) {
    const int count = tnlWideToAnsi(text.data(), static_cast<int>(text.size()), output.data(), capacity);
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * AnsiText().size()));
}

void WideToAnsi_Iconv(benchmark::State& state) {
  const std::u16string& text = JapaneseText();
  // The strings hold units in host order, so this name assumes a little-endian host. Naming the
  // byte order also keeps iconv from dealing in byte order marks.
  TimeIconv(state, "CP932", "UTF-16LE", text.data(), text.size() * 2, AnsiText().size());
}

// ---------------------------------------------------------------- the library's encodings

// Rates count the encoded bytes of each encoding.
void DecodeText_Ours(benchmark::State& state) {
  const auto encoding = static_cast<int32_t>(state.range(0));
  // Fetched before the loop, so the encoding that produces the input is not timed.
  const std::string& bytes = EncodedText(encoding);
  std::u16string target;
  for (auto _ : state) {
    tnlDecodeText(target, bytes, encoding);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void DecodeText_Iconv(benchmark::State& state) {
  const auto encoding = static_cast<int32_t>(state.range(0));
  const std::string& bytes = EncodedText(encoding);
  TimeIconv(state, "UTF-16LE", IconvName(encoding), bytes.data(), bytes.size(), bytes.size());
}

void EncodeText_Ours(benchmark::State& state) {
  const auto encoding = static_cast<int32_t>(state.range(0));
  const std::u16string& text = JapaneseText();
  std::string target;
  for (auto _ : state) {
    tnlEncodeText(target, text, encoding);
    benchmark::DoNotOptimize(target.data());
  }
  // If this is the first request for the encoding, the text is encoded here, after the timed loop
  // has ended.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * EncodedText(encoding).size()));
}

void EncodeText_Iconv(benchmark::State& state) {
  const auto encoding = static_cast<int32_t>(state.range(0));
  const std::u16string& text = JapaneseText();
  TimeIconv(state, IconvName(encoding), "UTF-16LE", text.data(), text.size() * 2, EncodedText(encoding).size());
}

BENCHMARK(AnsiToWide_Ours);
BENCHMARK(AnsiToWide_Iconv);
BENCHMARK(WideToAnsi_Ours);
BENCHMARK(WideToAnsi_Iconv);
// Both ends are included, giving names from DecodeText_Ours/0 to DecodeText_Ours/4; PrintRatios
// reads the number back out of them.
BENCHMARK(DecodeText_Ours)->DenseRange(0, 4);
BENCHMARK(DecodeText_Iconv)->DenseRange(0, 4);
BENCHMARK(EncodeText_Ours)->DenseRange(0, 4);
BENCHMARK(EncodeText_Iconv)->DenseRange(0, 4);

// ---------------------------------------------------------------- ratios

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // SetBytesProcessed produces this counter; a run without it is left out. Runs that share a
      // name overwrite each other, so the last rate stays.
      auto rate = run.counters.find("bytes_per_second");
      if (!run.error_occurred && rate != run.counters.end()) rates_[run.benchmark_name()] = rate->second;
    }
  }

  void PrintRatios() const {
    std::printf("\n%-28s %12s %12s %8s\n", "conversion", "ours MB/s", "iconv MB/s", "ratio");
    for (const auto& [name, ours] : rates_) {
      const size_t mark = name.find("_Ours");
      if (mark == std::string::npos) continue;
      std::string peer = name;
      // DecodeText_Ours/2 looks for DecodeText_Iconv/2, and its label goes from DecodeText/2 to
      // DecodeText ISO-2022-JP. Renaming a benchmark without keeping the two suffixes drops its
      // line.
      peer.replace(mark, 5, "_Iconv");
      auto found = rates_.find(peer);
      // A command-line filter may have run just one side of the pair.
      if (found == rates_.end()) continue;
      std::string label = name.substr(0, mark) + name.substr(mark + 5);
      const size_t slash = label.find('/');
      if (slash != std::string::npos)
        label = label.substr(0, slash) + " " + IconvName(std::stoi(label.substr(slash + 1)));
      // Rates are in millions of bytes; a ratio above 1 means the library is faster than iconv.
      std::printf("%-28s %12.1f %12.1f %7.2fx\n", label.c_str(), ours / 1e6, found->second / 1e6, ours / found->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Also builds both shared texts before a benchmark starts.
  std::printf("text: %zu UTF-16 units, %zu bytes of Shift-JIS (code page 932)\n", JapaneseText().size(),
              AnsiText().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
