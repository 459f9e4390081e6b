// A cheap reading of the monotonic clock, good to a few milliseconds, for
// limits counted in seconds. It shares its origin with
// std::chrono::steady_clock, so the two readings compare.
#pragma once

#include <time.h>

#include <chrono>

namespace tarnwel::http {

inline std::chrono::steady_clock::time_point coarseNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) +
                                               std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace tarnwel::http
