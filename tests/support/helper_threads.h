// Helper threads for a basket search without a worker pool, for tests and
// benchmarks: threadHelpers() is a LendHelpers (purchase/basket_solver.h)
// that starts one std::thread per helper asked for, runs own() on the
// calling thread and joins them all. Its helpers are never recalled.
//
// lateHelpers(step) starts helper k on its own thread (k + 1) * step after
// own() starts, so that helpers join a search already under way, one by one.
//
// helpersAfter() runs the helpers one after the other on a single extra
// thread, from the last index down to 0, wholly after own() returned: they
// find the search over and return. A helper cannot run wholly before own():
// it searches the tree own() opens.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "purchase/basket_solver.h"

namespace tarnwel::purchase::testing {

inline LendHelpers threadHelpers() {
  return [](unsigned most, const SearchHelper& helper, const std::function<void()>& own) {
    static const std::atomic<bool> kNever{false};
    std::vector<std::thread> threads;
    threads.reserve(most);
    for (unsigned k = 0; k < most; ++k) threads.emplace_back([&helper, k] { helper(k, kNever); });
    own();
    for (std::thread& t : threads) t.join();
  };
}

inline LendHelpers lateHelpers(std::chrono::microseconds step) {
  return [step](unsigned most, const SearchHelper& helper, const std::function<void()>& own) {
    static const std::atomic<bool> kNever{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    threads.reserve(most);
    for (unsigned k = 0; k < most; ++k) {
      threads.emplace_back([&helper, k, start, step] {
        std::this_thread::sleep_until(start + step * (k + 1));
        helper(k, kNever);
      });
    }
    own();
    for (std::thread& t : threads) t.join();
  };
}

inline LendHelpers helpersAfter() {
  return [](unsigned most, const SearchHelper& helper, const std::function<void()>& own) {
    static const std::atomic<bool> kNever{false};
    own();
    std::thread t([&] {
      for (unsigned k = most; k-- > 0;) helper(k, kNever);
    });
    t.join();
  };
}

}  // namespace tarnwel::purchase::testing
