#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "base/faulty_file.h"
#include "base/file_mapped_buffer.h"
#include "base/memory_file.h"
#include "base/stream_file_buffer.h"

namespace {

constexpr uint32_t kPage = EFileMappedBuffer::kPageSize;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

std::vector<uint8_t> ReadAt(TNLFileObject& file, uint64_t position, uint32_t count) {
  std::vector<uint8_t> bytes(count);
  file.SeekLarge(static_cast<int64_t>(position), TNL_SEEK_BEGIN);
  bytes.resize(file.Read(bytes.data(), count));
  return bytes;
}

// ---------------------------------------------------------------------------
// The queue as a file

TEST(StreamFileBuffer, SeekDiscardsLeadingBytesAndThePositionStaysZero) {
  struct Case {
    int32_t distance;
    int32_t origin;
    uint32_t left;
  } cases[] = {
      {4, TNL_SEEK_BEGIN, 6}, {4, TNL_SEEK_CURRENT, 6}, {-3, TNL_SEEK_END, 3}, {0, TNL_SEEK_END, 0},
      {50, TNL_SEEK_BEGIN, 0}, {-2, TNL_SEEK_BEGIN, 10}, {-20, TNL_SEEK_END, 10}, {4, 7, 10},
  };
  for (const auto& c : cases) {
    EStreamFileBuffer file;
    ASSERT_EQ(file.Write("0123456789", 10), 10u);
    EXPECT_EQ(file.Seek(c.distance, c.origin), 0u);
    EXPECT_EQ(file.GetPosition(), 0u);
    ASSERT_EQ(file.GetLength(), c.left) << c.distance << "/" << c.origin;
    const char* digits = "0123456789";
    char rest[10] = {};
    EXPECT_EQ(file.Read(rest, 10), c.left);
    EXPECT_EQ(std::memcmp(rest, digits + (10 - c.left), c.left), 0);
  }
  // Discarding far into a long queue.
  EStreamFileBuffer file;
  auto bytes = Pattern(100000, 3);
  ASSERT_EQ(file.Write(bytes.data(), 100000), 100000u);
  file.Seek(99990, TNL_SEEK_BEGIN);
  uint8_t tail[10];
  ASSERT_EQ(file.Read(tail, 10), 10u);
  EXPECT_EQ(std::memcmp(tail, bytes.data() + 99990, 10), 0);
}

TEST(StreamFileBuffer, IsAFileAndAQueue) {
  auto file = std::make_unique<EStreamFileBuffer>();
  EXPECT_EQ(file->GetOpenFlags(), uint32_t{TNL_FILE_READ | TNL_FILE_WRITE});
  EXPECT_STREQ(file->GetClassName(), "EStreamFileBuffer");
  for (const char* name : {"EStreamFileBuffer", "TNLFileObject", "TNLObject", "EStreamBuffer"}) {
    EXPECT_EQ(file->IsKindOf(name), 1) << name;
  }
  EXPECT_EQ(file->IsKindOf("EMemoryFile"), 0);
  ASSERT_EQ(file->Write("queued", 6), 6u);
  // The cast to the queue gives the queue part, which sees the same bytes.
  auto* queue = static_cast<EStreamBuffer*>(file->DynamicCast("EStreamBuffer"));
  ASSERT_EQ(queue, static_cast<EStreamBuffer*>(file.get()));
  EXPECT_EQ(queue->GetLength(), 6u);
  EXPECT_EQ(file->DynamicCast("TNLFileObject"), static_cast<TNLFileObject*>(file.get()));
  EXPECT_EQ(file->DynamicCast("ERawFile"), nullptr);

  // A duplicate is an empty queue of its own.
  std::unique_ptr<TNLFileObject> copy(file->Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->IsKindOf("EStreamFileBuffer"), 1);
  EXPECT_EQ(copy->GetLength(), 0u);
  EXPECT_EQ(file->GetLength(), 6u);

  // Another queue drains it like any file.
  EStreamBuffer other;
  EXPECT_EQ(other.ReadFromFile(*file), 0);
  EXPECT_EQ(other.GetLength(), 6u);
  EXPECT_EQ(file->GetLength(), 0u);
  EXPECT_EQ(file->SetEndOfFile(), 1);
  // Deleted through its file base, as owners of a TNLFileObject do.
  TNLFileObject* as_file = file.release();
  delete as_file;
}

// ---------------------------------------------------------------------------
// Paged buffers

// A buffer whose page memory runs out after a number of pages.
class ShortOfMemory : public EFileMappedBuffer {
 public:
  int pages_left = 0;
  int refusals = 0;

