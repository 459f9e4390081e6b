// Test clocks pinned to one instant, so time boundaries can be hit exactly.
#pragma once

#include <chrono>

#include "dispatch/odoo_time.h"

namespace tarnwel::dispatch::testing {

// 2024-03-01 10:00:00 UTC, the "now" of the dispatch tests.
inline std::chrono::system_clock::time_point testNow() {
  using namespace std::chrono;
  return sys_days{std::chrono::year{2024} / March / 1} + hours{10};
}

inline Clock fixedClock(std::chrono::system_clock::time_point t = testNow()) {
  return [t] { return t; };
}

}  // namespace tarnwel::dispatch::testing
