/*
 * Checks EMemoryFile through its public calls, on two kinds of file: one made with Create, whose
 * block grows to fit writes and seeks, and one opened over the caller's bytes, which can be read
 * but not written or extended. Position, length and capacity carry over from call to call within a
 * test, so the expected values depend on the order of the steps. The refusal test also changes
 * global heap flags and the platform's reservation failures, and puts both back before its final
 * checks.
 */
#include "base/memory_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "base/heap.h"
#include "platform/virtual_memory.h"

namespace {

TEST(MemoryFile, WriteFarFromStartGrowsInPages) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  EXPECT_EQ(file.Seek(5000, TNL_SEEK_BEGIN), 5000u);
  const char ten[] = "0123456789";
  EXPECT_EQ(file.Write(ten, 10), 10u);
  EXPECT_EQ(file.GetLength(), 5010u);
  EXPECT_EQ(file.GetCapacity() % 4096, 0u);
  // The write ends at 5010, and whole pages of 4096 bytes make that at least 8192.
  EXPECT_GE(file.GetCapacity(), 5020u);
  EXPECT_EQ(std::memcmp(file.GetData() + 5000, ten, 10), 0);
}

TEST(MemoryFile, ReadOnlyFileKeepsItsLengthAndCallerBlock) {
  std::array<uint8_t, 100> block{};
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  EMemoryFile file;
  ASSERT_EQ(file.Open(block.data(), 100), 0);
  // The position may pass the end of a read-only file, but the length stays 100, so the read below
  // gets nothing.
  EXPECT_EQ(file.Seek(200, TNL_SEEK_BEGIN), 200u);
  EXPECT_EQ(file.GetLength(), 100u);
  uint8_t byte = 0xEE;
  EXPECT_EQ(file.Read(&byte, 1), 0u);
  // Writing to a block the file does not own must not touch or reallocate it.
  file.Seek(0, TNL_SEEK_BEGIN);
  EXPECT_EQ(file.Write("xx", 2), 0u);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(file.Seek(-5, TNL_SEEK_BEGIN), 0u);
  // 100 - 3 = 97, and each byte of the block holds its own index, so the next read yields 97.
  EXPECT_EQ(file.Seek(-3, TNL_SEEK_END), 97u);
  EXPECT_EQ(file.Read(&byte, 1), 1u);
  EXPECT_EQ(byte, 97);
}

TEST(MemoryFile, SeekTable) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(16), 0);
  ASSERT_EQ(file.Write("abcdefgh", 8), 8u);
  struct Case {
    int32_t distance;
    int32_t origin;
    uint32_t position;
    uint32_t length;
  } cases[] = {
      {2, TNL_SEEK_BEGIN, 2, 8},
      {3, TNL_SEEK_CURRENT, 5, 8},
      {-1, TNL_SEEK_END, 7, 8},
      {-100, TNL_SEEK_CURRENT, 0, 8},
      {4, 9, 0, 8},
      {20, TNL_SEEK_END, 28, 28},
  };
  // The rows share one file, so their order matters: 3 from the current position gives 5 only
  // because the first row left it at 2. A move before the start stops at 0, and 20 past the end of
  // 8 bytes lengthens this writable file to 28.
  for (const auto& c : cases) {
    EXPECT_EQ(file.Seek(c.distance, c.origin), c.position) << c.distance << "/" << c.origin;
    EXPECT_EQ(file.GetLength(), c.length);
  }
  file.Seek(3, TNL_SEEK_BEGIN);
  // Cuts the file at the current position, so the 28 bytes left by the table become 3.
  EXPECT_EQ(file.SetEndOfFile(), 0);
  EXPECT_EQ(file.GetLength(), 3u);
}

