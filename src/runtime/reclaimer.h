// Reclaimer: one thread that frees what other threads hand it, so that the
// cost of freeing a large block (unmapping tens of MB, page by page) is not
// paid by the thread that let it go. The connection threads give it the
// buffers of large replies once they are written: unmapping a 100 MB reply
// takes milliseconds, and every other connection of that thread would wait.
//
// release(held) takes ownership of held and drops it on the reclaimer's
// thread, in the order things were released; what is dropped there is
// destroyed with no request memory account current (request_memory.h), so
// whatever account `held` itself owns is credited when it is destroyed, after
// what it was released with. A null held does nothing. release never throws:
// when the queue cannot grow, held is dropped on the calling thread instead.
//
// The thread may run at a lower scheduling priority than the rest of the
// process (`niceness`, as WorkerPool's workers do): freeing is never urgent,
// and it should take the CPU from nothing that answers a client.
//
// trimWhenQuiet() asks for the heap's free pages to go back to the system
// (malloc_trim) once trimWhenQuiet has not been called again for `trimQuiet`,
// on the reclaimer's thread. A burst of large requests is trimmed once, after
// it ends: trimming holds the allocator's locks while it walks the heap, so
// trimming after each request stalls every thread that allocates meanwhile,
// and the next large request pays the kernel again for zeroing fresh pages.
//
// The destructor drops whatever is still queued, then joins the thread; a
// trim still waiting for its quiet period is not run.
// REQUIRES: nothing released holds the last owner of its Reclaimer (the
// thread would wait for itself). Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwel::runtime {

// How long the heap is left untrimmed after the last trimWhenQuiet().
inline constexpr std::chrono::milliseconds kTrimQuiet{500};

class Reclaimer {
 public:
  // `trim` gives the heap's free pages back (malloc_trim(0) by default).
  explicit Reclaimer(int niceness = 0, std::chrono::milliseconds trimQuiet = kTrimQuiet,
                     std::function<void()> trim = {});
  ~Reclaimer();
  Reclaimer(const Reclaimer&) = delete;
  Reclaimer& operator=(const Reclaimer&) = delete;

  void release(std::shared_ptr<void> held) noexcept;

  void trimWhenQuiet() noexcept;

  // How many released things have been dropped on the reclaimer's thread so
  // far (not those dropped by the caller for want of memory), for tests and
  // metrics; a figure of the moment.
  std::uint64_t dropped() const;

  // How many trims have run so far; a figure of the moment.
  std::uint64_t trims() const;

 private:
  void run(int niceness);

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<void>> queue_;
  const std::chrono::milliseconds trimQuiet_;
  const std::function<void()> trim_;
  bool stopping_ = false;
  // When the heap is next trimmed; unset when no trim is wanted.
  std::optional<std::chrono::steady_clock::time_point> trimAt_;
  std::uint64_t dropped_ = 0;
  std::uint64_t trims_ = 0;
  std::thread thread_;
};

}  // namespace tarnwel::runtime
