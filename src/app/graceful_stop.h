// The process's answer to SIGTERM and SIGINT: a graceful drain of the
// service's server, bounded in time.
//
// blockStopSignals() blocks SIGTERM and SIGINT in the calling thread; every
// thread started afterwards inherits the mask, so the signals wait for
// GracefulStop's own thread. Call it first in main, before any thread starts.
//
// GracefulStop waits, on a thread of its own, for the first of the two
// signals; then:
//   - the server drains (http::Server::drain: the listener closes, idle
//     connections close, busy ones close after their reply) and standard
//     error gets "draining: stopped accepting, N connections open";
//   - `onDrain` runs (main answers there the searches that cannot end
//     within the limit, admission.h), and a non-empty text it returns is
//     written to standard error as a line of its own;
//   - once no connection is open and no worker pool has a queued or a
//     running job: "drained in 1.234s", and `stopAll` runs (it ends
//     serve(); main then returns 0);
//   - when `limit` passes first: "drain limit reached with N connections
//     open", and the process exits at once with status 1, since requests
//     went unanswered;
//   - a second signal during the drain: "second signal: exiting at once",
//     and the process exits at once with status 128 + the signal's number,
//     as if the signal had killed it.
// The stop line's durations are measured from the first signal.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "runtime/worker_pool.h"

namespace tarnwel::app {

void blockStopSignals();

class GracefulStop {
 public:
  // REQUIRES: blockStopSignals() ran first; server and pools outlive this.
  GracefulStop(http::Server& server, std::vector<const runtime::WorkerPool*> pools,
               std::chrono::milliseconds limit, std::function<void()> stopAll,
               std::function<std::string()> onDrain = nullptr);
  // Ends the waiting thread (when no signal came, it stops waiting) and
  // joins it.
  ~GracefulStop();
  GracefulStop(const GracefulStop&) = delete;
  GracefulStop& operator=(const GracefulStop&) = delete;

 private:
  void run();
  void drain();
  bool drained() const;

  http::Server& server_;
  std::vector<const runtime::WorkerPool*> pools_;
  std::chrono::milliseconds limit_;
  std::function<void()> stopAll_;
  std::function<std::string()> onDrain_;
  std::atomic<bool> leaving_{false};
  std::thread thread_;
};

}  // namespace tarnwel::app
