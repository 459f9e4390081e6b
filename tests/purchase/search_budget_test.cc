// The budget holds on requests large enough that one unit of search work
// (a local-search round over every supplier pair, an ascent iteration over
// the dense cost cells) costs far more than the granularity that matters.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "purchase/basket_service.h"
#include "purchase/supplier_table.h"
#include "support/hard_baskets.h"

namespace tarnwel::purchase {
namespace {

using Clock = std::chrono::steady_clock;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The real clock, noting the most CPU time the search's thread spent
// between two of its readings: what the search did without looking at the
// clock, whatever the load of the machine. The first gap is the start-up
// (the candidate table and its dense costs, linear in the cells), which no
// check can shorten: the search has nothing to answer before it.
struct WatchedClock {
  struct Readings {
    double lastCpu = -1;
    double startUp = 0;     // building the tables the search runs on, before its first check
    double longestGap = 0;  // after that
    int count = 0;
  };
  std::shared_ptr<Readings> seen = std::make_shared<Readings>();

  Clock::time_point operator()() const {
    const double cpu = threadCpuSeconds();
    if (seen->count == 1) seen->startUp = cpu - seen->lastCpu;
    if (seen->count > 1) seen->longestGap = std::max(seen->longestGap, cpu - seen->lastCpu);
    seen->lastCpu = cpu;
    ++seen->count;
    return Clock::now();
  }
};

// The 300-supplier x 3,000-product request: every phase (start-up local
// search with swaps, dual ascent, the root's ascent and its polishing, the
// branch-and-bound) must read the clock within a few milliseconds of work,
// so the search returns close to its budget. The budget ends before the
// root is finished, which is where the rare readings used to be.
TEST(SearchBudget, LargeRequestReadsTheClockOftenAndReturnsInTime) {
  const PurchaseOptimizeReq req = testing::largeRandomRequest(1);
  const SupplierIndex index = buildSupplierTable(req.SupplierQuotes);
  for (int seconds : {1, 2}) {
    BasketBudget budget;
    budget.limit = std::chrono::seconds(seconds);
    const WatchedClock clock;
    budget.now = clock;
    BasketSearchReport report;
    const Clock::time_point start = Clock::now();
    const auto best = searchAllocationsFast(req.ItemsDemanded, index, budget, &report);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(best.has_value()) << seconds;
    EXPECT_TRUE(report.budgetReached) << seconds;
    EXPECT_LE(report.bound, report.best) << seconds;
    EXPECT_GT(clock.seen->count, 100) << seconds;
    // About 20 ms of CPU at most between readings here (0.7 s before the
    // local search polled by work); a shared machine stretches wall time,
    // hence the generous limit on it.
    EXPECT_LT(clock.seen->startUp, 0.2) << seconds;
    EXPECT_LT(clock.seen->longestGap, 0.06) << seconds;
    EXPECT_LT(took, seconds + 1.5) << seconds;
  }
}

}  // namespace
}  // namespace tarnwel::purchase
