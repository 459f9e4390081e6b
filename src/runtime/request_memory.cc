/*
 * Charges each block a thread allocates to the account its current MemoryScope installed.
 * allocateCharged obtains the block first, then charges its usable size; charge turns to the
 * shared ceiling, through takeUpTo, only when the account's net passes what it already took.
 * freeCharged lowers the net alone, so the taken bytes return to the ceiling when the account is
 * destroyed.
 */
#include "runtime/request_memory.h"

#include <malloc.h>

#include <cstdlib>

#include "runtime/huge_pages.h"
#include "runtime/large_blocks.h"

namespace tarnwel::runtime {
namespace {

// Constant-initialised, so operator new may read it on any thread at any
// time, before main included.
constinit thread_local RequestMemory* tCurrent = nullptr;

// 1 byte gives 262144, 262144 stays, 262145 gives 524288.
std::uint64_t roundUpToStep(std::uint64_t bytes) {
  return (bytes + kChargeStep - 1) / kChargeStep * kChargeStep;
}

}  // namespace

bool MemoryCeiling::take(std::uint64_t bytes) {
  std::uint64_t held = held_.load(std::memory_order_relaxed);
  do {
    const std::uint64_t used = held + parked_.load(std::memory_order_relaxed);
    // force() can push used past the limit, and limit_ - used would then wrap, so that is tested
    // first.
    if (used > limit_ || bytes > limit_ - used) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_acq_rel,
                                        std::memory_order_relaxed));
  return true;
}

bool MemoryCeiling::park(std::uint64_t bytes) {
  std::uint64_t parked = parked_.load(std::memory_order_relaxed);
  do {
    const std::uint64_t used = held_.load(std::memory_order_relaxed) + parked;
    if (used > limit_ || bytes > limit_ - used) return false;
  } while (!parked_.compare_exchange_weak(parked, parked + bytes, std::memory_order_acq_rel,
                                          std::memory_order_relaxed));
  return true;
}

RequestMemory::~RequestMemory() {
  // Overdraft bytes were forced onto the ceiling outside taken_, so they are given back as well.
  ceiling_->give(taken_.load(std::memory_order_acquire) +
                 overdraft_.load(std::memory_order_acquire));
}

bool RequestMemory::charge(std::size_t bytes) {
  const std::int64_t net =
      net_.fetch_add(static_cast<std::int64_t>(bytes)) + static_cast<std::int64_t>(bytes);
  // The net turns negative when this thread frees blocks charged elsewhere; the sign test keeps
  // the cast from making that a huge total.
  if (net <= 0 || static_cast<std::uint64_t>(net) <= taken_.load(std::memory_order_acquire)) {
    return true;
  }
  if (takeUpTo(static_cast<std::uint64_t>(net), bytes)) return true;
  net_.fetch_sub(static_cast<std::int64_t>(bytes));
  return false;
}

bool RequestMemory::takeUpTo(std::uint64_t total, std::size_t bytes) {
  const std::uint64_t want = roundUpToStep(total);
  std::uint64_t have = taken_.load(std::memory_order_acquire);
  bool released = false;
  while (have < want) {
    // The ceiling is charged before taken_ rises. With 262144 taken and a net of 300000, want is
    // 524288 and 262144 more is asked for.
    if (!ceiling_->take(want - have)) {
      // Room kept for reuse is let go before anything is refused for it.
      if (!released && ceiling_->parked() > 0) {
        // Set once, so that memory still parked afterwards cannot keep the loop going.
        released = true;
        releaseKeptLargeBlocks();
        continue;
      }
      if (bytes >= kSmallBlockBytes) return false;
      // A small block goes on the overdraft while it lasts.
      if (overdraft_.fetch_add(bytes) + bytes > kSmallOverdraft) {
        overdraft_.fetch_sub(bytes);
        return false;
      }
      ceiling_->force(bytes);
      return true;
    }
    // On failure have receives the current value, which may already cover want and end the loop.
    if (taken_.compare_exchange_strong(have, want, std::memory_order_acq_rel)) return true;
    ceiling_->give(want - have);  // another thread raised it meanwhile; look again
  }
  return true;
}

MemoryScope::MemoryScope(std::shared_ptr<RequestMemory> account) noexcept
    : account_(std::move(account)), previous_(tCurrent) {
  tCurrent = account_.get();
}

// Runs before account_ is released, so tCurrent never points at an account this scope destroyed.
// Scopes on a thread must end in reverse order.
MemoryScope::~MemoryScope() { tCurrent = previous_; }

RequestMemory* currentRequestMemory() noexcept { return tCurrent; }

std::shared_ptr<RequestMemory> shareCurrentRequestMemory() noexcept {
  if (tCurrent == nullptr) return nullptr;
  return tCurrent->weak_from_this().lock();
}

void* allocateCharged(std::size_t bytes, std::size_t alignment, bool nothrow) {
  if (bytes == 0) bytes = 1;
  std::size_t usable = 0;
  void* block = nullptr;
  if (bytes >= kLargeBlockBytes && alignment <= kHugePageBytes) {
    block = takeLargeBlock(bytes, usable);
  }
  if (block == nullptr) {
    if (alignment <= alignof(std::max_align_t)) {
      block = std::malloc(bytes);
    } else if (::posix_memalign(&block, alignment, bytes) != 0) {
      block = nullptr;
    }
    if (block == nullptr) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    // Charged by usable size because freeCharged can learn only that, which keeps charge and
    // credit equal.
    usable = ::malloc_usable_size(block);
  }
  RequestMemory* account = tCurrent;
  if (account != nullptr && !account->charge(usable)) {
    // A result of 0 means the block was not a large one and belongs to malloc.
    if (giveLargeBlock(block) == 0) std::free(block);
    if (nothrow) return nullptr;
    throw MemoryCeilingReached();
  }
  return block;
}

void freeCharged(void* block) noexcept {
  if (block == nullptr) return;
  RequestMemory* account = tCurrent;
  if (const std::size_t large = giveLargeBlock(block); large != 0) {
    if (account != nullptr) account->credit(large);
    return;
  }
  // The size must be read before the block is freed.
  if (account != nullptr) account->credit(::malloc_usable_size(block));
  std::free(block);
}

}  // namespace tarnwel::runtime
