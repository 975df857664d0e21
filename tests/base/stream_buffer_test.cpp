#include "base/stream_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "base/faulty_file.h"
#include "base/memory_file.h"

namespace {

std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return bytes;
}

std::vector<uint8_t> Drain(EStreamBuffer& queue) {
  std::vector<uint8_t> bytes(queue.GetLength());
  EXPECT_EQ(queue.Read(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
  EXPECT_EQ(queue.GetLength(), 0u);
  return bytes;
}

bool Inside(const uint8_t* pointer, const uint8_t* begin, size_t size) {
  return pointer >= begin && pointer < begin + size;
}

// Two blocks of `first` and `second` bytes: a PutBuffer larger than the
// first block's free room always starts a new block.
void WriteTwoBlocks(EStreamBuffer& queue, const std::vector<uint8_t>& bytes, uint32_t first) {
  ASSERT_EQ(queue.Write(bytes.data(), first), first);
  auto second = static_cast<uint32_t>(bytes.size() - first);
  uint8_t* room = queue.PutBuffer(4097);
  ASSERT_NE(room, nullptr);
  std::memcpy(room, bytes.data() + first, second);
  queue.Flush(second);
  ASSERT_EQ(queue.GetLength(), bytes.size());
}

TEST(StreamBuffer, BlocksGrowInWholePagesAndSmallWritesStayInThem) {
  EStreamBuffer queue;
  auto bytes = Pattern(5003);
  ASSERT_EQ(queue.Write(bytes.data(), 5000), 5000u);
  EStreamBuffer::View view = queue.GetBuffer(0);
  ASSERT_EQ(view.size, 5000u);
  uint8_t* block = view.pointer;
  // 5000 bytes round up to one block of 8192: exactly 3192 bytes of room
  // remain after them.
  EXPECT_EQ(queue.PutBuffer(3192), block + 5000);
  ASSERT_EQ(queue.Write(bytes.data() + 5000, 3), 3u);
  view = queue.GetBuffer(0);
  EXPECT_EQ(view.pointer, block);
  EXPECT_EQ(view.size, 5003u);
  EXPECT_EQ(queue.PutBuffer(8192 - 5003), block + 5003);
  uint8_t* next = queue.PutBuffer(8192 - 5003 + 1);
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(Inside(next, block, 8192));
  EXPECT_EQ(Drain(queue), bytes);
}

TEST(StreamBuffer, RangeAcrossTwoBlocksIsMergedAndWritable) {
  EStreamBuffer queue;
  auto bytes = Pattern(8192);
  WriteTwoBlocks(queue, bytes, 4096);
  uint8_t* range = queue.GetRange(4090, 16);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(std::memcmp(range, bytes.data() + 4090, 16), 0);
  // The first block now holds 4106 bytes; a second look needs no merge.
  EXPECT_EQ(queue.GetRange(4090, 16), range);
  EXPECT_EQ(queue.GetRange(0, 4106), range - 4090);
  for (int i = 0; i < 16; ++i) {
    range[i] = static_cast<uint8_t>(0xA0 + i);
    bytes[4090 + i] = static_cast<uint8_t>(0xA0 + i);
  }
  // Patching the tail of the second block works too.
  uint8_t* tail = queue.GetRange(8188, 4);
  ASSERT_NE(tail, nullptr);
  std::memcpy(tail, "\x01\x02\x03\x04", 4);
  std::memcpy(bytes.data() + 8188, "\x01\x02\x03\x04", 4);
  EXPECT_EQ(queue.GetLength(), 8192u);
  EXPECT_EQ(Drain(queue), bytes);
}

TEST(StreamBuffer, RangeOutsideTheBytesIsNullAndChangesNothing) {
  EStreamBuffer queue;
  auto bytes = Pattern(6000);
  WriteTwoBlocks(queue, bytes, 4000);
  struct Case {
    uint32_t offset;
    uint32_t size;
  } cases[] = {
      {6000, 0}, {6000, 1}, {5990, 11}, {0, 6001}, {7000, 1}, {1, 0xFFFFFFFF}, {0xFFFFFFFF, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(queue.GetRange(c.offset, c.size), nullptr) << c.offset << "+" << c.size;
  EXPECT_EQ(queue.GetLength(), 6000u);
  uint8_t* last = queue.GetRange(5999, 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(*last, bytes[5999]);
  ASSERT_NE(queue.GetRange(0, 6000), nullptr);
  EXPECT_EQ(Drain(queue), bytes);

  EStreamBuffer empty;
  EXPECT_EQ(empty.GetRange(0, 0), nullptr);
}

TEST(StreamBuffer, ViewOfLeadingBytes) {
  EStreamBuffer empty;
  EStreamBuffer::View none = empty.GetBuffer(0);
  EXPECT_EQ(none.pointer, nullptr);
  EXPECT_EQ(none.size, 0u);

  EStreamBuffer queue;
  auto bytes = Pattern(100);
  WriteTwoBlocks(queue, bytes, 50);
  EStreamBuffer::View all = queue.GetBuffer(0);
  ASSERT_EQ(all.size, 100u);
  EXPECT_EQ(std::memcmp(all.pointer, bytes.data(), 100), 0);
  // Once merged, shorter views come from the same block.
  EStreamBuffer::View part = queue.GetBuffer(30);
  EXPECT_EQ(part.pointer, all.pointer);
  EXPECT_EQ(part.size, 30u);
  EXPECT_EQ(queue.GetBuffer(1000).size, 100u);
  queue.Accept(30);
  EXPECT_EQ(queue.GetLength(), 70u);
  EStreamBuffer::View rest = queue.GetBuffer(0);
  ASSERT_EQ(rest.size, 70u);
  EXPECT_EQ(std::memcmp(rest.pointer, bytes.data() + 30, 70), 0);
  queue.Accept(70);
  EXPECT_EQ(queue.GetBuffer(0).pointer, nullptr);
  // The emptied block is reused by the next write.
  EXPECT_EQ(queue.Write("abc", 3), 3u);
  EXPECT_EQ(queue.GetLength(), 3u);
  char back[3];
  EXPECT_EQ(queue.Read(back, 3), 3u);
  EXPECT_EQ(std::memcmp(back, "abc", 3), 0);
}

TEST(StreamBuffer, CommitsAndAcceptsAreBoundedByWhatIsThere) {
  EStreamBuffer queue;
  uint8_t* room = queue.PutBuffer(10);
  ASSERT_NE(room, nullptr);
  auto bytes = Pattern(4096);
  std::memcpy(room, bytes.data(), 4096);
  // The room is one block of 4096; a larger commit takes only that much.
  queue.Flush(5000);
  EXPECT_EQ(queue.GetLength(), 4096u);
  EXPECT_EQ(queue.GetBuffer(0).size, 4096u);
  EXPECT_EQ(queue.Write("z", 1), 1u);
  bytes.push_back('z');

  // Accept drops at most the first block, which holds any view.
  EStreamBuffer::View view = queue.GetBuffer(100);
  ASSERT_EQ(view.size, 100u);
  queue.Accept(0xFFFFFFFF);
  EXPECT_EQ(queue.GetLength(), 1u);
  uint8_t last = 0;
  EXPECT_EQ(queue.Read(&last, 1), 1u);
  EXPECT_EQ(last, 'z');

  EStreamBuffer empty;
  empty.Accept(5);
  empty.Flush(5);
  EXPECT_EQ(empty.GetLength(), 0u);
  EXPECT_EQ(empty.Read(&last, 1), 0u);
}

TEST(StreamBuffer, SizesThatWouldPassFourGibibytesFail) {
  EStreamBuffer queue;
  ASSERT_EQ(queue.Write("0123456789", 10), 10u);
  for (uint32_t n : {0xFFFFFFFFu, 0xFFFFF001u, 0xFFFFFFF6u}) EXPECT_EQ(queue.PutBuffer(n), nullptr) << n;
  EXPECT_EQ(queue.GetLength(), 10u);
  // The queue is still sound after the refusals.
  ASSERT_EQ(queue.Write("ab", 2), 2u);
  char back[12];
  EXPECT_EQ(queue.Read(back, 12), 12u);
  EXPECT_EQ(std::memcmp(back, "0123456789ab", 12), 0);
}

TEST(StreamBuffer, ConstructedFromBytesAndEmptiedByDelete) {
  auto bytes = Pattern(9000);
  EStreamBuffer queue(bytes.data(), 9000);
  EXPECT_STREQ(queue.GetClassName(), "EStreamBuffer");
  EXPECT_EQ(queue.IsKindOf("EStreamBuffer"), 1);
  EXPECT_EQ(queue.IsKindOf("TNLObject"), 1);
  EXPECT_EQ(queue.IsKindOf("TNLFileObject"), 0);
  EXPECT_EQ(queue.GetLength(), 9000u);
  queue.Delete();
  EXPECT_EQ(queue.GetLength(), 0u);
  EXPECT_EQ(queue.GetBuffer(0).size, 0u);
  EXPECT_EQ(queue.Write(bytes.data(), 10), 10u);
  EXPECT_EQ(Drain(queue), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10));
}

TEST(StreamBuffer, ReadsFilesInPieces) {
  struct Case {
    uint32_t size;
  } cases[] = {{0}, {100}, {8192}, {16384}, {20000}};
  for (const auto& c : cases) {
    auto bytes = Pattern(c.size, c.size);
    EMemoryFile file;
    ASSERT_EQ(file.Open(bytes.data(), c.size), 0);
    file.Seek(0, TNL_SEEK_BEGIN);
    EStreamBuffer queue;
    ASSERT_EQ(queue.Write("head", 4), 4u);
    EXPECT_EQ(queue.ReadFromFile(file), 0);
    EXPECT_EQ(queue.GetLength(), c.size + 4);
    auto back = Drain(queue);
    EXPECT_EQ(std::memcmp(back.data(), "head", 4), 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin() + 4)) << c.size;
  }
  test::FaultyFile refusing;
  refusing.Write("data", 4);
  refusing.Seek(0, TNL_SEEK_BEGIN);
  refusing.refuse_reads = true;
  EStreamBuffer queue;
  EXPECT_EQ(queue.ReadFromFile(refusing), 0);
  EXPECT_EQ(queue.GetLength(), 0u);
}

TEST(StreamBuffer, WritesFilesAndKeepsWhatTheyRefuse) {
  auto bytes = Pattern(20000);
  {
    EStreamBuffer queue(bytes.data(), 20000);
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), 0);
    EXPECT_EQ(queue.WriteToFile(file), 0);
    EXPECT_EQ(queue.GetLength(), 0u);
    ASSERT_EQ(file.GetLength(), 20000u);
    EXPECT_EQ(std::memcmp(file.GetData(), bytes.data(), 20000), 0);
    EXPECT_EQ(queue.WriteToFile(file), 0);
  }
  {
    // A file over the caller's memory refuses every write.
    EStreamBuffer queue(bytes.data(), 20000);
    EMemoryFile read_only;
    ASSERT_EQ(read_only.Open(bytes.data(), 10), 0);
    EXPECT_EQ(queue.WriteToFile(read_only), 1);
    EXPECT_EQ(queue.GetLength(), 20000u);
    EXPECT_EQ(Drain(queue), bytes);
  }
  {
    test::FaultyFile partial;
    partial.write_budget = 9000;
    EStreamBuffer queue(bytes.data(), 20000);
    EXPECT_EQ(queue.WriteToFile(partial), 1);
    EXPECT_EQ(partial.GetLength(), 9000u);
    EXPECT_EQ(queue.GetLength(), 11000u);
    auto rest = Drain(queue);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), bytes.begin() + 9000));
  }
}

