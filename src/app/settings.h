// The process's settings, read once at start from the environment. Each has
// a default; an empty value means the default. A value that is not what its
// setting takes refuses the start with a message naming the setting.
//
//   PORT                   TCP port of the service                    8080
//   METRICS_PORT           TCP port of GET /metrics                   unset: no metrics listener
//   IO_THREADS             connection threads                         0: one per usable CPU
//   SEARCH_WORKERS         threads computing searches and large bodies 0: one per usable CPU
//   SEARCH_QUEUE_LIMIT     purchase searches waiting for a worker     0: derived
//   SEARCH_HELPERS         idle search workers one search may borrow   1 (0: none)
//   BODY_MEMORY_LIMIT_MB   request bodies held at once, whole process 256
//   REQUEST_MEMORY_LIMIT_MB what requests allocate besides their bodies 256
//                          (decoded records, results, replies), whole process
//   DRAIN_TIMEOUT_SECONDS  longest graceful drain after SIGTERM       30
//   SEARCH_BUDGET_SECONDS  longest purchase search (1 to 30)           10
//
// Usable CPUs are those of the affinity mask, lowered by a cgroup CPU quota
// (runtime/cpu_limit.h). SEARCH_QUEUE_LIMIT 0 derives the bound from the
// workers and SEARCH_BUDGET_SECONDS.
//
// The budget is at most kMaxSearchBudget, half the request time limit
// (service.h): an admitted search waits at most one budget for a worker and
// runs at most one, so each is answered within the limit (admission.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwel::app {

inline constexpr std::chrono::seconds kMaxSearchBudget{30};

struct Settings {
  std::string port = "8080";
  std::string metricsPort;  // empty: no metrics listener
  unsigned ioThreads = 0;
  unsigned searchWorkers = 0;
  unsigned searchQueueLimit = 0;
  unsigned searchHelpers = 1;
  std::uint64_t bodyMemoryLimitBytes = 256ull << 20;
  std::uint64_t requestMemoryLimitBytes = 256ull << 20;
  std::chrono::seconds drainTimeout{30};
  std::chrono::seconds searchBudget{10};
};

// Looks a name up in the environment; null when absent.
using Environment = const char* (*)(const char* name);

struct SettingsResult {
  Settings settings;
  std::string error;  // empty when every value was taken
};

[[nodiscard]] SettingsResult readSettings(Environment env);

}  // namespace tarnwel::app
