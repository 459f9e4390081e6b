// Bounded admission of purchase searches to their worker pool: a search that
// could only finish after its client was told 504 is refused at once with
// 503 instead of queued. The contracts are with the declarations below.
//
// Draining: when ctx.waiting is set, every search admitted to the pool is
// listed there until a worker takes it (or it is dropped). Its drain(keep),
// called once the server stops accepting, answers at once every listed
// search beyond the first `keep` (those that cannot end within the drain
// limit; see drainKeep): 503, Retry-After as for a full queue and, since the
// server is draining, "Connection: close", so a proxy sends them to another
// replica. From then on runSearch refuses every new search the same way. A
// search answered so is never run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/context.h"
#include "http/exchange.h"
#include "purchase/basket_solver.h"

namespace tarnwel::app {

// The most searches that may wait, workers * (floor(timeLimit / budget) -
// 1), and never less than 1.
//
// A search runs for at most its budget B (ctx.searchBudget, 10 s unless
// set), and a request whose reply is not ready T (kRequestTimeLimit, 60 s)
// after it arrived is answered 504. With W workers all busy, the search
// waiting at position q (from 0) starts once floor(q / W) + 1 budgets have
// passed at worst, and ends one budget later: within T exactly when
// q < W * (floor(T / B) - 1). With 2 workers, B = 10 s and T = 60 s: 10
// waiting, 12 admitted in all.
std::size_t derivedSearchQueueLimit(unsigned workers, std::chrono::nanoseconds budget,
                                    std::chrono::nanoseconds timeLimit);

std::size_t drainKeep(unsigned workers, std::chrono::seconds budget, std::chrono::seconds limit);

// The searches waiting for a worker, in the order they were queued.
// Thread-safe.
class WaitingSearches {
 public:
  // One search's claim: exactly one of a worker (start), a drop and a drain
  // refusal gets it.
  struct Entry {
    std::atomic<bool> claimed{false};
    http::ResponseWriter* writer = nullptr;
    http::Done done;
    bool claim() { return !claimed.exchange(true, std::memory_order_acq_rel); }
  };

  explicit WaitingSearches(std::chrono::seconds budget) : budget_(budget) {}

  // Lists a search about to be queued; null once draining (refuse it).
  std::shared_ptr<Entry> add(http::ResponseWriter& w, http::Done done);
  // Answers 503 every listed search not claimed yet beyond the first `keep`
  // and refuses every later one; returns how many it answered.
  std::size_t drain(std::size_t keep);

 private:
  const std::chrono::seconds budget_;
  std::mutex mutex_;
  bool draining_ = false;
  std::deque<std::shared_ptr<Entry>> entries_;
};

using Search = std::function<void(http::ResponseWriter&, const http::Request&)>;

// Runs search(w, r), which writes the reply, on ctx.searches:
//   - queued when fewer than ctx.searchQueueLimit searches still wanted are
//     waiting for a worker (WorkerPool::submit(Job, maxWaiting)); otherwise
//     answered at once: 503, "Retry-After: <B in seconds>" (within one budget
//     a running search ends and a place frees), an empty body;
//   - a queued search whose client has gone (r.clientGone up) never runs
//     (and counts as cancelled in ctx.metrics, when set);
//   - done is called once: after search returns (with its failure if it
//     threw), after the 503, or when a gone client's search is dropped.
// Without a pool (tests) the search runs on the calling thread.
// REQUIRES: w and r stay alive until done is called, as the handler
// contract (http/exchange.h) guarantees.
void runSearch(const Context& ctx, http::ResponseWriter& w, http::Request& r, http::Done done,
               Search search);

// Helper threads for a search running on `pool` (BasketBudget::helpers):
// the pool's idle workers (WorkerPool::runWithIdleHelpers), which go back
// to it as soon as a search waits for one. Null pool: no helpers.
purchase::LendHelpers idleWorkersOf(runtime::WorkerPool* pool);

}  // namespace tarnwel::app
