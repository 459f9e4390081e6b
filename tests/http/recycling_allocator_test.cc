#include "http/recycling_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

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

}  // namespace
}  // namespace tarnwel::http
