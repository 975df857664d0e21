/*
 * Exercises a stream file that one thread fills while another reads, with an optional second file
 * that takes full blocks out of memory. Bytes come from a formula over their stream position, so a
 * piece read back can be checked without a record of what was written. Calls that may wait run on
 * threads of their own, and the tests check that they stay blocked, then release them by writing
 * more or by finishing the file. Initialize comes before the first use and starts the stream
 * afresh, while Finish ends it. The later tests cover the spill file, its failures and large
 * offsets, then snapshots, and last all of these running at once.
 */
#include "base/sync_stream_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/faulty_file.h"
#include "base/memory_file.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Block counts in the tests follow this value, but it has to be larger than the 100 bytes used as
// a partial block. It must also divide 2 GiB evenly, or no block would start exactly at the offset
// the large spill test looks for.
constexpr uint32_t kBlock = ESyncStreamFile::kBlockSize;
constexpr uint32_t kUnknown = ESyncStreamFile::kUnknownLength;
constexpr uint32_t kForever = ESyncStreamFile::kNoTimeLimit;

// The byte at a stream position, so that any piece can be checked alone.
uint8_t ByteAt(uint64_t position) { return static_cast<uint8_t>((position * 31) ^ (position >> 13)); }

// Depends only on the position, so Bytes(50, 10) equals the last ten bytes of Bytes(0, 60).
// Expected data can therefore be cut differently from the writes that produced it.
std::vector<uint8_t> Bytes(uint64_t from, size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = ByteAt(from + i);
  return bytes;
}

// The start position only picks the pattern; Write is not told about it and appends. A caller must
// pass the number of bytes written since Initialize, or later comparisons fail although the file
// is right.
uint32_t WriteBytes(ESyncStreamFile& file, uint64_t from, size_t count) {
  auto bytes = Bytes(from, count);
  return file.Write(bytes.data(), static_cast<uint32_t>(count));
}

// Takes what has already arrived, up to count, without waiting for the rest. The vector is cut to
// the returned count, so comparing it with Bytes checks the length as well as the content.
std::vector<uint8_t> ReadNow(ESyncStreamFile& file, uint32_t count) {
  std::vector<uint8_t> bytes(count);
  bytes.resize(file.ReadWithTimeout(bytes.data(), count, 1, kForever));
  return bytes;
}

// The cast drops fractions, so 49.9 ms counts as 49 and a lower bound of 50 is met only after 50
// full milliseconds. The steady clock is not moved by changes to the system time.
int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A blocking call on another thread. Settle() waits for it; when it does not
// come back in time the file is finished to release it and the test fails.
template <class Result>
class Blocked {
 public:
  // The async policy forces a thread of its own. Under the default policy the call could be
  // deferred until get(), and wait_for would then never report it ready.
  template <class Call>
  Blocked(ESyncStreamFile& file, Call call) : m_file(file), m_result(std::async(std::launch::async, call)) {}

  // A wait of zero length only polls, so it can be asked repeatedly before Settle.
  bool Returned() { return m_result.wait_for(0ms) == std::future_status::ready; }

  // Call it once for each object: get() takes the result out and leaves the future without one.
  Result Settle() {
    if (m_result.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the blocked call did not come back";
      m_file.Finish();
    }
    return m_result.get();
  }

 private:
  // Held by reference, and the future's destructor waits for its thread. Declare the file before
  // this object so that it is still there when the call ends.
  ESyncStreamFile& m_file;
  std::future<Result> m_result;
};

