#include "http/slab_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace tarnwel::http {
namespace {

constexpr std::size_t kSlot = 360;  // about a session with its control block
constexpr std::size_t kPerSlab = SlabPool::kSlabBytes / kSlot;

struct Held {
  SlabPool pool;
  std::vector<void*> slots;
  void take(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      void* p = pool.take(kSlot);
      // Filled whole: a slot that overlaps another or the slab's own
      // records shows up as a corrupted neighbour or a crash.
      std::memset(p, static_cast<int>(slots.size() & 0xff), kSlot);
      slots.push_back(p);
    }
  }
  void give(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) pool.give(slots[i]);
  }
};

TEST(SlabPool, SlotsAreDistinctAlignedAndKeepTheirBytes) {
  Held h;
  h.take(3 * kPerSlab + 7);
  std::set<std::uintptr_t> seen;
  for (std::size_t i = 0; i < h.slots.size(); ++i) {
    const auto at = reinterpret_cast<std::uintptr_t>(h.slots[i]);
    EXPECT_EQ(at % alignof(std::max_align_t), 0u) << i;
    EXPECT_TRUE(seen.insert(at).second) << i;
    const auto* bytes = static_cast<const unsigned char*>(h.slots[i]);
    EXPECT_TRUE(std::all_of(bytes, bytes + kSlot, [&](unsigned char b) { return b == (i & 0xff); }))
        << i;
  }
  h.give(0, h.slots.size());
}

// The point of the pool: slabs go back to the system as their slots are
// freed, whatever the order, but for the one kept for the next takes.
TEST(SlabPool, EmptySlabsAreUnmappedButOne) {
  struct Case {
    const char* name;
    bool shuffled;
  } cases[] = {{"freed in order", false}, {"freed in random order", true}};
  for (const auto& c : cases) {
    Held h;
    h.take(10 * kPerSlab);
    const std::size_t mapped = h.pool.slabs();
    EXPECT_GE(mapped, 10u) << c.name;
    EXPECT_LE(mapped, 11u) << c.name;
    if (c.shuffled) std::shuffle(h.slots.begin(), h.slots.end(), std::mt19937(7));
    h.give(0, h.slots.size() / 2);
    // In order, the first half's slabs are empty; shuffled, hardly any.
    if (!c.shuffled) {
      EXPECT_LE(h.pool.slabs(), mapped / 2 + 2) << c.name;
    }
    h.give(h.slots.size() / 2, h.slots.size());
    EXPECT_EQ(h.pool.slabs(), 1u) << c.name;
    // The kept slab serves the next takes without a new one.
    h.slots.clear();
    h.take(kPerSlab / 2);
    EXPECT_EQ(h.pool.slabs(), 1u) << c.name;
    h.give(0, h.slots.size());
  }
}

TEST(SlabPool, OneConnectionOpeningAndClosingKeepsOneSlab) {
  SlabPool pool;
  for (int i = 0; i < 1000; ++i) pool.give(pool.take(kSlot));
  EXPECT_EQ(pool.slabs(), 1u);
}

TEST(SlabPool, SlotsGivenBackOnOtherThreads) {
  Held h;
  h.take(4 * kPerSlab);
  std::vector<std::thread> threads;
  const std::size_t quarter = h.slots.size() / 4;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&h, t, quarter] {
      for (std::size_t i = t * quarter; i < (t + 1) * quarter; ++i) {
        h.pool.give(h.slots[i]);
        // Taken and given again meanwhile, as connections come and go.
        h.pool.give(h.pool.take(kSlot));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(h.pool.slabs(), 1u);
}

TEST(SlabAllocator, SharedObjectsShareSlabsAndArraysUseTheHeap) {
  struct Record {
    char bytes[300];
  };
  auto a = std::allocate_shared<Record>(SlabAllocator<Record>());
  auto b = std::allocate_shared<Record>(SlabAllocator<Record>());
  const auto slabOf = [](const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) & ~(SlabPool::kSlabBytes - 1);
  };
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(slabOf(a.get()), slabOf(b.get()));
  std::vector<int, SlabAllocator<int>> many(5000, 1);  // larger than a slab
  EXPECT_EQ(many.back(), 1);
  EXPECT_EQ(SlabAllocator<int>::pool().slabs(), 0u);
}

// A quiet server unmaps the empty slab each pool keeps; takes afterwards
// map afresh. Two pools, so the release is seen to reach every pool.
TEST(SlabPool, ReleaseSparesUnmapsTheKeptEmptySlabOfEveryPool) {
  Held a, b;
  a.take(kPerSlab + 1);
  b.take(1);
  a.give(0, a.slots.size());
  b.give(0, b.slots.size());
  ASSERT_EQ(a.pool.slabs(), 1u);
  ASSERT_EQ(b.pool.slabs(), 1u);
  // Other pools of the process (the server's, say) may have spares too.
  EXPECT_GE(SlabPool::releaseSpares(), 2 * SlabPool::kSlabBytes);
  EXPECT_EQ(a.pool.slabs(), 0u);
  EXPECT_EQ(b.pool.slabs(), 0u);
  a.slots.clear();
  a.take(2);
  EXPECT_EQ(a.pool.slabs(), 1u);
  a.give(0, 2);
}

}  // namespace
}  // namespace tarnwel::http