TEST(MemoryFile, DuplicateIsAnIndependentWritableCopy) {
  const char text[] = "memory file";
  EMemoryFile source;
  // The size counts the terminating zero, which lets the bytes read back be compared as a string.
  ASSERT_EQ(source.Open(text, sizeof text), 0);
  source.Seek(4, TNL_SEEK_BEGIN);
  std::unique_ptr<TNLFileObject> copy(source.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetClassName(), "EMemoryFile");
  // The copy starts at 0 although its source stands at 4.
  EXPECT_EQ(copy->GetPosition(), 0u);
  EXPECT_EQ(copy->GetLength(), sizeof text);
  EXPECT_EQ(copy->Write("M", 1), 1u);
  char back[sizeof text];
  copy->Seek(0, TNL_SEEK_BEGIN);
  ASSERT_EQ(copy->Read(back, sizeof back), sizeof text);
  EXPECT_STREQ(back, "Memory file");
  EXPECT_STREQ(text, "memory file");
  EXPECT_EQ(copy->IsKindOf("TNLFileObject"), 1);
  EXPECT_EQ(copy->OpenRelative(u"other", TNL_FILE_READ), nullptr);
}

// Growth that the heap refuses fails cleanly: the write or seek reports
// nothing done and the file keeps its block, length and position.
TEST(MemoryFile, GrowthTheHeapRefusesLeavesTheFileAsItWas) {
  const uint32_t flags = tnlHeapGetGlobalFlag();
  tnlHeapSetGlobalFlag(flags | TNL_HEAP_NO_MESSAGE);
  EMemoryFile file;
  ASSERT_EQ(file.Create(16), 0);
  ASSERT_EQ(file.Write("abcdefgh", 8), 8u);
  const std::vector<uint8_t> big(1 << 20, 0x5A);
  platform::FailNextVirtualMemoryReservations(1000);
  EXPECT_EQ(file.Write(big.data(), static_cast<uint32_t>(big.size())), 0u);
  // On a writable file this seek would have to grow the block; refused, it returns the old
  // position, 8.
  EXPECT_EQ(file.Seek(0x7FFFFFFF, TNL_SEEK_BEGIN), 8u);
  EMemoryFile refused;
  EXPECT_EQ(refused.Create(1 << 20), 1);
  EXPECT_EQ(refused.GetOpenFlags(), 0u);
  // Must come before the last write, which needs a new block to succeed.
  platform::FailNextVirtualMemoryReservations(0);
  tnlHeapSetGlobalFlag(flags);
  EXPECT_EQ(file.GetLength(), 8u);
  EXPECT_EQ(file.GetPosition(), 8u);
  EXPECT_EQ(std::memcmp(file.GetData(), "abcdefgh", 8), 0);
  EXPECT_EQ(file.Write(big.data(), static_cast<uint32_t>(big.size())), big.size()) << "the heap gives again";
  EXPECT_EQ(file.GetLength(), 8u + big.size());
  EXPECT_EQ(std::memcmp(file.GetData(), "abcdefgh", 8), 0);
}

// Written by small pieces, a file's block is reallocated a logarithmic
// number of times: 64 MiB in 64-byte writes used to be copied once every
// page (16 384 copies of up to 64 MiB) and took minutes to save a large
// context. The content and length are those of the pieces.
TEST(MemoryFile, ManySmallWritesGrowTheBlockGeometrically) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  std::array<uint8_t, 64> piece{};
  uint32_t growths = 0;
  uint32_t capacity = file.GetCapacity();
  const uint32_t total = 64u << 20;
  for (uint32_t written = 0; written < total; written += piece.size()) {
    // Each byte depends only on its offset in the file (offset 9 gives 63 >> 3 = 7), so the final
    // check can recompute it without keeping a copy.
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>((written + i) * 7 >> 3);
    ASSERT_EQ(file.Write(piece.data(), piece.size()), piece.size());
    if (file.GetCapacity() != capacity) {
      ++growths;
      EXPECT_GE(file.GetCapacity(), file.GetLength());
      EXPECT_EQ(file.GetCapacity() % 4096, 0u);
      capacity = file.GetCapacity();
    }
  }
  EXPECT_EQ(file.GetLength(), total);
  // Doubling from one page to 64 MiB takes 14 steps and growing by half about 24, so both fit the
  // bound.
  EXPECT_LE(growths, 40u);
  bool same = true;
  // A stride of 4099 is 3 more than a page, so the samples shift through the offsets within pages
  // and pieces.
  for (uint32_t i = 0; i < total && same; i += 4099) same = file.GetData()[i] == static_cast<uint8_t>(i * 7 >> 3);
  EXPECT_TRUE(same);
}

}  // namespace