 protected:
  uint8_t* AllocatePageMemory() override {
    if (pages_left == 0) {
      ++refusals;
      return nullptr;
    }
    --pages_left;
    return EFileMappedBuffer::AllocatePageMemory();
  }
};

// Runs the call on a thread and fails the test instead of hanging.
template <class Call>
auto WithinSeconds(int seconds, Call call) {
  auto result = std::async(std::launch::async, call);
  if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not return";
    std::abort();
  }
  return result.get();
}

TEST(FileMappedBuffer, WritesAcrossPagesReadBackAndNewBytesAreZero) {
  EFileMappedBuffer buffer;
  EXPECT_EQ(buffer.SeekLarge(kPage - 5, TNL_SEEK_BEGIN), uint64_t{kPage - 5});
  ASSERT_EQ(buffer.Write("0123456789", 10), 10u);
  EXPECT_EQ(buffer.GetLargeLength(), uint64_t{kPage + 5});
  EXPECT_EQ(buffer.GetResidentCount(), 2u);
  auto back = ReadAt(buffer, kPage - 8, 20);
  ASSERT_EQ(back.size(), 13u);
  EXPECT_EQ(std::memcmp(back.data(), "\0\0\0" "0123456789", 13), 0);
  EXPECT_EQ(ReadAt(buffer, 0, 100), std::vector<uint8_t>(100, 0));
  EXPECT_EQ(ReadAt(buffer, kPage + 5, 1).size(), 0u);
}

TEST(FileMappedBuffer, SeekTable) {
  EFileMappedBuffer buffer;
  ASSERT_EQ(buffer.Write("abcdefgh", 8), 8u);
  struct Case {
    int64_t distance;
    int32_t origin;
    uint64_t position;
  } cases[] = {
      {3, TNL_SEEK_BEGIN, 3},    {2, TNL_SEEK_CURRENT, 5},       {-1, TNL_SEEK_END, 7},
      {-100, TNL_SEEK_CURRENT, 0}, {10, TNL_SEEK_END, 18},        {4, 9, 18},
      {INT64_MIN, TNL_SEEK_END, 0}, {int64_t{1} << 33, TNL_SEEK_BEGIN, uint64_t{1} << 33},
  };
  for (const auto& c : cases) EXPECT_EQ(buffer.SeekLarge(c.distance, c.origin), c.position) << c.distance;
  // The 32-bit forms give the low bits; the length does not follow a seek.
  EXPECT_EQ(buffer.GetPosition(), 0u);
  EXPECT_EQ(buffer.Seek(-2, TNL_SEEK_END), 6u);
  EXPECT_EQ(buffer.GetLength(), 8u);
}

