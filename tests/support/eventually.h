// Test support: waiting for a condition another thread or process brings
// about.
#pragma once

#include <chrono>
#include <thread>

namespace tarnwel::testing {

// Whether pred() held within `timeout`, asking every 2 ms.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tarnwel::testing
