// The large blocks kept for reuse: alignment and size, which later request
// takes a kept block, the cap on what is kept, sharing the request memory
// ceiling (kept blocks give way to a request), and the background release.
// allocateCharged/freeCharged are called directly: this executable keeps the
// standard operator new.
#include "runtime/large_blocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/huge_pages.h"
#include "runtime/request_memory.h"

namespace tarnwel::runtime {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

class LargeBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!largeBlocksEnabled()) GTEST_SKIP() << "the sanitizer's allocator has the large blocks";
    releaseKeptLargeBlocks();
  }
  void TearDown() override { releaseKeptLargeBlocks(); }
};

TEST_F(LargeBlocks, AreWholeHugePagesAndComeBackForSizesTheyFit) {
  struct Case {
    const char* name;
    std::size_t asked;
    bool reused;  // gets the kept block of 6 MiB back
  };
  const Case cases[] = {
      {"same size", 5 * kMiB, true},           {"exactly its size", 6 * kMiB, true},
      {"half its size", 3 * kMiB, true},       {"less than half its size", 2 * kMiB, false},
      {"larger than it", 6 * kMiB + 1, false},
  };
  for (const Case& c : cases) {
    releaseKeptLargeBlocks();
    std::size_t usable = 0;
    void* kept = takeLargeBlock(5 * kMiB, usable);
    ASSERT_NE(kept, nullptr) << c.name;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(kept) % kHugePageBytes, 0u) << c.name;
    EXPECT_EQ(usable, 6 * kMiB) << c.name;
    std::memset(kept, 7, usable);
    EXPECT_EQ(giveLargeBlock(kept), 6 * kMiB) << c.name;
    EXPECT_EQ(keptLargeBytes(), 6 * kMiB) << c.name;

    void* block = takeLargeBlock(c.asked, usable);
    ASSERT_NE(block, nullptr) << c.name;
    EXPECT_GE(usable, c.asked) << c.name;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePageBytes, 0u) << c.name;
    EXPECT_EQ(block == kept, c.reused) << c.name;
    // Taken as it was left: nothing zeroes a kept block.
    if (c.reused) {
      EXPECT_EQ(static_cast<unsigned char*>(block)[usable - 1], 7) << c.name;
    }
    EXPECT_EQ(keptLargeBytes(), c.reused ? 0 : 6 * kMiB) << c.name;
    EXPECT_EQ(giveLargeBlock(block), usable) << c.name;
  }
}

TEST_F(LargeBlocks, OtherPointersAreNotTakenAndTheKeptTotalIsCapped) {
  std::vector<char> heap(64);
  EXPECT_EQ(giveLargeBlock(heap.data()), 0u);
  EXPECT_EQ(giveLargeBlock(nullptr), 0u);
  std::vector<void*> blocks;
  std::size_t usable = 0;
  const std::size_t each = 64 * kMiB;
  for (std::size_t i = 0; i < kLargeBlocksKept / each + 2; ++i) {
    blocks.push_back(takeLargeBlock(each, usable));
    ASSERT_NE(blocks.back(), nullptr);
  }
  for (void* b : blocks) EXPECT_EQ(giveLargeBlock(b), each);
  EXPECT_LE(keptLargeBytes(), kLargeBlocksKept);
  EXPECT_GE(keptLargeBytes(), kLargeBlocksKept - each);
}

TEST_F(LargeBlocks, KeptBlocksShareTheCeilingAndGiveWayToARequest) {
  auto ceiling = std::make_shared<MemoryCeiling>(40 * kMiB);
  keepLargeBlocksWithin(ceiling);
  {
    const MemoryScope scope(std::make_shared<RequestMemory>(ceiling));
    void* block = allocateCharged(20 * kMiB, 0, false);
    freeCharged(block);
  }
  EXPECT_EQ(ceiling->held(), 0u);
  EXPECT_EQ(ceiling->parked(), 20 * kMiB);
  EXPECT_EQ(keptLargeBytes(), 20 * kMiB);
  {
    // 30 MiB fits the ceiling only once the kept block is let go.
    const MemoryScope scope(std::make_shared<RequestMemory>(ceiling));
    void* block = allocateCharged(30 * kMiB, 0, true);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(ceiling->parked(), 0u);
    // Freed while 30 MiB are held: no room to keep it beside them.
    freeCharged(block);
    EXPECT_EQ(ceiling->parked(), 0u);
    EXPECT_EQ(keptLargeBytes(), 0u);
  }
  EXPECT_EQ(ceiling->held(), 0u);
  keepLargeBlocksWithin(nullptr);
}

TEST_F(LargeBlocks, KeptBlocksAreGivenBackAfterAWhile) {
  std::size_t usable = 0;
  void* block = takeLargeBlock(8 * kMiB, usable);
  ASSERT_NE(block, nullptr);
  giveLargeBlock(block);
  EXPECT_EQ(keptLargeBytes(), 8 * kMiB);
  const auto deadline =
      std::chrono::steady_clock::now() + kLargeBlockKeep + std::chrono::seconds(10);
  while (keptLargeBytes() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(keptLargeBytes(), 0u);
}

}  // namespace
}  // namespace tarnwel::runtime