TEST(FileMappedBuffer, MappingsInsideAndAcrossPages) {
  EFileMappedBuffer buffer;
  auto bytes = Pattern(300, 1);
  // A write mapping across the boundary, unmapped with its full size past
  // the old end, extends the length to the region's end.
  uint8_t* region = buffer.MapToWrite(kPage - 100, 300);
  ASSERT_NE(region, nullptr);
  std::memcpy(region, bytes.data(), 300);
  EXPECT_EQ(buffer.Unmap(300), 0);
  EXPECT_EQ(buffer.GetLargeLength(), uint64_t{kPage + 200});
  EXPECT_EQ(ReadAt(buffer, kPage - 100, 300), bytes);

  uint32_t size = 300;
  const uint8_t* view = buffer.MapToRead(kPage - 100, size);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(size, 300u);
  EXPECT_EQ(std::memcmp(view, bytes.data(), 300), 0);
  EXPECT_EQ(buffer.Unmap(0), 0);

  // Inside one page the view is the page itself.
  size = 50;
  view = buffer.MapToRead(kPage + 10, size);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view, bytes.data() + 110, 50), 0);
  buffer.Unmap(0);
  uint8_t* direct = buffer.MapToWrite(kPage + 150, 100);
  ASSERT_NE(direct, nullptr);
  std::memset(direct, 0xEE, 100);
  EXPECT_EQ(buffer.Unmap(80), 0);
  EXPECT_EQ(buffer.GetLargeLength(), uint64_t{kPage + 230});
  EXPECT_EQ(ReadAt(buffer, kPage + 150, 100), std::vector<uint8_t>(80, 0xEE));

  // A read mapping is cut at the end.
  struct Case {
    uint64_t start;
    uint32_t asked;
    uint32_t mapped;
  } cases[] = {{kPage + 200, 100, 30}, {kPage + 230, 5, 0}, {uint64_t{1} << 45, 5, 0}, {kPage - 1, 2, 2}};
  for (const auto& c : cases) {
    size = c.asked;
    view = buffer.MapToRead(c.start, size);
    EXPECT_EQ(size, c.mapped) << c.start;
    EXPECT_EQ(view == nullptr, c.mapped == 0) << c.start;
    buffer.CancelMap();
  }

  // A cancelled scratch mapping stores nothing.
  region = buffer.MapToWrite(kPage - 2, 4);
  ASSERT_NE(region, nullptr);
  std::memset(region, 0x11, 4);
  buffer.CancelMap();
  EXPECT_EQ(ReadAt(buffer, kPage - 2, 4), std::vector<uint8_t>({bytes[98], bytes[99], bytes[100], bytes[101]}));
}

TEST(FileMappedBuffer, PageLimitWritesBackEvictedPages) {
  test::FaultyFile backing;
  EFileMappedBuffer buffer;
  // A limit of one byte is one page.
  ASSERT_EQ(buffer.AttachFile(&backing, 1), 0);
  auto first = Pattern(kPage, 1);
  auto second = Pattern(kPage / 2, 2);
  ASSERT_EQ(buffer.Write(first.data(), kPage), kPage);
  EXPECT_EQ(backing.GetLength(), 0u);
  ASSERT_EQ(buffer.Write(second.data(), kPage / 2), kPage / 2);
  EXPECT_EQ(buffer.GetResidentCount(), 1u);
  ASSERT_EQ(backing.GetLength(), kPage);
  EXPECT_EQ(std::memcmp(backing.GetData(), first.data(), kPage), 0);

  // Reading the first page again loads it and writes the second back, only
  // as far as the length.
  EXPECT_EQ(ReadAt(buffer, 0, kPage), first);
  EXPECT_EQ(buffer.GetResidentCount(), 1u);
  ASSERT_EQ(backing.GetLength(), kPage + kPage / 2);
  EXPECT_EQ(std::memcmp(backing.GetData() + kPage, second.data(), kPage / 2), 0);
  EXPECT_EQ(ReadAt(buffer, kPage, kPage), second);

  // A second buffer over the same file sees what was written back.
  std::unique_ptr<TNLFileObject> copy(buffer.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetClassName(), "EFileMappedBuffer");
  EXPECT_EQ(copy->GetPosition(), 0u);
  EXPECT_EQ(copy->GetLength(), kPage + kPage / 2);
  EXPECT_EQ(ReadAt(*copy, kPage, kPage), second);
}

