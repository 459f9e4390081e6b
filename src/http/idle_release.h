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
//   - sets the loop's spare socket records aside, to be freed by
//     completions it posts to the loop, kRecordsPerStep at a time so that
//     the thread's connections get their turns in between
//     (socket_records.h says why not at once);
//   - unmaps the empty slab each slab pool keeps (slab_pool.h).
// When the ticks of all threads together have freed kTrimAfterBytes or more
// since the last time, the reclaimer is asked to trim the heap once it is
// quiet (runtime/reclaimer.h): what was freed lies in between blocks still
// in use, and the heap would not return it by itself. The trim runs on the
// reclaimer's thread, not on an I/O thread, since it holds the allocator's
// locks while it walks the heap.
//
// A busy thread's tick only compares a counter and stores two counts: the
// warm path stays as warm as before. A quiet thread's first request
// afterwards takes its memory from the heap again.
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
#include "runtime/reclaimer.h"

namespace tarnwel::http {

// The bytes freed by quiet threads, together, after which the heap is
// trimmed.
inline constexpr std::size_t kTrimAfterBytes = 64 * 1024;
// The spare socket records freed by one completion.
inline constexpr std::size_t kRecordsPerStep = 64;

class IdleRelease {
 public:
  // REQUIRES: loop and trimmer outlive this object.
  IdleRelease(boost::asio::io_context& loop, runtime::Reclaimer& trimmer)
      : loop_(loop), trimmer_(trimmer), records_(loop) {}

  void tick() noexcept;
  IdleHoldings holdings() const noexcept;

 private:
  // Counts bytes freed toward kTrimAfterBytes; asks for a trim past it.
  void countFreed(std::size_t bytes) noexcept;
  void freeRecordsSoon() noexcept;
  void freeSomeRecords() noexcept;
  // Stores what the thread holds for holdings().
  void publish(bool countRecords) noexcept;

  boost::asio::io_context& loop_;
  runtime::Reclaimer& trimmer_;
  SocketRecords records_;
  std::uint64_t begunAtLastTick_ = 0;
  bool ticked_ = false;
  bool freeingRecords_ = false;  // a completion that frees them is queued
  std::atomic<std::size_t> warmStates_{0};
  std::atomic<std::size_t> recycledBlocks_{0};
  std::atomic<std::size_t> spareRecords_{0};
  std::atomic<std::uint64_t> ticks_{0};
};

}  // namespace tarnwel::http