TEST(SyncStreamFile, ReadsTakeWhatIsThere) {
  ESyncStreamFile file;
  EXPECT_STREQ(file.GetClassName(), "ESyncStreamFile");
  EXPECT_EQ(file.IsKindOf("TNLFileObject"), 1);
  ASSERT_EQ(file.Initialize(kUnknown, nullptr), 0);
  EXPECT_EQ(file.GetOpenFlags(), 7u);
  EXPECT_EQ(ReadNow(file, 10).size(), 0u);

  ASSERT_EQ(WriteBytes(file, 0, 30), 30u);
  auto start = Clock::now();
  EXPECT_EQ(ReadNow(file, 100), Bytes(0, 30));
  EXPECT_LT(MillisecondsSince(start), 1000);
  EXPECT_EQ(file.GetPosition(), 30u);

  // With a time limit, what came in time is returned when the limit passes.
  ASSERT_EQ(WriteBytes(file, 30, 30), 30u);
  std::vector<uint8_t> bytes(100);
  start = Clock::now();
  EXPECT_EQ(file.ReadWithTimeout(bytes.data(), 100, 0, 50), 30u);
  EXPECT_GE(MillisecondsSince(start), 50);
  // Besides trimming the result, this sizes the buffer for the blocking read below. That read
  // writes into it from another thread, so the vector must be left alone until Settle returns.
  bytes.resize(30);
  EXPECT_EQ(bytes, Bytes(30, 30));

  // A blocking read returns once the rest arrives.
  Blocked<uint32_t> read(file, [&] { return file.Read(bytes.data(), 30); });
  // Gives the read time to reach its wait. A thread that starts late has not returned either, so a
  // slow machine cannot make the next check fail.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(read.Returned());
  // Ten bytes are too few for a read of 30. The next 25 make 35, of which 30 are taken, so the
  // position becomes 90 while 95 bytes have been written.
  ASSERT_EQ(WriteBytes(file, 60, 10), 10u);
  ASSERT_EQ(WriteBytes(file, 70, 25), 25u);
  EXPECT_EQ(read.Settle(), 30u);
  EXPECT_EQ(bytes, Bytes(60, 30));
  EXPECT_EQ(file.GetPosition(), 90u);
}

TEST(SyncStreamFile, FinishEndsWaitsForGood) {
  ESyncStreamFile file;
  file.Initialize(kUnknown, nullptr);
  uint8_t byte = 0;
  Blocked<uint32_t> read(file, [&] { return file.Read(&byte, 1); });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(read.Returned());
  file.Finish();
  EXPECT_EQ(read.Settle(), 0u);
  EXPECT_EQ(file.GetOpenFlags(), uint32_t{TNL_FILE_READ});

  // Later waits return at once, including long timed ones.
  auto start = Clock::now();
  EXPECT_EQ(file.Read(&byte, 1), 0u);
  // The limit of 60000 ms is far above the bound of 5000 ms checked below, so sitting out the
  // limit on a finished file would show.
  EXPECT_EQ(file.ReadWithTimeout(&byte, 1, 0, 60000), 0u);
  EXPECT_LT(MillisecondsSince(start), 5000);

  // Bytes written before the end are still read after it.
  file.Initialize(kUnknown, nullptr);
  WriteBytes(file, 0, 5);
  file.Finish();
  std::vector<uint8_t> bytes(10);
  // Asks for more than was written: after the end a read comes back short with 5 bytes instead of
  // waiting for the other 5.
  EXPECT_EQ(file.Read(bytes.data(), 10), 5u);
  bytes.resize(5);
  EXPECT_EQ(bytes, Bytes(0, 5));

  // Initialize clears the end: a timed read waits again.
  file.Initialize(kUnknown, nullptr);
  // The five bytes of the previous round are gone, as Initialize drops the content along with the
  // end mark.
  EXPECT_EQ(file.GetLength(), 0u);
  start = Clock::now();
  EXPECT_EQ(file.ReadWithTimeout(&byte, 1, 0, 30), 0u);
  EXPECT_GE(MillisecondsSince(start), 30);
}

TEST(SyncStreamFile, TimedReadOnAnIdleFile) {
  ESyncStreamFile file;
  file.Initialize(kUnknown, nullptr);
  uint8_t bytes[8];
  auto start = Clock::now();
  EXPECT_EQ(file.ReadWithTimeout(bytes, 8, 0, 50), 0u);
  int64_t waited = MillisecondsSince(start);
  EXPECT_GE(waited, 50);
  EXPECT_LT(waited, 5000);

  // Data that comes within the limit ends the wait early.
  std::thread producer([&] {
    std::this_thread::sleep_for(20ms);
    WriteBytes(file, 0, 8);
  });
  start = Clock::now();
  EXPECT_EQ(file.ReadWithTimeout(bytes, 8, 0, 20000), 8u);
  EXPECT_LT(MillisecondsSince(start), 10000);
  // A std::thread destroyed while still joinable terminates the program. The checks before this
  // line are EXPECTs, which do not leave the test, so the join is reached even when they fail.
  producer.join();
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), Bytes(0, 8));
}