TEST(FileMappedBuffer, EvictsCleanPagesFirstThenTheOldest) {
  test::FaultyFile backing;
  auto original = Pattern(3 * kPage, 9);
  backing.Write(original.data(), 3 * kPage);
  EFileMappedBuffer buffer;
  buffer.AttachFile(&backing, 2 * kPage);
  EXPECT_EQ(buffer.GetLargeLength(), uint64_t{3 * kPage});

  // Page 0 dirty and oldest, page 1 clean: page 1 makes way for page 2.
  buffer.Seek(0, TNL_SEEK_BEGIN);
  buffer.Write("dirty", 5);
  ReadAt(buffer, kPage, 1);
  ReadAt(buffer, 2 * kPage, 1);
  EXPECT_EQ(buffer.GetResidentCount(), 2u);
  EXPECT_EQ(std::memcmp(backing.GetData(), original.data(), 5), 0) << "the dirty page was evicted";
  backing.read_offsets.clear();
  ReadAt(buffer, 0, 1);
  EXPECT_TRUE(backing.read_offsets.empty()) << "page 0 should have stayed";

  // Among clean pages the oldest goes: pages 1 and 2 clean, 2 used last.
  EFileMappedBuffer reader;
  reader.AttachFile(&backing, 2 * kPage);
  ReadAt(reader, kPage, 1);
  ReadAt(reader, 2 * kPage, 1);
  ReadAt(reader, kPage, 1);
  ReadAt(reader, 0, 1);  // evicts page 2, the oldest
  backing.read_offsets.clear();
  ReadAt(reader, kPage, 1);
  EXPECT_TRUE(backing.read_offsets.empty());
  ReadAt(reader, 2 * kPage, 1);
  EXPECT_EQ(backing.read_offsets, std::vector<uint64_t>({2 * kPage}));
}

TEST(FileMappedBuffer, FailedWriteBackKeepsTheDirtyPage) {
  struct Case {
    const char* name;
    uint64_t write_budget;
    bool misplace_seeks;
  } cases[] = {{"refused", 0, false}, {"short", 1000, false}, {"misplaced seek", UINT64_MAX, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FaultyFile backing;
    EFileMappedBuffer buffer;
    buffer.AttachFile(&backing, kPage);
    auto bytes = Pattern(kPage, 4);
    ASSERT_EQ(buffer.Write(bytes.data(), kPage), kPage);
    backing.write_budget = c.write_budget;
    backing.misplace_seeks = c.misplace_seeks;
    // The next page needs room that only losing page 0 would give.
    EXPECT_EQ(buffer.Write("x", 1), 0u);
    EXPECT_EQ(buffer.EvictPage(), int32_t{EFileMappedBuffer::kWriteBackFailed});
    EXPECT_EQ(buffer.GetResidentCount(), 1u);
    EXPECT_EQ(ReadAt(buffer, 0, kPage), bytes);
    // Once the file takes writes again the page goes there.
    backing.write_budget = UINT64_MAX;
    backing.misplace_seeks = false;
    buffer.Seek(0, TNL_SEEK_END);
    EXPECT_EQ(buffer.Write("x", 1), 1u);
    ASSERT_GE(backing.GetLength(), kPage);
    EXPECT_EQ(std::memcmp(backing.GetData(), bytes.data(), kPage), 0);
  }
}

TEST(FileMappedBuffer, MappedPagesArePinned) {
  test::FaultyFile backing;
  auto bytes = Pattern(3 * kPage, 5);
  backing.Write(bytes.data(), 3 * kPage);
  EFileMappedBuffer buffer;
  buffer.AttachFile(&backing, kPage);

  uint32_t size = 64;
  const uint8_t* view = buffer.MapToRead(16, size);
  ASSERT_NE(view, nullptr);
  // Fetching another page past the limit must not free the mapped one.
  EXPECT_EQ(ReadAt(buffer, kPage, 8), std::vector<uint8_t>(bytes.begin() + kPage, bytes.begin() + kPage + 8));
  EXPECT_EQ(buffer.GetResidentCount(), 2u);
  EXPECT_EQ(std::memcmp(view, bytes.data() + 16, 64), 0);
  EXPECT_EQ(buffer.Unmap(0), 0);
  // Unpinned, the next fetch comes back under the limit.
  ReadAt(buffer, 2 * kPage, 1);
  EXPECT_EQ(buffer.GetResidentCount(), 1u);

  uint8_t* direct = buffer.MapToWrite(kPage + 100, 4);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(ReadAt(buffer, 0, 4), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4));
  EXPECT_EQ(buffer.GetResidentCount(), 2u);
  std::memcpy(direct, "PIN!", 4);
  EXPECT_EQ(buffer.Unmap(4), 0);
  ReadAt(buffer, 2 * kPage, 1);
  EXPECT_EQ(buffer.GetResidentCount(), 1u);
  EXPECT_EQ(std::memcmp(backing.GetData() + kPage + 100, "PIN!", 4), 0);
  EXPECT_EQ(ReadAt(buffer, kPage + 100, 4), std::vector<uint8_t>({'P', 'I', 'N', '!'}));
}

