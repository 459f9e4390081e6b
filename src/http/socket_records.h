// The event loop's per-socket records that no socket uses any more, given
// back to the heap.
//
// The loop's poller (the epoll reactor) keeps one record per open socket and,
// when the socket closes, puts the record on a list for the next socket to
// reuse; it frees none of them before the loop itself ends. After a burst of
// connections has closed, the memory of every record of the burst stays
// (about 0.17 kB a connection), in between the thread's other heap blocks.
//
// A record must not be freed at once when it joins that list: the loop may
// still hold its completion for news the poller had already reported about
// the socket, and runs it later in the same turn. Such a completion is
// queued before the socket closed, so it has run once the loop has gone on
// to a completion queued after the record was taken off the list. So
// setAside() takes the spare records off the loop's list (no socket can
// reuse them then) and keeps them, and the next freeSetAside(), called from
// a completion queued after setAside() returned (one posted to the loop
// then, or a later sweep), frees them. The loop runs its queue in order, so
// every completion queued before has run by then.
//
// Only for sockets that are closed, not released or duplicated: a copy of
// the descriptor kept elsewhere would keep it known to the poller.
//
// Built on the poller's own record list (the epoll reactor of this Boost);
// where the loop has no such poller both calls do nothing and report zero.
//
// Not thread-safe in itself: every call on the loop's thread, whose loop
// runs on one thread. The poller's
// own lock guards its list against a socket opened meanwhile on another
// thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>

namespace tarnwel::http {

class SocketRecords {
 public:
  // REQUIRES: loop outlives this object.
  explicit SocketRecords(boost::asio::io_context& loop);
  SocketRecords(const SocketRecords&) = delete;
  SocketRecords& operator=(const SocketRecords&) = delete;
  // Puts what is still set aside back on the loop's list: the loop may
  // have stopped with completions for those records still queued, which
  // it reads when it is destroyed, and it frees its list after that.
  ~SocketRecords();

  // Takes the loop's spare records off its list, to be freed by the next
  // freeSetAside(). Returns how many.
  std::size_t setAside() noexcept;
  // Frees up to `most` of the records set aside. Returns the bytes freed.
  std::size_t freeSetAside(std::size_t most = SIZE_MAX) noexcept;

  // The spare records on the loop's list now, and those set aside (for
  // tests and figures).
  std::size_t spare() const noexcept;
  std::size_t setAsideNow() const { return count_; }
  // The bytes of one record.
  static std::size_t recordBytes();

 private:
  void* reactor_ = nullptr;   // the poller, when there is one
  void* setAside_ = nullptr;  // the first record set aside
  std::size_t count_ = 0;
};

}  // namespace tarnwel::http
