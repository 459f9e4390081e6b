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
// The destructor drops whatever is still queued, then joins the thread.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwel::runtime {

class Reclaimer {
 public:
  explicit Reclaimer(int niceness = 0);
  ~Reclaimer();
  Reclaimer(const Reclaimer&) = delete;
  Reclaimer& operator=(const Reclaimer&) = delete;

  void release(std::shared_ptr<void> held) noexcept;

  // How many released things have been dropped on the reclaimer's thread so
  // far (not those dropped by the caller for want of memory), for tests and
  // metrics; a figure of the moment.
  std::uint64_t dropped() const;

 private:
  void run(int niceness);

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<void>> queue_;
  bool stopping_ = false;
  std::uint64_t dropped_ = 0;
  std::thread thread_;
};

}  // namespace tarnwel::runtime
