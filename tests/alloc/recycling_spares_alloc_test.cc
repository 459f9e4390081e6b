// A thread's recycled blocks come with spares: the first take of a size class
// that finds the thread's list empty stocks it with kSparesPerRefill more
// blocks, so a warm thread that for once holds a few more blocks than ever
// before (a cancelled readiness wait handing its block back a turn late)
// still calls no operator new. Counted with the replaced operator new.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>

#include "http/recycling_allocator.h"
#include "support/counting_new.h"

namespace tarnwel::testing {
namespace {

using http::detail::kSparesPerRefill;

struct TakeCounts {
  std::uint64_t first = 0;   // the take that found the list empty
  std::uint64_t spares = 0;  // the next kSparesPerRefill takes, all held
  std::uint64_t past = 0;    // one more, with the spares all held
};

TEST(RecyclingSpares, AnEmptyListIsStockedSoTheNextFewTakesAllocateNothing) {
  TakeCounts counts;
  // A fresh thread: its lists start empty.
  std::thread([&counts] {
    http::RecyclingAllocator<char> bytes;
    std::array<char*, 2 + kSparesPerRefill> held{};
    std::size_t n = 0;
    std::uint64_t before = allocationCount();
    held[n++] = bytes.allocate(100);
    counts.first = allocationCount() - before;
    before = allocationCount();
    for (std::size_t i = 0; i < kSparesPerRefill; ++i) held[n++] = bytes.allocate(100);
    counts.spares = allocationCount() - before;
    before = allocationCount();
    held[n++] = bytes.allocate(100);
    counts.past = allocationCount() - before;
    for (std::size_t i = 0; i < n; ++i) bytes.deallocate(held[i], 100);
  }).join();
  EXPECT_EQ(counts.first, 1 + kSparesPerRefill);
  EXPECT_EQ(counts.spares, 0u);
  EXPECT_EQ(counts.past, 1 + kSparesPerRefill);
}

}  // namespace
}  // namespace tarnwel::testing