TEST(FileMappedBuffer, RunningOutOfPageMemoryFailsInsteadOfWaiting) {
  // Without a backing file nothing can be evicted.
  ShortOfMemory alone;
  EXPECT_EQ(WithinSeconds(10, [&] { return alone.Write("abc", 3); }), 0u);
  EXPECT_EQ(alone.GetLargeLength(), 0u);

  // With one: the only page is written back to make room, then the
  // allocation is given up once nothing is left to evict.
  test::FaultyFile backing;
  ShortOfMemory cache;
  cache.AttachFile(&backing, 0);
  cache.pages_left = 1;
  ASSERT_EQ(cache.Write("first", 5), 5u);
  cache.Seek(kPage, TNL_SEEK_BEGIN);
  EXPECT_EQ(WithinSeconds(10, [&] { return cache.Write("second", 6); }), 0u);
  EXPECT_EQ(cache.GetResidentCount(), 0u);
  EXPECT_GE(cache.refusals, 2);
  ASSERT_GE(backing.GetLength(), 5u);
  EXPECT_EQ(std::memcmp(backing.GetData(), "first", 5), 0);

  // A scratch mapping whose pages cannot be had reports it at Unmap.
  uint8_t* region = cache.MapToWrite(kPage - 3, 6);
  ASSERT_NE(region, nullptr);
  std::memcpy(region, "across", 6);
  EXPECT_EQ(cache.Unmap(6), 1);
  EXPECT_EQ(cache.EvictPage(), int32_t{EFileMappedBuffer::kNothingToEvict});
}

TEST(FileMappedBuffer, HugePositionsAreBounded) {
  EFileMappedBuffer buffer;
  ASSERT_EQ(buffer.Write("zero", 4), 4u);
  // Far past the bound: nothing is written, and certainly not into page 0.
  buffer.SeekLarge((int64_t{1} << 50) + 1, TNL_SEEK_BEGIN);
  EXPECT_EQ(buffer.Write("far", 3), 0u);
  EXPECT_EQ(buffer.MapToWrite(int64_t{1} << 50, 3), nullptr);
  EXPECT_EQ(buffer.GetLargeLength(), 4u);
  EXPECT_EQ(ReadAt(buffer, 0, 4), std::vector<uint8_t>({'z', 'e', 'r', 'o'}));
  // Past 4 GiB but inside the bound is an ordinary position.
  uint64_t beyond = (uint64_t{1} << 32) + 7;
  buffer.SeekLarge(static_cast<int64_t>(beyond), TNL_SEEK_BEGIN);
  EXPECT_EQ(buffer.Write("high", 4), 4u);
  EXPECT_EQ(buffer.GetLargeLength(), beyond + 4);
  EXPECT_EQ(buffer.GetLength(), 11u);
  EXPECT_EQ(ReadAt(buffer, beyond, 4), std::vector<uint8_t>({'h', 'i', 'g', 'h'}));
  EXPECT_EQ(ReadAt(buffer, 0, 4), std::vector<uint8_t>({'z', 'e', 'r', 'o'}));
  EXPECT_EQ(buffer.GetResidentCount(), 2u);
}

