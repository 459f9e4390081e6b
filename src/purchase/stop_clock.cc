#include "purchase/stop_clock.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace tarnwel::purchase {
namespace {

using Clock = std::chrono::steady_clock;

struct StopClockState {
  std::shared_ptr<const std::atomic<bool>> stop;
  Clock::duration limit;
  SteadyReading base;
  std::mutex mutex;
  std::optional<Clock::time_point> first;
  Clock::time_point last{};

  Clock::time_point read() {
    const Clock::time_point t = base ? base() : Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    if (!first) {
      // The solver's start, taken as read even when the flag is already up:
      // its end is this reading plus the limit.
      first = t;
      last = t;
      return t;
    }
    Clock::time_point out = std::max(t, last);
    if (stop->load(std::memory_order_acquire)) out = std::max(out, *first + limit);
    last = out;
    return out;
  }
};

}  // namespace

SteadyReading stoppableClock(std::shared_ptr<const std::atomic<bool>> stop, Clock::duration limit,
                             SteadyReading base) {
  if (!stop) return base;
  auto state = std::make_shared<StopClockState>();
  state->stop = std::move(stop);
  state->limit = limit;
  state->base = std::move(base);
  return [state] { return state->read(); };
}

}  // namespace tarnwel::purchase
