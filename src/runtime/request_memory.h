// The heap memory that requests make the process allocate, summed over every
// request under way and held to one process-wide ceiling.
//
// A RequestMemory is one request's account. While it is the calling thread's
// current account (a MemoryScope installs it), every heap block the thread
// allocates is charged to it and every block the thread frees is credited:
// the records decoded from the request, what computing it builds and the
// encoded reply, whatever their shape, without estimating any of them in
// advance. The process's operator new and delete (app/charged_heap.cc) do
// this through allocateCharged() and freeCharged(); without them nothing is
// charged and every account stays empty.
//
// An account takes from the ceiling in steps of kChargeStep bytes and keeps
// what it took until it is destroyed: it holds the highest total its request
// reached (rounded up to a step), so a request that frees and allocates again
// does not contend on the ceiling each time. The ceiling's total never passes
// its limit except by the small blocks described next.
//
// Refusal: an allocation that would take the ceiling over its limit throws
// MemoryCeilingReached (a std::bad_alloc), so the request unwinds like one
// that ran out of memory, and is answered 503 by the recoverer. A block
// smaller than kSmallBlockBytes is let through instead, up to kSmallOverdraft
// bytes beyond the limit per account: those are the allocations made while
// unwinding, reporting or logging, which must not fail at once; the next large
// block, or one small one past the overdraft, is refused.
//
// Frees are credited to the account current on the freeing thread, whoever
// allocated the block; the total an account holds never goes below zero.
//
// Work handed to another thread keeps its account: WorkerPool captures the
// submitting thread's account with each job and installs it while the job
// runs.
//
// Thread-safe: an account may be charged from two threads at once (a handler
// that returned on its I/O thread while its job runs on a worker).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace tarnwel::runtime {

inline constexpr std::size_t kChargeStep = 256 << 10;
inline constexpr std::size_t kSmallBlockBytes = 4096;
inline constexpr std::size_t kSmallOverdraft = 4 << 20;

struct MemoryCeilingReached : std::bad_alloc {
  const char* what() const noexcept override { return "request memory ceiling reached"; }
};

// A count of bytes against a fixed limit, shared by every account.
class MemoryCeiling {
 public:
  // A limit of UINT64_MAX means no ceiling.
  explicit MemoryCeiling(std::uint64_t limit) : limit_(limit) {}
  MemoryCeiling(const MemoryCeiling&) = delete;
  MemoryCeiling& operator=(const MemoryCeiling&) = delete;

  // Adds bytes and returns true, or returns false and changes nothing when
  // the total would pass the limit.
  [[nodiscard]] bool take(std::uint64_t bytes);
  // Adds bytes whatever the limit.
  void force(std::uint64_t bytes) { held_.fetch_add(bytes, std::memory_order_acq_rel); }
  void give(std::uint64_t bytes) { held_.fetch_sub(bytes, std::memory_order_acq_rel); }

  std::uint64_t held() const { return held_.load(std::memory_order_acquire); }
  std::uint64_t limit() const { return limit_; }

  // Memory no request holds but the process keeps for the next ones (the
  // freed large blocks of large_blocks.h): it counts against the limit like
  // held memory, so that both together stay within it, but is not held, and
  // the first request that would be refused for it has it let go instead.
  // park() returns false and changes nothing when the limit has no room.
  [[nodiscard]] bool park(std::uint64_t bytes);
  void unpark(std::uint64_t bytes) { parked_.fetch_sub(bytes, std::memory_order_acq_rel); }
  std::uint64_t parked() const { return parked_.load(std::memory_order_acquire); }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> held_{0};
  std::atomic<std::uint64_t> parked_{0};
};

class RequestMemory : public std::enable_shared_from_this<RequestMemory> {
 public:
  explicit RequestMemory(std::shared_ptr<MemoryCeiling> ceiling) : ceiling_(std::move(ceiling)) {}
  ~RequestMemory();  // gives back everything the account took
  RequestMemory(const RequestMemory&) = delete;
  RequestMemory& operator=(const RequestMemory&) = delete;

  // Charges a block of `bytes`; false (nothing charged) when it is refused
  // as described above.
  [[nodiscard]] bool charge(std::size_t bytes);
  void credit(std::size_t bytes) { net_.fetch_sub(static_cast<std::int64_t>(bytes)); }

  // What the account took from the ceiling: its request's highest total.
  std::uint64_t taken() const { return taken_.load(std::memory_order_acquire); }

 private:
  bool takeUpTo(std::uint64_t total, std::size_t bytes);

  std::shared_ptr<MemoryCeiling> ceiling_;
  std::atomic<std::int64_t> net_{0};
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::uint64_t> overdraft_{0};
};

// Makes `account` the calling thread's current one until destroyed, then
// restores the one before. A null account charges nothing.
class MemoryScope {
 public:
  explicit MemoryScope(std::shared_ptr<RequestMemory> account) noexcept;
  ~MemoryScope();
  MemoryScope(const MemoryScope&) = delete;
  MemoryScope& operator=(const MemoryScope&) = delete;

 private:
  std::shared_ptr<RequestMemory> account_;
  RequestMemory* previous_;
};

// The calling thread's current account, or null.
RequestMemory* currentRequestMemory() noexcept;
// The current account as a shared owner (for work handed elsewhere), or null.
std::shared_ptr<RequestMemory> shareCurrentRequestMemory() noexcept;

// The process's allocation and free, charging the current account.
// allocateCharged throws MemoryCeilingReached when the account refuses the
// block and std::bad_alloc when the system has no memory; with
// `nothrow` it returns null in both cases. alignment 0 means the default.
// A block of kLargeBlockBytes or more is one of the large blocks of
// large_blocks.h, mapped in huge pages and reused by the next large request
// for a short while after it is freed: fresh mappings' page faults were a
// large share of a large request's time.
void* allocateCharged(std::size_t bytes, std::size_t alignment, bool nothrow);
void freeCharged(void* block) noexcept;

}  // namespace tarnwel::runtime