TEST(SyncStreamFile, SeekWaitsForTheDataOrTheEnd) {
  {
    ESyncStreamFile file;
    file.Initialize(kUnknown, nullptr);
    Blocked<uint32_t> seek(file, [&] { return file.Seek(1000, TNL_SEEK_BEGIN); });
    WriteBytes(file, 0, 500);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(seek.Returned());
    // Now 1100 bytes are there, enough for the target of 1000. The 100 past it are all that the
    // following read for 500 can get.
    WriteBytes(file, 500, 600);
    EXPECT_EQ(seek.Settle(), 1000u);
    EXPECT_EQ(ReadNow(file, 500), Bytes(1000, 100));
  }
  {
    ESyncStreamFile file;
    file.Initialize(kUnknown, nullptr);
    WriteBytes(file, 0, 100);
    ASSERT_EQ(ReadNow(file, 40).size(), 40u);
    Blocked<uint32_t> seek(file, [&] { return file.Seek(5000, TNL_SEEK_BEGIN); });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(seek.Returned());
    file.Finish();
    // An unreachable target leaves the position where it was, at 40, and does not move it to the
    // end at 100.
    EXPECT_EQ(seek.Settle(), 40u);
    EXPECT_EQ(file.GetPosition(), 40u);
  }
  {
    // From the end, the expected length counts.
    ESyncStreamFile file;
    file.Initialize(1000, nullptr);
    WriteBytes(file, 0, 10);
    // The target is 1000 - 500 = 500. Counting from the bytes written so far would give 0 with 10
    // bytes or 110 with 610, so the result shows which length was used whatever the thread timing.
    Blocked<uint32_t> seek(file, [&] { return file.Seek(-500, TNL_SEEK_END); });
    WriteBytes(file, 10, 600);
    EXPECT_EQ(seek.Settle(), 500u);
  }
}

TEST(SyncStreamFile, TargetsBeforeTheStartAreTheStart) {
  ESyncStreamFile file;
  file.Initialize(kUnknown, nullptr);
  WriteBytes(file, 0, 100);
  struct Case {
    int32_t distance;
    int32_t origin;
    uint32_t position;
  } cases[] = {
      {-10, TNL_SEEK_BEGIN, 0}, {-100, TNL_SEEK_CURRENT, 0}, {-200, TNL_SEEK_END, 0},
      {INT32_MIN, TNL_SEEK_CURRENT, 0}, {-60, TNL_SEEK_END, 40}, {30, 5, 40},
  };
  // The cases share one file and run in order. Position 40 comes from 100 - 60, and the last case
  // relies on it: origin 5 moves nothing, where a move by 30 would end at 30 or 70.
  for (const auto& c : cases) {
    Blocked<uint32_t> seek(file, [&] { return file.Seek(c.distance, c.origin); });
    EXPECT_EQ(seek.Settle(), c.position) << c.distance << "/" << c.origin;
  }
  EXPECT_EQ(ReadNow(file, 10), Bytes(40, 10));
}

TEST(SyncStreamFile, ExpectedLengthUntilFinish) {
  ESyncStreamFile file;
  file.Initialize(1000, nullptr);
  WriteBytes(file, 0, 10);
  EXPECT_EQ(file.GetLength(), 1000u);
  // Has the same effect here as Finish: the expected 1000 gives way to the 10 bytes written, and
  // the file becomes read-only.
  EXPECT_EQ(file.SetEndOfFile(), 0);
  EXPECT_EQ(file.GetLength(), 10u);
  EXPECT_EQ(file.GetOpenFlags(), uint32_t{TNL_FILE_READ});

  file.Initialize(kUnknown, nullptr);
  WriteBytes(file, 0, 10);
  EXPECT_EQ(file.GetLength(), 10u);
  // An expected length that turns out too small does not cap the reported one: with 10 bytes
  // written against 5 expected, the length is 10.
  file.Initialize(5, nullptr);
  WriteBytes(file, 0, 10);
  EXPECT_EQ(file.GetLength(), 10u);
}

