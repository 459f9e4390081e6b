// A clock for BasketBudget that ends a search early: the search stops once
// the flag it is handed is raised, at its next budget check, without the
// solver knowing about flags.
//
// stoppableClock(stop, limit, base) reads like `base` (steady_clock::now when
// empty) while *stop is down. Once *stop is up, every reading after the first
// is no earlier than the first reading plus `limit` (the first is always the
// base's, flag or not). The solver takes its first reading as the start of
// the search and stops when a reading reaches start + limit, so the raised
// flag looks like a spent budget. The jump is to that finite point,
// never to time_point::max(): the solver adds `limit` to its first reading
// and compares, which must not overflow. Readings never go backwards.
//
// One clock per search: the first reading is shared by every copy of the
// returned function. A null `stop` gives plain `base`. Thread-safe as far as
// `base` is.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace tarnwel::purchase {

using SteadyReading = std::function<std::chrono::steady_clock::time_point()>;

SteadyReading stoppableClock(std::shared_ptr<const std::atomic<bool>> stop,
                             std::chrono::steady_clock::duration limit,
                             SteadyReading base = nullptr);

}  // namespace tarnwel::purchase
