// What the handlers may reach besides their request: the wall clock (fixed in
// tests), the worker pool for long computations and the metrics that searches
// report to. Built once in main and only read afterwards.
#pragma once

#include <chrono>
#include <functional>

#include "http/worker_pool.h"

namespace tarnwel::metrics {
class ServiceMetrics;
}

namespace tarnwel::app {

// The current time of the server's clock.
using Clock = std::function<std::chrono::system_clock::time_point()>;

inline std::chrono::system_clock::time_point systemNow() {
  return std::chrono::system_clock::now();
}

struct Context {
  Clock clock = systemNow;
  // Where handlers run searches that would hold up a connection thread;
  // null in tests that run such handlers inline.
  http::WorkerPool* pool = nullptr;
  // Told of each purchase search's duration and budget stop; null when the
  // process serves no metrics.
  metrics::ServiceMetrics* metrics = nullptr;
};

}  // namespace tarnwel::app
