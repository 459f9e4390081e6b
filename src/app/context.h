// What the handlers may reach besides their request: the wall clock (fixed in
// tests), the worker pools that keep long computations off the connection
// threads and the metrics that searches report to. Built once in main and
// only read afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "runtime/reclaimer.h"
#include "runtime/request_memory.h"
#include "runtime/worker_pool.h"

namespace tarnwel::metrics {
class ServiceMetrics;
}

namespace tarnwel::app {

class WaitingSearches;

// The current time of the server's clock.
using Clock = std::function<std::chrono::system_clock::time_point()>;

inline std::chrono::system_clock::time_point systemNow() {
  return std::chrono::system_clock::now();
}

struct Context {
  Clock clock = systemNow;
  // Where purchase searches run, each up to its budget; null in tests that
  // run them inline.
  runtime::WorkerPool* searches = nullptr;
  // How many searches may wait for a worker of `searches` before further
  // ones are turned away with 503 (admission.h). At least 1 when searches is
  // set.
  std::size_t searchQueueLimit = 1;
  // How many idle workers of `searches` one search may borrow as helpers
  // (SEARCH_HELPERS; basket_solver.h). A helper goes back to the pool as
  // soon as a search waits for a worker.
  unsigned searchHelpers = 0;
  // How long one purchase search may run before it answers with the best
  // split found so far (SEARCH_BUDGET_SECONDS).
  std::chrono::seconds searchBudget{10};
  // Where admitted searches are listed until a worker takes them, so that a
  // drain can answer those that could not end in time (admission.h); null
  // lists none.
  WaitingSearches* waiting = nullptr;
  // Where requests with large bodies are decoded, computed and encoded
  // (offload.h), apart from the searches so that they never wait behind one;
  // null runs them inline.
  runtime::WorkerPool* compute = nullptr;
  // What requests may allocate at once besides their bodies
  // (http/memory_charge.h); null charges nothing.
  std::shared_ptr<runtime::MemoryCeiling> requestMemory;
  // Frees large replies off the connection threads and trims the heap once
  // large requests have stopped for a while; null trims the heap after each
  // large request on the thread that completed it.
  std::shared_ptr<runtime::Reclaimer> reclaimer;
  // Told of each purchase search's duration, budget stop and cancellation;
  // null when the process serves no metrics.
  metrics::ServiceMetrics* metrics = nullptr;
};

}  // namespace tarnwel::app
