// A long search that borrows the idle search workers never delays a search
// that arrives meanwhile: the newcomer takes a helper's worker back within
// a budget check of that helper.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "app/admission.h"
#include "purchase/basket_solver.h"
#include "purchase/stop_clock.h"
#include "runtime/worker_pool.h"
#include "support/dense_basket.h"

namespace tarnwel::app {
namespace {

using Clock = std::chrono::steady_clock;

// Every supplier quotes every customer at 1000..2000, freights alike: a
// search that runs to its budget.
purchase::BasketProblem hardProblem(std::size_t n) {
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> price(1000, 2000);
  purchase::testing::DenseBasket d;
  d.customers = d.suppliers = n;
  d.quoted.assign(n * n, 1);
  for (std::size_t k = 0; k < n * n; ++k) d.cost.push_back(price(rng));
  for (std::size_t i = 0; i < n; ++i) d.freight.push_back(price(rng));
  for (std::uint32_t k = 0; k < n; ++k) {
    d.itemsOrder.push_back(k);
    d.freightOrder.push_back(k);
  }
  return purchase::testing::sparseProblem(d);
}

bool waitFor(const std::function<bool()>& pred) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!pred() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return pred();
}

TEST(SearchHelpers, ASearchThatArrivesTakesAHelpersWorkerAtOnce) {
  struct Case {
    unsigned workers, helpers;
  } cases[] = {{2, 1}, {4, 3}, {4, 8}};
  const purchase::BasketProblem problem = hardProblem(150);
  for (const Case& c : cases) {
    runtime::WorkerPool pool(c.workers);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    std::promise<purchase::BasketOutcome> first;
    pool.submit([&] {
      purchase::BasketBudget budget;
      budget.limit = std::chrono::seconds(60);
      budget.now = purchase::stoppableClock(gone, budget.limit);
      budget.helpers = idleWorkersOf(&pool);
      budget.mostHelpers = c.helpers;
      first.set_value(purchase::solveBasket(problem, budget));
    });
    const unsigned lent = std::min(c.workers - 1, c.helpers);
    ASSERT_TRUE(waitFor([&] { return pool.helping() == lent; })) << c.workers;
    // Well into the search: bounds, branch-and-bound and anytime turns.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::atomic<bool> secondStarted{false};
    Clock::duration wait{};
    const auto submitted = Clock::now();
    pool.submit([&] {
      wait = Clock::now() - submitted;
      secondStarted = true;
    });
    ASSERT_TRUE(waitFor([&] { return secondStarted.load(); })) << c.workers;
    EXPECT_LT(wait, std::chrono::milliseconds(100)) << c.workers << " workers";
    // The first search goes on with the helpers it still has.
    EXPECT_EQ(pool.helping(), lent - 1) << c.workers;
    gone->store(true);
    const purchase::BasketOutcome out = first.get_future().get();
    EXPECT_TRUE(out.found);
    EXPECT_TRUE(out.budgetReached);
    EXPECT_EQ(pool.helping(), 0u);
  }
}

}  // namespace
}  // namespace tarnwel::app