// Random operation sequences against a deque of the same bytes.
TEST(StreamBuffer, RandomOperationsMatchADequeModel) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    std::mt19937 random(seed);
    auto below = [&](uint32_t n) { return n == 0 ? 0u : static_cast<uint32_t>(random() % n); };
    // Mostly small sizes, now and then a large one.
    auto size = [&] { return below(8) == 0 ? below(20000) : below(300); };
    EStreamBuffer queue;
    std::deque<uint8_t> model;
    uint8_t next_byte = 0;
    auto fresh = [&](uint32_t n) {
      std::vector<uint8_t> bytes(n);
      for (auto& b : bytes) b = next_byte++;
      return bytes;
    };
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
      switch (below(8)) {
        case 0: {
          auto bytes = fresh(size());
          ASSERT_EQ(queue.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
          model.insert(model.end(), bytes.begin(), bytes.end());
          break;
        }
        case 1: {
          uint32_t n = size() + 1;
          uint8_t* room = queue.PutBuffer(n);
          ASSERT_NE(room, nullptr);
          uint32_t used = below(n + 1);
          auto bytes = fresh(used);
          if (used != 0) std::memcpy(room, bytes.data(), used);
          queue.Flush(used);
          model.insert(model.end(), bytes.begin(), bytes.end());
          break;
        }
        case 2: {
          std::vector<uint8_t> out(size());
          uint32_t got = queue.Read(out.data(), static_cast<uint32_t>(out.size()));
          ASSERT_EQ(got, std::min<size_t>(out.size(), model.size()));
          ASSERT_TRUE(std::equal(out.begin(), out.begin() + got, model.begin()));
          model.erase(model.begin(), model.begin() + got);
          break;
        }
        case 3: {
          EStreamBuffer::View view = queue.GetBuffer(below(4) == 0 ? 0 : size());
          if (model.empty()) {
            ASSERT_EQ(view.pointer, nullptr);
            break;
          }
          ASSERT_NE(view.pointer, nullptr);
          ASSERT_TRUE(std::equal(view.pointer, view.pointer + view.size, model.begin()));
          uint32_t accepted = below(view.size + 1);
          queue.Accept(accepted);
          model.erase(model.begin(), model.begin() + accepted);
          break;
        }
        case 4:
        case 5: {
          auto length = static_cast<uint32_t>(model.size());
          uint32_t offset = below(length + 2);
          uint32_t span = size();
          uint8_t* range = queue.GetRange(offset, span);
          if (uint64_t{offset} + span > length || offset >= length) {
            ASSERT_EQ(range, nullptr);
            break;
          }
          ASSERT_NE(range, nullptr);
          ASSERT_TRUE(std::equal(range, range + span, model.begin() + offset));
          for (uint32_t i = 0; i < span; i += 7) {
            range[i] ^= 0x5A;
            model[offset + i] ^= 0x5A;
          }
          break;
        }
        case 6: {
          if (below(3) != 0) break;
          auto bytes = fresh(size());
          EMemoryFile file;
          file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
          ASSERT_EQ(queue.ReadFromFile(file), 0);
          model.insert(model.end(), bytes.begin(), bytes.end());
          break;
        }
        case 7: {
          if (below(20) != 0) break;
          test::FaultyFile file;
          uint64_t budget = below(static_cast<uint32_t>(model.size()) + 2);
          file.write_budget = budget;
          ASSERT_EQ(queue.WriteToFile(file), budget >= model.size() ? 0 : 1);
          ASSERT_EQ(file.GetLength(), std::min<uint64_t>(budget, model.size()));
          ASSERT_TRUE(std::equal(file.GetData(), file.GetData() + file.GetLength(), model.begin()));
          model.erase(model.begin(), model.begin() + file.GetLength());
          break;
        }
      }
      ASSERT_EQ(queue.GetLength(), model.size());
    }
    auto rest = Drain(queue);
    ASSERT_TRUE(std::equal(rest.begin(), rest.end(), model.begin(), model.end())) << "seed " << seed;
  }
}

}  // namespace
