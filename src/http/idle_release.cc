#include "http/idle_release.h"

#include <malloc.h>

#include "http/recycling_allocator.h"
#include "http/session.h"
#include "http/slab_pool.h"

namespace tarnwel::http {
namespace {

std::atomic<std::size_t> freedSinceTrim{0};
std::atomic<std::uint64_t> trims{0};

}  // namespace

void IdleRelease::tick() noexcept {
  std::size_t freed = records_.freeSetAside();
  const std::uint64_t begun = Session::requestsBegun();
  const bool quiet = ticked_ && begun == begunAtLastTick_;
  begunAtLastTick_ = begun;
  ticked_ = true;
  if (quiet) {
    freed += Session::shedWarmStates();
    freed += Session::shedReadChecks(loop_);
    freed += detail::trimThreadLists();
    records_.setAside();
    SlabPool::releaseSpares();
  }
  countFreed(freed);
  warmStates_.store(Session::warmStates(), std::memory_order_relaxed);
  recycledBlocks_.store(detail::threadListBlocks(), std::memory_order_relaxed);
  // Counting the loop's spare records walks its list under its lock, which
  // the accepting thread takes for every new socket: a busy thread keeps
  // the count of its last quiet tick.
  if (quiet) {
    spareRecords_.store(records_.setAsideNow() + records_.spare(), std::memory_order_relaxed);
  }
  ticks_.fetch_add(1, std::memory_order_release);
}

IdleHoldings IdleRelease::holdings() const noexcept {
  IdleHoldings h;
  h.sweeps = ticks_.load(std::memory_order_acquire);
  h.warmStates = warmStates_.load(std::memory_order_relaxed);
  h.recycledBlocks = recycledBlocks_.load(std::memory_order_relaxed);
  h.spareSocketRecords = spareRecords_.load(std::memory_order_relaxed);
  return h;
}

std::uint64_t IdleRelease::heapTrims() noexcept { return trims.load(std::memory_order_relaxed); }

void IdleRelease::countFreed(std::size_t bytes) noexcept {
  if (bytes == 0) return;
  const std::size_t total = freedSinceTrim.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (total < kTrimAfterBytes) return;
  // One thread trims for all that freed meanwhile.
  if (freedSinceTrim.exchange(0, std::memory_order_relaxed) < kTrimAfterBytes) return;
  ::malloc_trim(0);
  trims.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tarnwel::http
