/*
 * These tests check that ReadMemory copies the readable bytes from an address on and returns how
 * many there were, stopping at an unreadable page instead of crashing. Guard pages around a buffer
 * supply the unreadable memory, and a small heap block the readable memory that a checker watches.
 */
#include "platform/memory_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "support/guarded_buffer.h"

namespace {

TEST(MemoryProbe, CopiesUpToTheFirstUnreadablePage) {
  test::GuardedBuffer guarded(5000);
  ASSERT_TRUE(guarded.Valid());
  for (size_t i = 0; i < guarded.Size(); ++i) guarded.AtStart()[i] = static_cast<unsigned char>(i * 7);
  struct Case {
    const char* what;
    const unsigned char* address;
    size_t size;
    size_t copied;
  } const cases[] = {
      {"all of it, over a page boundary", guarded.AtStart(), 5000, 5000},
      {"up to the upper guard page", guarded.AtEnd() + 4990 - 100, 200, 100 + 10},
      {"starting in the lower guard page", guarded.AtStart() - 16, 32, 0},
      {"inside the guard page", guarded.AtStart() - 4096, 4096, 0},
      {"nothing asked", guarded.AtStart(), 0, 0},
      {"the null page", nullptr, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The spare byte gives the check after the copy a valid index even when all 5000 bytes were
    // copied.
    std::vector<unsigned char> copy(c.size + 1, 0xEE);
    EXPECT_EQ(platform::ReadMemory(c.address, copy.data(), c.size), c.copied);
    // With nothing copied the address may be null or inside a guard page, where memcmp itself
    // would crash.
    if (c.copied > 0) {
      EXPECT_EQ(std::memcmp(copy.data(), c.address, c.copied), 0);
    }
    EXPECT_EQ(copy[c.copied], 0xEE) << "nothing written past what was copied";
  }
}

// The bytes around a heap block are readable memory, though a memory checker
// keeps them for itself; reading them must not be taken for an overrun.
TEST(MemoryProbe, ReadsAroundAHeapBlockWithoutTrippingAMemoryChecker) {
  auto block = std::make_unique<uint8_t[]>(10);
  std::memset(block.get(), 0x11, 10);
  uint8_t copy[32];
  EXPECT_EQ(platform::ReadMemory(block.get(), copy, sizeof copy), sizeof copy);
  EXPECT_EQ(copy[9], 0x11);
}

}  // namespace
