// Record files: scanning many small records, and the cost of reading through
// two levels of records against reading the memory file directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/memory_file.h"
#include "base/tcx_file.h"

namespace {

// Also the item count each iteration reports, so the writer and both scans must go by this same
// number.
constexpr uint32_t kSmallRecords = 100000;
// Exactly 1 MiB, which lets main read the time of one iteration as a time per MiB.
constexpr uint32_t kNestedBody = 1 << 20;

// The bytes of a record file whose records fill() writes.
template <class Fill>
std::vector<uint8_t> WrittenFile(Fill fill) {
  EMemoryFile file;
  file.Create(0);
  TCX_FILE_HEADER header;
  TCXFile::SetFileHeader(&header, TCX_FILE_ID_UNDEFINED, nullptr);
  TCXFile tcx;
  tcx.Open(&file, &header);
  fill(tcx);
  // fill may return with records still open, as NestedFile's does, so the bytes are taken only
  // after Close.
  tcx.Close();
  return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

const std::vector<uint8_t>& SmallRecordsFile() {
  static const std::vector<uint8_t> bytes = WrittenFile([](TCXFile& tcx) {
    for (uint32_t i = 0; i < kSmallRecords; ++i) {
      // Record names are eight characters, padded with spaces: "item" takes four.
      tcx.DescendRecord("item    ");
      tcx.Write(&i, sizeof i);
      tcx.AscendRecord();
    }
  });
  return bytes;
}

const std::vector<uint8_t>& NestedFile() {
  static const std::vector<uint8_t> bytes = WrittenFile([](TCXFile& tcx) {
    tcx.DescendRecord("Stream  ");
    tcx.DescendRecord("ImageFrm");
    std::vector<uint8_t> body(kNestedBody);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31);
    // The body has to stay the last thing written, since BM_ReadDirect takes the final kNestedBody
    // bytes of the file as the body.
    tcx.Write(body.data(), kNestedBody);
  });
  return bytes;
}

// A container read over the bytes.
struct Reader {
  explicit Reader(const std::vector<uint8_t>& bytes) {
    input.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
    tcx.Open(&input, nullptr);
  }
  // Declared before tcx, which is opened on its address, and so destroyed after it.
  EMemoryFile input;
  TCXFile tcx;
};

void BM_ScanSmallRecords(benchmark::State& state) {
  const auto& bytes = SmallRecordsFile();
  for (auto _ : state) {
    // A scan uses up the container, so each iteration opens a new one; that small cost is part of
    // the time.
    Reader reader(bytes);
    TCXFile& tcx = reader.tcx;
    uint32_t sum = 0;
    // A null name accepts the next record whatever it is called; a nonzero result ends the scan.
    while (tcx.DescendRecord(nullptr) == 0) {
      uint32_t value = 0;
      tcx.Read(&value, sizeof value);
      // The sum of 0 to 99999 is 4999950000, which wraps to 704982704 in 32 bits; it only keeps
      // the reads from being optimized away.
      sum += value;
      tcx.AscendRecord();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSmallRecords);
}
BENCHMARK(BM_ScanSmallRecords)->Unit(benchmark::kMillisecond);

void BM_SearchPastSmallRecords(benchmark::State& state) {
  const auto& bytes = SmallRecordsFile();
  for (auto _ : state) {
    Reader reader(bytes);
    TCXFile& tcx = reader.tcx;
    // No record has this name, so a single call has to pass all kSmallRecords of them.
    benchmark::DoNotOptimize(tcx.DescendRecord("missing "));
  }
  state.SetItemsProcessed(state.iterations() * kSmallRecords);
}
BENCHMARK(BM_SearchPastSmallRecords)->Unit(benchmark::kMillisecond);

void BM_ReadNested(benchmark::State& state) {
  const auto& bytes = NestedFile();
  const auto chunk = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> buffer(chunk);
  Reader reader(bytes);
  TCXFile& tcx = reader.tcx;
  tcx.DescendRecord("Stream  ");
  tcx.DescendRecord("ImageFrm");
  for (auto _ : state) {
    // Position 0 is the start of the innermost record's body, so the two descents are made once,
    // outside the timing. With 64-byte chunks, 16384 reads return data and one more returns 0 to
    // end the loop.
    tcx.Seek(0, TNL_SEEK_BEGIN);
    while (tcx.Read(buffer.data(), chunk) != 0) benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kNestedBody});
}
// main looks these runs up by name and argument, so its chunk list must match the values here and
// on BM_ReadDirect.
BENCHMARK(BM_ReadNested)->Arg(64)->Arg(4096);

void BM_ReadDirect(benchmark::State& state) {
  const auto& bytes = NestedFile();
  const auto chunk = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> buffer(chunk);
  EMemoryFile input;
  // The same body, without the records around it.
  input.Open(bytes.data() + bytes.size() - kNestedBody, kNestedBody);
  for (auto _ : state) {
    input.Seek(0, TNL_SEEK_BEGIN);
    while (input.Read(buffer.data(), chunk) != 0) benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kNestedBody});
}
BENCHMARK(BM_ReadDirect)->Arg(64)->Arg(4096);

// Keeps each run's time so that main can print the nested/direct ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The time is per iteration in the benchmark's own unit, nanoseconds for the two read benches.
    // A repeated name keeps its last run.
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* chunk : {"64", "4096"}) {
    auto nested = reporter.times.find(std::string("BM_ReadNested/") + chunk);
    auto direct = reporter.times.find(std::string("BM_ReadDirect/") + chunk);
    // A run left out by a command line filter has no entry, and a zero time cannot be divided by.
    if (nested == reporter.times.end() || direct == reporter.times.end() || direct->second <= 0) continue;
    // Nanoseconds per 1 MiB iteration over 1000 give microseconds per MiB: 50000 nested and 40000
    // direct print as 50.0 vs 40.0, ratio 1.25.
    std::printf("reads of %s bytes, two records deep vs direct: %.1f vs %.1f us per MiB, ratio %.2f\n", chunk,
                nested->second / 1000.0, direct->second / 1000.0, nested->second / direct->second);
  }
  benchmark::Shutdown();
  return 0;
}