TEST(FileMappedBuffer, SetEndOfFileCutsPagesAndTheBackingFile) {
  test::FaultyFile backing;
  EFileMappedBuffer buffer;
  buffer.AttachFile(&backing, 0);
  auto bytes = Pattern(3 * kPage, 6);
  ASSERT_EQ(buffer.Write(bytes.data(), 3 * kPage), 3 * kPage);
  EXPECT_EQ(buffer.GetResidentCount(), 3u);

  // A direct mapping in a page the cut would touch holds the cut off.
  uint32_t size = 10;
  ASSERT_NE(buffer.MapToRead(2 * kPage, size), nullptr);
  buffer.Seek(kPage + 10, TNL_SEEK_BEGIN);
  EXPECT_EQ(buffer.SetEndOfFile(), 1);
  EXPECT_EQ(buffer.GetLength(), 3 * kPage);
  buffer.CancelMap();

  backing.Write("on disk", 7);
  EXPECT_EQ(buffer.SetEndOfFile(), 0);
  EXPECT_EQ(buffer.GetLength(), kPage + 10);
  EXPECT_EQ(buffer.GetResidentCount(), 2u);
  EXPECT_EQ(backing.GetLength(), kPage + 10);
  // Growing the file again shows zeros after the cut, not the old bytes.
  buffer.Seek(kPage + 20, TNL_SEEK_BEGIN);
  ASSERT_EQ(buffer.Write("!", 1), 1u);
  auto back = ReadAt(buffer, kPage, 21);
  ASSERT_EQ(back.size(), 21u);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 10, bytes.begin() + kPage));
  EXPECT_EQ(std::vector<uint8_t>(back.begin() + 10, back.begin() + 20), std::vector<uint8_t>(10, 0));
  EXPECT_EQ(ReadAt(buffer, 2 * kPage, 10).size(), 0u);

  backing.refuse_cut = true;
  buffer.Seek(5, TNL_SEEK_BEGIN);
  EXPECT_EQ(buffer.SetEndOfFile(), 1);

  EFileMappedBuffer alone;
  alone.Write("abc", 3);
  alone.Seek(1, TNL_SEEK_BEGIN);
  EXPECT_EQ(alone.SetEndOfFile(), 0);
  EXPECT_EQ(alone.GetLength(), 1u);
}

TEST(FileMappedBuffer, AttachAndCloseDiscardEverything) {
  test::FaultyFile backing;
  backing.Write("backing", 7);
  EFileMappedBuffer buffer;
  buffer.Write("memory only", 11);
  uint32_t size = 4;
  ASSERT_NE(buffer.MapToRead(0, size), nullptr);
  EXPECT_EQ(buffer.AttachFile(&backing, 0), 0);
  EXPECT_EQ(buffer.GetResidentCount(), 0u);
  EXPECT_EQ(buffer.GetLength(), 7u);
  EXPECT_EQ(buffer.GetPosition(), 0u);
  EXPECT_EQ(buffer.Unmap(0), 0);
  EXPECT_EQ(ReadAt(buffer, 0, 20), std::vector<uint8_t>({'b', 'a', 'c', 'k', 'i', 'n', 'g'}));
  buffer.Close();
  EXPECT_EQ(buffer.GetLength(), 0u);
  EXPECT_EQ(buffer.GetResidentCount(), 0u);
  EXPECT_EQ(ReadAt(buffer, 0, 20).size(), 0u);
}

}  // namespace
