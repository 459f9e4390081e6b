// What an I/O thread gives back once it has gone quiet: the memory it kept
// warm for requests that are no longer coming, so that after a burst of
// connections has closed the process returns to about the size it had
// before the burst.
//
// A thread keeps, for the next request, warm request states (up to
// kKeptExchanges), blocks on its recycling lists (up to kMaxKeptPerClass a
// size class), and its loop keeps a record for every socket it ever had open
// at once. Each is right under load and wasted after it. tick() runs from
// the thread's periodic sweep (never on a request's path); a tick that finds
// no request begun on the thread since the tick before counts the thread as
// quiet and:
//   - frees the warm request states past kKeptExchangesWhenQuiet, then the
//     recycling blocks past kKeptPerClassWhenQuiet a class (the states hold
//     blocks of their own, so they go first), and the room the sessions'
//     lists of reads after a poll grew to;
//   - sets the loop's spare socket records aside, to be freed by the next
//     tick, quiet or not (socket_records.h says why not at once);
//   - unmaps the empty slab each slab pool keeps (slab_pool.h);
// and every tick frees the records set aside by the one before. When the
// ticks of all threads together have freed kTrimAfterBytes or more since the
// last time, the heap is asked to give its free pages back to the system
// (malloc_trim): what was freed lies in between blocks still in use, and the
// heap would not return it by itself.
//
// A busy thread's tick only frees what the tick before set aside, compares
// a counter and stores two counts: the warm path stays as warm as before. A
// quiet thread's first request afterwards takes its memory from the heap
// again.
//
// holdings() is what the thread held after its latest tick (the spare
// socket records: after its latest quiet tick), for tests and figures; it
// may be read on any thread.
//
// tick() on the loop's thread only.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>

#include "http/server.h"
#include "http/socket_records.h"

namespace tarnwel::http {

// The bytes freed by quiet threads, together, after which the heap is
// trimmed.
inline constexpr std::size_t kTrimAfterBytes = 64 * 1024;

class IdleRelease {
 public:
  // REQUIRES: loop outlives this object.
  explicit IdleRelease(boost::asio::io_context& loop) : loop_(loop), records_(loop) {}

  void tick() noexcept;
  IdleHoldings holdings() const noexcept;

  // How many times the heap was trimmed, by any thread (for tests).
  static std::uint64_t heapTrims() noexcept;

 private:
  // Counts bytes freed toward kTrimAfterBytes; trims the heap past it.
  static void countFreed(std::size_t bytes) noexcept;

  boost::asio::io_context& loop_;
  SocketRecords records_;
  std::uint64_t begunAtLastTick_ = 0;
  bool ticked_ = false;
  std::atomic<std::size_t> warmStates_{0};
  std::atomic<std::size_t> recycledBlocks_{0};
  std::atomic<std::size_t> spareRecords_{0};
  std::atomic<std::uint64_t> ticks_{0};
};

}  // namespace tarnwel::http
