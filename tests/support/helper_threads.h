// Helper threads for a basket search without a worker pool, for tests and
// benchmarks: threadHelpers() is a LendHelpers (purchase/basket_solver.h)
// that starts one std::thread per helper asked for, runs own() on the
// calling thread and joins them all. Its helpers are never recalled.
//
// sequentialHelpers(helpersFirst) runs the helpers one after the other on a
// single extra thread, from the last index down to 0, wholly before own()
// (helpersFirst) or wholly after it: the two orders in which a search and
// its helpers can meet, made repeatable. A helper that only improves the
// answer runs until the search it helps is over, so before own() only
// helpers that may finish are of use: with two, the solver's helper 1 runs
// the full search and finishes, and helper 0 then finds it over.
#pragma once

#include <atomic>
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

inline LendHelpers sequentialHelpers(bool helpersFirst) {
  return
      [helpersFirst](unsigned most, const SearchHelper& helper, const std::function<void()>& own) {
        static const std::atomic<bool> kNever{false};
        auto helpers = [&] {
          std::thread t([&] {
            for (unsigned k = most; k-- > 0;) helper(k, kNever);
          });
          t.join();
        };
        if (helpersFirst) helpers();
        own();
        if (!helpersFirst) helpers();
      };
}

}  // namespace tarnwel::purchase::testing
