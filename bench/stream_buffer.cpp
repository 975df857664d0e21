// Byte stream buffer and synchronous stream file speed.
//
// Code writes: a code generator writes one byte at a time, leaves a 32-bit
// hole every 16 bytes and patches every hole at the end, against the same
// work on a std::vector<uint8_t>.
// Producer to consumer: one thread writes 64 KiB pieces into a synchronous
// stream file while another reads them, against a plain queue of byte
// vectors under a mutex and a condition variable; once with the consumer
// dropping each piece, once keeping them all to the end as the file does
// (so that fresh memory is touched in both).
// After the runs the ratios are printed (ours / reference, in time).

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/stream_buffer.h"
#include "base/sync_stream_file.h"

namespace {

constexpr uint32_t kCodeBytes = 1 << 20;
constexpr uint32_t kHoleEvery = 16;
constexpr uint32_t kStreamBytes = 64u << 20;
constexpr uint32_t kPiece = 64u << 10;

uint8_t Opcode(uint32_t i) { return static_cast<uint8_t>(i * 29 + 3); }

void CodeWritesStreamBuffer(benchmark::State& state) {
  std::vector<uint32_t> holes;
  holes.reserve(kCodeBytes / kHoleEvery);
  for (auto _ : state) {
    EStreamBuffer code;
    holes.clear();
    for (uint32_t i = 0; i < kCodeBytes; ++i) {
      if (i % kHoleEvery == 0) {
        holes.push_back(code.GetLength());
        const uint8_t hole[4] = {};
        code.Write(hole, 4);
      }
      uint8_t byte = Opcode(i);
      code.Write(&byte, 1);
    }
    for (uint32_t offset : holes) {
      uint32_t target = offset * 3;
      std::memcpy(code.GetRange(offset, 4), &target, 4);
    }
    benchmark::DoNotOptimize(code.GetRange(0, 1));
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * kCodeBytes);
}

void CodeWritesVector(benchmark::State& state) {
  std::vector<uint32_t> holes;
  holes.reserve(kCodeBytes / kHoleEvery);
  for (auto _ : state) {
    std::vector<uint8_t> code;
    holes.clear();
    for (uint32_t i = 0; i < kCodeBytes; ++i) {
      if (i % kHoleEvery == 0) {
        holes.push_back(static_cast<uint32_t>(code.size()));
        code.insert(code.end(), 4, 0);
      }
      code.push_back(Opcode(i));
    }
    for (uint32_t offset : holes) {
      uint32_t target = offset * 3;
      std::memcpy(code.data() + offset, &target, 4);
    }
    benchmark::DoNotOptimize(code.data());
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * kCodeBytes);
}

void ProducerConsumerSyncStream(benchmark::State& state) {
  std::vector<uint8_t> piece(kPiece, 0x5A);
  std::vector<uint8_t> in(kPiece);
  for (auto _ : state) {
    ESyncStreamFile file;
    file.Initialize(ESyncStreamFile::kUnknownLength, nullptr);
    std::thread producer([&] {
      for (uint32_t sent = 0; sent < kStreamBytes; sent += kPiece) file.Write(piece.data(), kPiece);
      file.Finish();
    });
    uint64_t received = 0;
    while (uint32_t got = file.Read(in.data(), kPiece)) received += got;
    producer.join();
    benchmark::DoNotOptimize(received);
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * kStreamBytes);
}

// The reference: pieces handed over in a locked queue.
class LockedQueue {
 public:
  void Push(std::vector<uint8_t> piece) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_pieces.push_back(std::move(piece));
    m_changed.notify_one();
  }
  void Close() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_closed = true;
    m_changed.notify_one();
  }
  bool Pop(std::vector<uint8_t>& piece) {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [this] { return !m_pieces.empty() || m_closed; });
    if (m_pieces.empty()) return false;
    piece = std::move(m_pieces.front());
    m_pieces.pop_front();
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::vector<uint8_t>> m_pieces;
  bool m_closed = false;
};

template <bool kKeepPieces>
void ProducerConsumerLockedQueue(benchmark::State& state) {
  std::vector<uint8_t> piece(kPiece, 0x5A);
  std::vector<uint8_t> in(kPiece);
  for (auto _ : state) {
    LockedQueue queue;
    std::thread producer([&] {
      for (uint32_t sent = 0; sent < kStreamBytes; sent += kPiece) queue.Push(piece);
      queue.Close();
    });
    uint64_t received = 0;
    std::vector<uint8_t> got;
    std::vector<std::vector<uint8_t>> kept;
    while (queue.Pop(got)) {
      // The consumer copies out as a file read would.
      std::memcpy(in.data(), got.data(), got.size());
      received += got.size();
      if (kKeepPieces) kept.push_back(std::move(got));
    }
    producer.join();
    benchmark::DoNotOptimize(received);
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * kStreamBytes);
}

BENCHMARK(CodeWritesStreamBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(CodeWritesVector)->Unit(benchmark::kMillisecond);
BENCHMARK(ProducerConsumerSyncStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProducerConsumerLockedQueue<false>)
    ->Name("ProducerConsumerLockedQueue")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ProducerConsumerLockedQueue<true>)
    ->Name("ProducerConsumerKeepingQueue")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Keeps each run's real time per iteration for the ratios.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> real_time;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) real_time[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void PrintRatio(const RecordingReporter& reporter, const char* ours, const char* reference) {
  auto a = reporter.real_time.find(ours);
  auto b = reporter.real_time.find(reference);
  if (a == reporter.real_time.end() || b == reporter.real_time.end() || b->second == 0) return;
  std::printf("%s / %s: %.3f ms / %.3f ms = %.2f\n", ours, reference, a->second, b->second, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintRatio(reporter, "CodeWritesStreamBuffer", "CodeWritesVector");
  PrintRatio(reporter, "ProducerConsumerSyncStream/real_time", "ProducerConsumerLockedQueue/real_time");
  PrintRatio(reporter, "ProducerConsumerSyncStream/real_time", "ProducerConsumerKeepingQueue/real_time");
  return 0;
}
