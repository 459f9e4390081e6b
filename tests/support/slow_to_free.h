// Test support: something whose destruction waits until a gate opens, to
// hold up a thread that frees things (a reclaimer) while a test looks at
// what waits behind it.
#pragma once

#include <future>
#include <utility>

namespace tarnwel::testing {

struct SlowToFree {
  explicit SlowToFree(std::shared_future<void> g) : gate(std::move(g)) {}
  SlowToFree(const SlowToFree&) = delete;
  SlowToFree& operator=(const SlowToFree&) = delete;
  ~SlowToFree() { gate.wait(); }
  std::shared_future<void> gate;
};

}  // namespace tarnwel::testing
