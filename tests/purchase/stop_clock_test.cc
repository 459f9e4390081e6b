#include "purchase/stop_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "purchase/basket_solver.h"
#include "support/dense_basket.h"

namespace tarnwel::purchase {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// A base clock that reads the values of a script, one per call, then stays
// on the last.
struct Scripted {
  std::shared_ptr<std::vector<int>> values;
  std::shared_ptr<std::size_t> next = std::make_shared<std::size_t>(0);
  Clock::time_point operator()() const {
    const std::size_t k = std::min(*next, values->size() - 1);
    ++*next;
    return Clock::time_point(seconds((*values)[k]));
  }
};

TEST(StopClock, ReadingsBeforeAndAfterTheFlagRises) {
  struct Case {
    const char* name;
    std::vector<int> base;    // seconds read by the base clock, in order
    std::size_t raiseBefore;  // the flag rises before this reading (index)
    std::vector<int> want;    // seconds read through the stoppable clock
  } cases[] = {
      // The solver's first reading is its start; a limit of 10 puts the end
      // at 110, which every reading after the flag reaches.
      {"follows the base while down", {100, 101, 105}, 99, {100, 101, 105}},
      {"jumps to start + limit", {100, 101, 102, 103}, 2, {100, 101, 110, 110}},
      {"a later base reading stands", {100, 101, 130}, 1, {100, 110, 130}},
      // The first reading is the start even when the flag is already up.
      {"up from the start", {100, 100, 101}, 0, {100, 110, 110}},
      {"never goes backwards", {100, 120, 90}, 99, {100, 120, 120}},
  };
  for (const Case& c : cases) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const SteadyReading clock =
        stoppableClock(stop, seconds(10), Scripted{std::make_shared<std::vector<int>>(c.base)});
    std::vector<int> got;
    for (std::size_t k = 0; k < c.want.size(); ++k) {
      if (k == c.raiseBefore) stop->store(true);
      got.push_back(static_cast<int>(
          std::chrono::duration_cast<seconds>(clock().time_since_epoch()).count()));
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(StopClock, CopiesShareTheFirstReading) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const SteadyReading clock = stoppableClock(
      stop, seconds(10), Scripted{std::make_shared<std::vector<int>>(std::vector<int>{5, 7, 8})});
  const SteadyReading copy = clock;
  EXPECT_EQ(clock(), Clock::time_point(seconds(5)));
  stop->store(true);
  EXPECT_EQ(copy(), Clock::time_point(seconds(15)));
}

TEST(StopClock, WithoutAFlagTheBaseIsReturned) {
  EXPECT_FALSE(stoppableClock(nullptr, seconds(10)));
  const SteadyReading base = [] { return Clock::time_point(seconds(3)); };
  EXPECT_EQ(stoppableClock(nullptr, seconds(10), base)(), Clock::time_point(seconds(3)));
}

// The solver ends a search that would run to its budget once the flag rises,
// with the incumbent it has: the dense problem has amounts near the top of
// the double range, so no bound is sound and 3^40 choices are enumerated.
TEST(StopClock, StopsARunningSearch) {
  testing::DenseBasket p;
  p.customers = 40;
  p.suppliers = 3;
  for (std::size_t i = 0; i < p.suppliers; ++i) {
    for (std::size_t j = 0; j < p.customers; ++j) {
      p.cost.push_back((1 + static_cast<double>((j * 7 + i * 3) % 5)) * 1e299);
      p.quoted.push_back(1);
    }
    p.freight.push_back(1e290);
    p.freightOrder.push_back(static_cast<std::uint32_t>(i));
  }
  for (std::uint32_t j = 0; j < 40; ++j) p.itemsOrder.push_back(j);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  BasketBudget budget;
  budget.limit = seconds(30);
  budget.now = stoppableClock(stop, budget.limit);
  std::thread raiser([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop->store(true);
  });
  const Clock::time_point start = Clock::now();
  const BasketOutcome out = solveBasket(testing::sparseProblem(p), budget);
  const Clock::duration took = Clock::now() - start;
  raiser.join();
  EXPECT_TRUE(out.budgetReached);
  EXPECT_TRUE(out.found);
  EXPECT_EQ(out.choice.size(), 40u);
  EXPECT_LT(took, seconds(3)) << "the search ran on after the flag rose";
}

}  // namespace
}  // namespace tarnwel::purchase
