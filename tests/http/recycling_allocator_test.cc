#include "http/recycling_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace tarnwel::http {
namespace {

TEST(RecyclingAllocator, AFreedBlockIsTakenBackBySizeClassOnTheFreeingThread) {
  RecyclingAllocator<char> bytes;
  char* a = bytes.allocate(100);  // the 128-byte class
  bytes.deallocate(a, 100);
  char* b = bytes.allocate(120);  // same class: the same block
  EXPECT_EQ(a, b);
  char* c = bytes.allocate(200);  // another class: another block
  EXPECT_NE(c, b);
  bytes.deallocate(c, 200);
  bytes.deallocate(b, 120);

  // A block freed on another thread joins that thread's list, not this one's.
  char* d = bytes.allocate(1000);
  char* onOther = nullptr;
  std::thread([&] {
    bytes.deallocate(d, 1000);
    onOther = bytes.allocate(1000);
    bytes.deallocate(onOther, 1000);
  }).join();
  EXPECT_EQ(onOther, d);

  // Past the largest class, blocks are plain allocations.
  RecyclingAllocator<std::uint64_t> words;
  std::uint64_t* big = words.allocate(1024);
  big[1023] = 1;
  words.deallocate(big, 1024);
}

// A thread gone quiet gives its lists back: a trim frees every block past the
// per-class floor and says how many bytes, whatever the classes held; the
// lists work as before afterwards. On a thread of its own, so the counts
// start from nothing.
TEST(RecyclingAllocator, TrimFreesEveryBlockPastTheFloorAndTheListsStillWork) {
  struct Case {
    const char* name;
    std::size_t bytes;  // the request
    std::size_t block;  // its size class
    std::size_t held;   // blocks taken, then all given back
  } cases[] = {
      {"smallest class, a few", 8, 32, 3},
      {"128-byte class, many", 100, 128, 200},
      {"largest class, past the list cap", 4096, 4096, detail::kMaxKeptPerClass + 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = 0, afterGive = 0, freed = 0, afterTrim = 0, again = 0;
    bool distinct = true;
    std::thread([&] {
      before = detail::threadListBlocks();
      std::vector<void*> blocks;
      for (std::size_t i = 0; i < c.held; ++i) blocks.push_back(detail::takeBlock(c.bytes));
      for (void* b : blocks) detail::giveBlock(b, c.bytes);
      afterGive = detail::threadListBlocks();
      freed = detail::trimThreadLists();
      afterTrim = detail::threadListBlocks();
      void* x = detail::takeBlock(c.bytes);
      void* y = detail::takeBlock(c.bytes);
      distinct = x != y;
      detail::giveBlock(x, c.bytes);
      detail::giveBlock(y, c.bytes);
      again = detail::threadListBlocks();
      detail::trimThreadLists();
    }).join();
    EXPECT_EQ(before, 0u);
    // Every block given back stays, up to the cap (with spares of refills).
    EXPECT_GE(afterGive, std::min(c.held, detail::kMaxKeptPerClass));
    EXPECT_LE(afterGive, detail::kMaxKeptPerClass);
    EXPECT_EQ(freed, (afterGive - detail::kKeptPerClassWhenQuiet) * c.block);
    EXPECT_EQ(afterTrim, detail::kKeptPerClassWhenQuiet);
    EXPECT_TRUE(distinct);
    EXPECT_GE(again, 2u);
  }
}

}  // namespace
}  // namespace tarnwel::http