TEST(SyncStreamFile, FullBlocksNobodyUsesMoveToTheSpillFile) {
  test::FaultyFile spill;
  ESyncStreamFile file;
  file.Initialize(kUnknown, &spill);
  // Three blocks are full and move out; the fourth holds 100 bytes and stays in memory. The next
  // write fills it exactly, and it moves at once without waiting for a byte of the block after it.
  ASSERT_EQ(WriteBytes(file, 0, 3 * kBlock + 100), 3 * kBlock + 100);
  ASSERT_EQ(spill.GetLength(), 3 * kBlock);
  EXPECT_EQ(std::vector<uint8_t>(spill.GetData(), spill.GetData() + 3 * kBlock), Bytes(0, 3 * kBlock));
  ASSERT_EQ(WriteBytes(file, 3 * kBlock + 100, kBlock - 100), kBlock - 100);
  ASSERT_EQ(spill.GetLength(), 4 * kBlock);

  // The bytes now live only there: a change in the spill file shows.
  spill.Seek(0x10, TNL_SEEK_BEGIN);
  spill.Write("\xAB", 1);
  spill.Seek(3 * kBlock + 0x10, TNL_SEEK_BEGIN);
  spill.Write("\xCD", 1);
  auto expected = Bytes(0, 4 * kBlock);
  expected[0x10] = 0xAB;
  expected[3 * kBlock + 0x10] = 0xCD;
  EXPECT_EQ(ReadNow(file, 4 * kBlock), expected);
}

TEST(SyncStreamFile, AReaderKeepsItsBlockInMemory) {
  test::FaultyFile spill;
  ESyncStreamFile file;
  file.Initialize(kUnknown, &spill);
  WriteBytes(file, 0, 100);
  ASSERT_EQ(ReadNow(file, 50), Bytes(0, 50));
  // The writer leaves the full block, but the reader is still in it.
  WriteBytes(file, 100, kBlock);
  EXPECT_EQ(spill.GetLength(), 0u);
  // Reading on into the next block leaves the first, which then moves out.
  ASSERT_EQ(ReadNow(file, kBlock), Bytes(50, kBlock));
  EXPECT_EQ(spill.GetLength(), kBlock);
  EXPECT_EQ(std::vector<uint8_t>(spill.GetData(), spill.GetData() + kBlock), Bytes(0, kBlock));
  // Going back reads it in again.
  Blocked<uint32_t> seek(file, [&] { return file.Seek(10, TNL_SEEK_BEGIN); });
  EXPECT_EQ(seek.Settle(), 10u);
  EXPECT_EQ(ReadNow(file, 20), Bytes(10, 20));
}

TEST(SyncStreamFile, SpillFailuresLoseNothing) {
  {
    // Refused writes: the blocks stay in memory.
    test::FaultyFile spill;
    spill.write_budget = 0;
    ESyncStreamFile file;
    file.Initialize(kUnknown, &spill);
    ASSERT_EQ(WriteBytes(file, 0, 4 * kBlock), 4 * kBlock);
    EXPECT_EQ(ReadNow(file, 4 * kBlock), Bytes(0, 4 * kBlock));
  }
  {
    // A seek that lands elsewhere counts as a failed write too.
    test::FaultyFile spill;
    spill.misplace_seeks = true;
    ESyncStreamFile file;
    file.Initialize(kUnknown, &spill);
    ASSERT_EQ(WriteBytes(file, 0, 2 * kBlock), 2 * kBlock);
    EXPECT_EQ(ReadNow(file, 2 * kBlock), Bytes(0, 2 * kBlock));
  }
  {
    // A block that cannot be read back ends the read short, without
    // garbage, and can be read once the file answers again.
    test::FaultyFile spill;
    ESyncStreamFile file;
    file.Initialize(kUnknown, &spill);
    ASSERT_EQ(WriteBytes(file, 0, 2 * kBlock), 2 * kBlock);
    spill.refuse_reads = true;
    // The failed read must not move the position either: the same call below starts from byte 0
    // again and gets both blocks.
    EXPECT_EQ(ReadNow(file, 2 * kBlock).size(), 0u);
    // A snapshot needs the content of every block, so one that cannot be read back means no copy
    // rather than one with a gap.
    EXPECT_EQ(file.Duplicate(), nullptr);
    spill.refuse_reads = false;
    EXPECT_EQ(ReadNow(file, 2 * kBlock), Bytes(0, 2 * kBlock));
  }
}

// A spill file over a 64-bit space that keeps only the blocks at or past
// `kept_from`, and whose 32-bit Seek takes the distance as signed, as a disk
// file does.
class SparseSpill : public TNLFileObject {
 public:
  explicit SparseSpill(uint64_t kept_from) : m_kept_from(kept_from) {}

  std::map<uint64_t, std::vector<uint8_t>> kept;
  uint64_t writes = 0;

