#include "runtime/large_blocks.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "runtime/huge_pages.h"
#include "runtime/request_memory.h"

namespace tarnwel::runtime {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kEnabled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kEnabled = false;
#else
constexpr bool kEnabled = true;
#endif
#else
constexpr bool kEnabled = true;
#endif

struct Block {
  void* at = nullptr;
  std::size_t bytes = 0;
  Clock::time_point freedAt{};
  MemoryCeiling* parkedIn = nullptr;  // while kept
};

std::atomic<MemoryCeiling*> gCeiling{nullptr};
// Never released (see the header), and reachable from here to the end.
std::shared_ptr<MemoryCeiling>* gCeilingOwner = nullptr;

void unpark(const Block& b) {
  if (b.parkedIn != nullptr) b.parkedIn->unpark(b.bytes);
}

// Fixed tables: nothing here allocates, since this is the allocator. A block
// that finds its table full is simply not one of these (the caller falls
// back to the ordinary heap) or not kept (it is unmapped at once).
constexpr std::size_t kLiveSlots = 256;
constexpr std::size_t kKeptSlots = 32;

struct Blocks {
  std::mutex m;
  std::condition_variable due;
  std::array<Block, kLiveSlots> live{};
  std::array<Block, kKeptSlots> kept{};
  std::size_t keptBytes = 0;
  bool reaperStarted = false;
};

// Never destroyed: the reaper thread may wait on it while the process ends.
Blocks& blocks() {
  alignas(Blocks) static unsigned char storage[sizeof(Blocks)];
  static Blocks* const b = new (storage) Blocks;
  return *b;
}

std::size_t roundUp(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

// A mapping of `bytes` (a multiple of kHugePageBytes) at a huge-page
// boundary, or null.
void* mapAligned(std::size_t bytes) {
  const std::size_t span = bytes + kHugePageBytes;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (aligned > begin) ::munmap(raw, aligned - begin);
  const std::uintptr_t tail = aligned + bytes;
  if (begin + span > tail) ::munmap(reinterpret_cast<void*>(tail), begin + span - tail);
  void* block = reinterpret_cast<void*>(aligned);
  adviseHugePages(block, bytes);
  return block;
}

template <std::size_t N>
Block* freeSlot(std::array<Block, N>& slots) {
  for (Block& b : slots) {
    if (b.at == nullptr) return &b;
  }
  return nullptr;
}

// Unmaps the kept blocks freed at or before `cutoff`. Called with the lock
// held; the unmapping is done while it is let go.
void reap(std::unique_lock<std::mutex>& lock, Blocks& b, Clock::time_point cutoff) {
  std::array<Block, kKeptSlots> expired{};
  std::size_t n = 0;
  for (Block& k : b.kept) {
    if (k.at == nullptr || k.freedAt > cutoff) continue;
    expired[n++] = k;
    unpark(k);
    b.keptBytes -= k.bytes;
    k = Block{};
  }
  lock.unlock();
  for (std::size_t i = 0; i < n; ++i) ::munmap(expired[i].at, expired[i].bytes);
  lock.lock();
}

[[noreturn]] void reapForever() {
  Blocks& b = blocks();
  std::unique_lock lock(b.m);
  for (;;) {
    Clock::time_point oldest = Clock::time_point::max();
    for (const Block& k : b.kept) {
      if (k.at != nullptr && k.freedAt < oldest) oldest = k.freedAt;
    }
    if (oldest == Clock::time_point::max()) {
      b.due.wait(lock);
    } else if (Clock::now() >= oldest + kLargeBlockKeep) {
      reap(lock, b, Clock::now() - kLargeBlockKeep);
    } else {
      b.due.wait_until(lock, oldest + kLargeBlockKeep);
    }
  }
}

}  // namespace

bool largeBlocksEnabled() noexcept { return kEnabled; }

void keepLargeBlocksWithin(std::shared_ptr<MemoryCeiling> ceiling) {
  if (!kEnabled) return;
  MemoryCeiling* const raw = ceiling.get();
  gCeilingOwner = new std::shared_ptr<MemoryCeiling>(std::move(ceiling));
  gCeiling.store(raw, std::memory_order_release);
}

void* takeLargeBlock(std::size_t bytes, std::size_t& usable) noexcept {
  if (!kEnabled) return nullptr;
  Blocks& b = blocks();
  const std::size_t want = roundUp(bytes);
  std::unique_lock lock(b.m);
  Block* live = freeSlot(b.live);
  if (live == nullptr) return nullptr;
  Block* best = nullptr;
  for (Block& k : b.kept) {
    if (k.at == nullptr || k.bytes < want || k.bytes / 2 > want) continue;
    if (best == nullptr || k.bytes < best->bytes) best = &k;
  }
  if (best != nullptr) {
    *live = Block{best->at, best->bytes, {}, nullptr};
    unpark(*best);
    b.keptBytes -= best->bytes;
    *best = Block{};
    usable = live->bytes;
    return live->at;
  }
  // Mapped without the lock; the slot is held meanwhile.
  live->bytes = want;
  live->at = reinterpret_cast<void*>(1);
  lock.unlock();
  void* block = mapAligned(want);
  lock.lock();
  live->at = block;
  if (block == nullptr) *live = Block{};
  usable = want;
  return block;
}

std::size_t giveLargeBlock(void* block) noexcept {
  if (!kEnabled || block == nullptr) return 0;
  // Every one of them starts at a huge-page boundary; most heap blocks do not.
  if ((reinterpret_cast<std::uintptr_t>(block) & (kHugePageBytes - 1)) != 0) return 0;
  Blocks& b = blocks();
  std::unique_lock lock(b.m);
  Block* live = nullptr;
  for (Block& l : b.live) {
    if (l.at == block) live = &l;
  }
  if (live == nullptr) return 0;
  const Block freed = *live;
  *live = Block{};
  Block* slot = b.keptBytes + freed.bytes <= kLargeBlocksKept ? freeSlot(b.kept) : nullptr;
  MemoryCeiling* const ceiling = gCeiling.load(std::memory_order_acquire);
  if (slot != nullptr && ceiling != nullptr && !ceiling->park(freed.bytes)) slot = nullptr;
  if (slot == nullptr) {
    lock.unlock();
    ::munmap(freed.at, freed.bytes);
    return freed.bytes;
  }
  *slot = Block{freed.at, freed.bytes, Clock::now(), ceiling};
  b.keptBytes += freed.bytes;
  const bool start = !b.reaperStarted;
  b.reaperStarted = true;
  lock.unlock();
  b.due.notify_one();
  if (start) {
    try {
      std::thread(reapForever).detach();
    } catch (...) {
      // No thread: the blocks are still reused, and given back by
      // releaseKeptLargeBlocks() alone.
    }
  }
  return freed.bytes;
}

std::size_t keptLargeBytes() noexcept {
  Blocks& b = blocks();
  const std::lock_guard lock(b.m);
  return b.keptBytes;
}

void releaseKeptLargeBlocks() noexcept {
  Blocks& b = blocks();
  std::unique_lock lock(b.m);
  reap(lock, b, Clock::time_point::max());
}

}  // namespace tarnwel::runtime
