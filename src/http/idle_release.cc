#include "http/idle_release.h"

#include <boost/asio/post.hpp>

#include "http/recycling_allocator.h"
#include "http/session.h"
#include "http/slab_pool.h"

namespace tarnwel::http {
namespace {

std::atomic<std::size_t> freedSinceTrim{0};

}  // namespace

void IdleRelease::tick() noexcept {
  std::size_t freed = 0;
  const std::uint64_t begun = Session::requestsBegun();
  const bool quiet = ticked_ && begun == begunAtLastTick_;
  begunAtLastTick_ = begun;
  ticked_ = true;
  // Records set aside earlier whose freeing could not be queued: queued now.
  if (!freeingRecords_ && records_.setAsideNow() > 0) freeRecordsSoon();
  if (quiet) {
    freed += Session::shedWarmStates();
    freed += Session::shedReadChecks(loop_);
    freed += detail::trimThreadLists();
    // Only once the records set aside before are gone: a step of their
    // freeing queued before this tick must not free records set aside now.
    if (!freeingRecords_ && records_.setAside() > 0) freeRecordsSoon();
    SlabPool::releaseSpares();
  }
  countFreed(freed);
  publish(quiet);
  ticks_.fetch_add(1, std::memory_order_release);
}

void IdleRelease::freeRecordsSoon() noexcept {
  try {
    boost::asio::post(loop_, [this] { freeSomeRecords(); });
    freeingRecords_ = true;
  } catch (...) {
    // No room for the completion: the next tick queues it.
    freeingRecords_ = false;
  }
}

void IdleRelease::freeSomeRecords() noexcept {
  countFreed(records_.freeSetAside(kRecordsPerStep));
  if (records_.setAsideNow() > 0) return freeRecordsSoon();
  freeingRecords_ = false;
  publish(true);
}

void IdleRelease::publish(bool countRecords) noexcept {
  warmStates_.store(Session::warmStates(), std::memory_order_relaxed);
  recycledBlocks_.store(detail::threadListBlocks(), std::memory_order_relaxed);
  // Counting the loop's spare records walks its list under its lock, which
  // the accepting thread takes for every new socket: a busy thread keeps
  // the count of its last quiet tick.
  if (countRecords) {
    spareRecords_.store(records_.setAsideNow() + records_.spare(), std::memory_order_relaxed);
  }
}

IdleHoldings IdleRelease::holdings() const noexcept {
  IdleHoldings h;
  h.sweeps = ticks_.load(std::memory_order_acquire);
  h.warmStates = warmStates_.load(std::memory_order_relaxed);
  h.recycledBlocks = recycledBlocks_.load(std::memory_order_relaxed);
  h.spareSocketRecords = spareRecords_.load(std::memory_order_relaxed);
  return h;
}

void IdleRelease::countFreed(std::size_t bytes) noexcept {
  if (bytes == 0) return;
  const std::size_t total = freedSinceTrim.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (total < kTrimAfterBytes) return;
  // One thread asks for all that freed meanwhile.
  if (freedSinceTrim.exchange(0, std::memory_order_relaxed) < kTrimAfterBytes) return;
  trimmer_.trimWhenQuiet();
}

}  // namespace tarnwel::http