  TNLFileObject* Duplicate() override { return nullptr; }
  // Blocks are found by the exact offset at which they were written. A read that starts elsewhere,
  // or wants more than was stored there, gets 0 bytes.
  uint32_t Read(void* buffer, uint32_t count) override {
    auto found = kept.find(m_position);
    if (found == kept.end() || found->second.size() < count) return 0;
    std::memcpy(buffer, found->second.data(), count);
    return count;
  }
  // Reports success for dropped blocks too, so the stream can let go of them and the test does not
  // have to hold 2 GiB. The position does not advance, so a caller that skips the seek would hit
  // the same offset again.
  uint32_t Write(const void* buffer, uint32_t count) override {
    ++writes;
    if (m_position >= m_kept_from) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      kept[m_position].assign(bytes, bytes + count);
    }
    return count;
  }
  uint32_t GetLength() override { return 0; }
  // An offset of 2^31 squeezed into the signed distance turns negative and is ignored here. The
  // block would then be written at the old position, which the test notices.
  uint32_t Seek(int32_t distance, int32_t origin) override {
    if (origin == TNL_SEEK_BEGIN && distance >= 0) m_position = static_cast<uint64_t>(distance);
    return static_cast<uint32_t>(m_position);
  }
  uint32_t GetPosition() override { return static_cast<uint32_t>(m_position); }
  uint64_t SeekLarge(int64_t distance, int32_t origin) override {
    if (origin == TNL_SEEK_BEGIN && distance >= 0) m_position = static_cast<uint64_t>(distance);
    return m_position;
  }

 private:
  uint64_t m_kept_from;
  uint64_t m_position = 0;
};

TEST(SyncStreamFile, SpillOffsetsPastTwoGibibytes) {
  constexpr uint64_t kHigh = uint64_t{1} << 31;
  SparseSpill spill(kHigh);
  ESyncStreamFile file;
  file.Initialize(kUnknown, &spill);
  // 2 GiB of one repeated megabyte, then one block with bytes of its own.
  std::vector<uint8_t> megabyte(1 << 20, 0x5A);
  // 2^31 / 2^20 gives 2048 writes, all below the kept range, so only the block written after the
  // loop is stored.
  for (uint64_t written = 0; written < kHigh; written += megabyte.size()) {
    ASSERT_EQ(file.Write(megabyte.data(), static_cast<uint32_t>(megabyte.size())), megabyte.size());
  }
  ASSERT_EQ(WriteBytes(file, kHigh, kBlock), kBlock);
  EXPECT_EQ(spill.writes, kHigh / kBlock + 1);
  ASSERT_EQ(spill.kept.size(), 1u);
  EXPECT_EQ(spill.kept.begin()->first, kHigh);
  EXPECT_EQ(spill.kept.begin()->second, Bytes(kHigh, kBlock));

  // A signed 32-bit distance reaches 2^31 - 1 at most, so getting to 2^31 takes a second step of
  // 1. The first seek lands in a block the spill dropped and must succeed all the same.
  Blocked<uint32_t> near(file, [&] { return file.Seek(INT32_MAX, TNL_SEEK_BEGIN); });
  EXPECT_EQ(near.Settle(), uint32_t{INT32_MAX});
  Blocked<uint32_t> there(file, [&] { return file.Seek(1, TNL_SEEK_CURRENT); });
  EXPECT_EQ(there.Settle(), kHigh);
  EXPECT_EQ(ReadNow(file, kBlock), Bytes(kHigh, kBlock));
}

TEST(SyncStreamFile, DuplicateIsASnapshot) {
  test::FaultyFile spill;
  ESyncStreamFile file;
  file.Initialize(kUnknown, &spill);
  WriteBytes(file, 0, 2 * kBlock + 100);
  ASSERT_EQ(ReadNow(file, 40).size(), 40u);
  // Compared again after the copy is made: taking a snapshot reads spilled blocks but must not add
  // to the spill file.
  uint32_t spilled = spill.GetLength();
  std::unique_ptr<TNLFileObject> copy(file.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetClassName(), "EMemoryFile");
  EXPECT_EQ(copy->GetLength(), 2 * kBlock + 100);
  EXPECT_EQ(copy->GetPosition(), 40u);
  EXPECT_EQ(spill.GetLength(), spilled);

  WriteBytes(file, 2 * kBlock + 100, 500);
  EXPECT_EQ(copy->GetLength(), 2 * kBlock + 100);
  std::vector<uint8_t> bytes(3 * kBlock);
  copy->Seek(0, TNL_SEEK_BEGIN);
  bytes.resize(copy->Read(bytes.data(), 3 * kBlock));
  EXPECT_EQ(bytes, Bytes(0, 2 * kBlock + 100));
  // The snapshot is a file of its own.
  copy->Seek(0, TNL_SEEK_BEGIN);
  EXPECT_EQ(copy->Write("x", 1), 1u);
  // Seeking, reading and writing in the copy has not moved the stream, which still goes on from
  // byte 40.
  EXPECT_EQ(ReadNow(file, 1), Bytes(40, 1));
}

