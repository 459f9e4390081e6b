// Completion bookkeeping: each run of a handler reaches its completion
// exactly once, whatever a faulty handler does. Two users: the middleware
// layers (detail::runOnce) and the session (ChainRun, below).
//
// runOnce: runs the next handler with a Done that reaches the layer's own
// completion exactly once. A handler calls Done once, maybe on another thread, but a faulty one
// might call it twice or throw after calling it; a synchronous throw out of next() is treated as a
// completion with that failure, so the layer's final steps (log line, time check, failure report)
// run whichever way the call ended. Completions after the first are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "http/exchange.h"

namespace tarnwel::http::detail {

// State must have a member `void finish(std::exception_ptr)` and a member
// `std::atomic<bool> fired`; it is kept alive by every copy of the Done given
// to `next`.
template <class State>
void runOnce(const Handler& next, ResponseWriter& w, Request& r, std::shared_ptr<State> s) {
  try {
    next(w, r, [s](std::exception_ptr e) {
      if (!s->fired.exchange(true, std::memory_order_acq_rel)) s->finish(std::move(e));
    });
  } catch (...) {
    if (!s->fired.exchange(true, std::memory_order_acq_rel)) s->finish(std::current_exception());
  }
}

}  // namespace tarnwel::http::detail

namespace tarnwel::http {

// The session's bookkeeping of its runs of the chain: which run is current,
// whether its Done has come (and with what failure), whether it came before
// the handler returned, and the watch on the client meanwhile.
//
// Each run has a number, carried by its Done: a completion of an earlier run
// (a faulty handler calling a stale Done) or a second one of this run is
// dropped. A Done called on the I/O thread while the handler is still being
// called there is a completion "during the call": the session goes on when
// the handler returns. Any other is "later": the session posts its next step
// to its own thread.
//
// The watch: while a handler runs, the session waits for the socket to turn
// readable. Each wait belongs to a round; stopping the watch starts a new
// round, so that the completion of a cancelled wait is known as stale.
//
// start(), finishCall(), takeFailure() and the watch's members are called on
// the session's I/O thread only; complete() from any thread.
class ChainRun {
 public:
  enum class Completion { Dropped, DuringCall, Later };

  // Starts a new run, called on the I/O thread just before the handler:
  // returns the number its Done carries.
  std::uint64_t start() {
    failure_ = nullptr;
    doneDuringCall_ = false;
    peerGone_ = false;
    tlCalling_ = this;
    const std::uint64_t run = run_.fetch_add(1, std::memory_order_acq_rel) + 1;
    fired_.store(false, std::memory_order_release);
    return run;
  }
  // The handler has returned (or thrown): true when its Done came first.
  bool finishCall() {
    tlCalling_ = nullptr;
    return doneDuringCall_;
  }
  // The Done of run `run`, on any thread.
  Completion complete(std::uint64_t run, std::exception_ptr failure) {
    if (run != run_.load(std::memory_order_acquire)) return Completion::Dropped;
    if (fired_.exchange(true, std::memory_order_acq_rel)) return Completion::Dropped;
    failure_ = std::move(failure);
    if (tlCalling_ != this) return Completion::Later;
    doneDuringCall_ = true;
    return Completion::DuringCall;
  }
  // The failure the run completed with (null for none); the run keeps none.
  std::exception_ptr takeFailure() { return std::exchange(failure_, nullptr); }

  // A wait on the client begins; returns its round.
  std::uint64_t watchBegins() {
    watching_ = true;
    return watchRound_;
  }
  // A wait of `round` ended; false when it is stale (the watch was stopped
  // since), and the session ignores it.
  bool watchEnded(std::uint64_t round) {
    if (round != watchRound_) return false;
    watching_ = false;
    return true;
  }
  // Stops the watch; true when a wait is pending, which the caller cancels.
  bool stopWatching() {
    if (!watching_) return false;
    watching_ = false;
    ++watchRound_;
    return true;
  }
  // The client left while the handler ran: no reply is sent.
  void markPeerGone() { peerGone_ = true; }
  bool peerGone() const { return peerGone_; }

 private:
  // The run whose handler is being called on this thread.
  static inline thread_local const ChainRun* tlCalling_ = nullptr;

  std::atomic<std::uint64_t> run_{0};
  std::atomic<bool> fired_{false};
  std::exception_ptr failure_;
  bool doneDuringCall_ = false;
  bool watching_ = false;  // a wait on the client is pending
  std::uint64_t watchRound_ = 0;
  bool peerGone_ = false;
};

}  // namespace tarnwel::http