// A producer fills the file while a reader blocks on it and another thread
// takes snapshots; the owner cancels by finishing the file, before or while
// the producer still writes. Nothing may hang, leak or be read out of order.
TEST(SyncStreamFile, ProducerAndReaderCancelledMidway) {
  for (bool finish_while_writing : {false, true}) {
    SCOPED_TRACE(finish_while_writing ? "finished while writing" : "finished after the producer");
    test::FaultyFile spill;
    ESyncStreamFile file;
    file.Initialize(kUnknown, &spill);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> produced{0};

    auto producer = std::async(std::launch::async, [&] {
      // Fixed seeds repeat the same sequence of sizes in each run; only the interleaving of the
      // threads varies.
      std::mt19937 random(7);
      uint64_t position = 0;
      while (!stop.load()) {
        uint32_t size = 1 + random() % 5000;
        // Counts what Write accepted, not what was offered, so the total still matches GetLength
        // when Finish arrives between or during writes.
        position += WriteBytes(file, position, size);
        produced.store(position);
        if (random() % 8 == 0) std::this_thread::yield();
      }
    });
    auto reader = std::async(std::launch::async, [&] {
      std::mt19937 random(11);
      std::vector<uint8_t> bytes(20000);
      uint64_t position = 0;
      bool in_order = true;
      for (;;) {
        uint32_t want = 1 + random() % 20000;
        // Read waits until it has the whole count or the stream ends. A short result is therefore
        // still data, and only 0 stops the loop.
        uint32_t got = file.Read(bytes.data(), want);
        if (got == 0) break;
        for (uint32_t i = 0; i < got; ++i) in_order = in_order && bytes[i] == ByteAt(position + i);
        position += got;
      }
      return std::make_pair(position, in_order);
    });
    // Snapshots are checked at every 997th byte.
    auto observer = std::async(std::launch::async, [&] {
      uint32_t good_snapshots = 0;
      std::vector<uint8_t> bytes;
      // The body runs at least once even if the producer has already stopped. A continue jumps to
      // the condition, so a failed snapshot is retried only while the test is running.
      do {
        std::unique_ptr<TNLFileObject> copy(file.Duplicate());
        if (copy == nullptr) continue;
        bytes.resize(copy->GetLength());
        copy->Seek(0, TNL_SEEK_BEGIN);
        if (copy->Read(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size()) continue;
        bool in_order = true;
        for (size_t i = 0; i < bytes.size(); i += 997) in_order = in_order && bytes[i] == ByteAt(i);
        if (in_order) ++good_snapshots;
        std::this_thread::sleep_for(5ms);
      } while (!stop.load());
      return good_snapshots;
    });

    // Runs until 4 MiB are produced, or for about three seconds on a slow machine.
    auto start = Clock::now();
    while (produced.load() < (4u << 20) && MillisecondsSince(start) < 3000) std::this_thread::sleep_for(1ms);
    // Comes before the stop flag, so the producer is still in its loop when the file ends.
    if (finish_while_writing) file.Finish();
    stop.store(true);
    ASSERT_EQ(producer.wait_for(10s), std::future_status::ready);
    producer.get();
    // Without a finish the reader would go on waiting for bytes nobody writes, so this has to
    // precede the wait for it. After an early finish it is a repeated call, which must do no harm.
    file.Finish();
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    auto [read, in_order] = reader.get();
    ASSERT_EQ(observer.wait_for(10s), std::future_status::ready);
    EXPECT_GT(observer.get(), 0u);

    EXPECT_TRUE(in_order);
    EXPECT_GT(read, 0u);
    // Once the producer has stopped before the end, each accepted byte must reach the reader. With
    // an end in the middle of writing only the upper bound is required.
    if (finish_while_writing) {
      EXPECT_LE(read, produced.load());
    } else {
      EXPECT_EQ(read, produced.load());
    }
    EXPECT_EQ(file.GetLength(), produced.load());
  }
}

}  // namespace
