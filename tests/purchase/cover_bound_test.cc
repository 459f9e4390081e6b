#include "purchase/internal/cover_bound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/internal/candidate_table.h"
#include "purchase/internal/cover_search.h"
#include "purchase/internal/deadline.h"
#include "purchase/internal/incumbent.h"
#include "purchase/internal/iterated_local_search.h"
#include "purchase/internal/lagrangian_bounds.h"
#include "purchase/internal/local_search.h"
#include "purchase/search_parts.h"
#include "support/dense_basket.h"

namespace tarnwel::purchase::internal {
namespace {

using testing::basketOf;
using testing::DenseBasket;
using testing::sparseProblem;
using Quote = testing::QuotedPair;

// The fewest suppliers a cover needs, as the complete cover search proves
// it: the least limit at which a run meets a cover, every smaller limit
// having run out without one.
std::size_t leastCoverByCoverSearch(const SearchShared& shared) {
  CoverSearch search(shared);
  bool metOne = false;
  const auto met = [&](const std::vector<std::uint8_t>&) { metOne = true; };
  for (std::size_t limit = 0; limit <= shared.table.suppliers; ++limit) {
    search.restart(limit);
    std::size_t nodes = std::size_t{1} << 40;
    // A run can meet its last cover and run out in the same call.
    search.run(nodes, met);
    if (metOne) return limit;
  }
  ADD_FAILURE() << "no cover met even with every supplier";
  return 0;
}

// The least float total over every complete choice, by trying them all:
// +infinity when none is below it.
double cheapestByEnumeration(const BasketProblem& p) {
  std::vector<std::vector<std::uint32_t>> quoting(p.customers);
  for (std::uint32_t s = 0; s < p.suppliers; ++s)
    for (std::uint32_t k = p.quoteStart[s]; k < p.quoteStart[s + 1]; ++k)
      quoting[p.quoteCustomer[k]].push_back(s);
  std::vector<std::size_t> at(p.customers, 0);
  std::vector<std::uint32_t> choice(p.customers);
  double best = INFINITY;
  while (true) {
    for (std::size_t j = 0; j < p.customers; ++j) choice[j] = quoting[j][at[j]];
    const double total = basketTotal(p, choice);
    if (total < best) best = total;
    std::size_t j = 0;
    while (j < p.customers && ++at[j] == quoting[j].size()) at[j++] = 0;
    if (j == p.customers) return best;
  }
}

// Supplier k quotes the three customers from k on around a ring of twelve at
// 1 + (k + j) % 3, so that each customer has a candidate at 1; freights 10 +
// k. Four windows are needed.
DenseBasket ring() {
  std::vector<Quote> quotes;
  std::vector<double> freight;
  for (std::uint32_t k = 0; k < 12; ++k) {
    freight.push_back(10 + k);
    for (std::uint32_t d = 0; d < 3; ++d) {
      const std::uint32_t j = (k + d) % 12;
      quotes.push_back({k, j, 1.0 + (k + j) % 3});
    }
  }
  return basketOf(12, freight, quotes);
}

// Three blocks of two customers, each block quoted whole by two suppliers
// of its own at 3; one more supplier with the cheapest freight quotes a
// single customer at 1. Three suppliers are needed, though the cheap one
// cannot be among any three that cover.
DenseBasket blocks() {
  std::vector<Quote> quotes;
  for (std::uint32_t s = 0; s < 6; ++s)
    for (std::uint32_t j = 2 * (s / 2); j < 2 * (s / 2) + 2; ++j) quotes.push_back({s, j, 3});
  quotes.push_back({6, 0, 1});
  return basketOf(6, {5, 7, 1, 9, 4, 4, 2}, quotes);
}

// One supplier quotes everything at 2 with a large freight; two cheap ones
// split the basket at 1. One supplier covers.
DenseBasket oneCovers() {
  std::vector<Quote> quotes;
  for (std::uint32_t j = 0; j < 4; ++j) {
    quotes.push_back({0, j, 2});
    quotes.push_back({1 + j / 2, j, 1});
  }
  return basketOf(4, {50, 3, 3}, quotes);
}

// Customers are the pairs of m suppliers, each quoted by both of its pair at
// 1, every freight 100: a cover must leave out at most one supplier, while
// the linear relaxation opens every supplier halfway.
DenseBasket pairsOf(std::uint32_t m) {
  std::vector<Quote> quotes;
  std::uint32_t j = 0;
  for (std::uint32_t a = 0; a < m; ++a) {
    for (std::uint32_t b = a + 1; b < m; ++b, ++j) {
      quotes.push_back({a, j, 1});
      quotes.push_back({b, j, 1});
    }
  }
  return basketOf(j, std::vector<double>(m, 100), quotes);
}

// pairsOf(26) beside two groups of five customers, each customer with a
// supplier of its own (freight 1, price 0) and each group quoted whole by
// one more (freight 50, price 0): the best split opens the 25 pair
// suppliers and the ten small ones, 35 in all, while the fewest that cover
// are 25 + 2 = 27. The Lagrangian bound stays near half of the pairs' part.
DenseBasket pairsAndGroups() {
  const DenseBasket pairs = pairsOf(26);
  const std::size_t n = pairs.customers + 10;
  std::vector<Quote> quotes;
  for (std::uint32_t s = 0; s < 26; ++s)
    for (std::uint32_t j = 0; j < pairs.customers; ++j)
      if (pairs.quoted[s * pairs.customers + j]) quotes.push_back({s, j, 1});
  std::vector<double> freight(26, 100);
  for (std::uint32_t g = 0; g < 10; ++g) {
    freight.push_back(1);
    quotes.push_back({26 + g, static_cast<std::uint32_t>(pairs.customers + g), 0});
  }
  for (std::uint32_t g = 0; g < 2; ++g) {
    freight.push_back(50);
    for (std::uint32_t j = 0; j < 5; ++j)
      quotes.push_back({36 + g, static_cast<std::uint32_t>(pairs.customers + 5 * g + j), 0});
  }
  return basketOf(n, freight, quotes);
}

// The exact bound on problems whose least cover size is known: the cheapest
// items plus that many of the smallest freights, never above the optimum.
TEST(CoverBound, CheapestItemsPlusTheFewestFreightsACoverNeeds) {
  struct Case {
    std::string name;
    DenseBasket basket;
    std::size_t leastCover;
    double bound;  // by hand: cheapest items + smallest freights
  };
  const Case cases[] = {
      {"ring of twelve, windows of three", ring(), 4, 12 + (10 + 11 + 12 + 13)},
      {"three blocks", blocks(), 3, (1 + 5 * 3) + (1 + 2 + 4)},
      {"one supplier quotes all", oneCovers(), 1, 4 + 3},
      {"pairs of six suppliers", pairsOf(6), 5, 15 + 5 * 100},
  };
  for (const Case& c : cases) {
    const BasketProblem p = sparseProblem(c.basket);
    SearchParts parts(p);
    ASSERT_TRUE(parts.built) << c.name;
    ASSERT_TRUE(parts.plan.margin.exact()) << c.name;
    const std::size_t k = leastCoverByCoverSearch(parts.shared);
    EXPECT_EQ(k, c.leastCover) << c.name;
    EXPECT_EQ(coverLowerTotal(parts.table, parts.plan.margin, k), c.bound) << c.name;
    EXPECT_LE(c.bound, cheapestByEnumeration(p)) << c.name;
    EXPECT_EQ(coverLowerTotal(parts.table, parts.plan.margin, 0), -INFINITY) << c.name;
    EXPECT_EQ(coverLowerTotal(parts.table, parts.plan.margin, parts.table.suppliers + 1), -INFINITY)
        << c.name;
  }
}

// Random small problems, fractions and zeros included, against every
// choice: the bound at the proven least cover size never exceeds the
// cheapest float total, also where the totals round.
TEST(CoverBound, NeverAboveTheOptimum) {
  struct Case {
    std::size_t customers, suppliers;
    unsigned quotePercent;
    double priceScale, freightScale;
  };
  const Case cases[] = {
      {6, 5, 40, 4, 300},      // freight dominates, whole numbers
      {6, 6, 30, 0.1, 30},     // fractions that do not sit on a binary grid
      {5, 7, 50, 100, 1},      // prices dominate
      {7, 5, 25, 1e-3, 1e15},  // wide magnitudes
  };
  for (const Case& c : cases) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      std::mt19937_64 rng(seed);
      const auto draw = [&](double scale) {
        return rng() % 4 == 0 ? 0.0 : scale * static_cast<double>(rng() % 1000) / 7.0;
      };
      std::vector<Quote> quotes;
      std::vector<std::uint8_t> quoted(c.customers * c.suppliers, 0);
      for (std::uint32_t s = 0; s < c.suppliers; ++s)
        for (std::uint32_t j = 0; j < c.customers; ++j)
          if (rng() % 100 < c.quotePercent) quoted[s * c.customers + j] = 1;
      for (std::uint32_t j = 0; j < c.customers; ++j)
        quoted[(rng() % c.suppliers) * c.customers + j] = 1;
      for (std::uint32_t s = 0; s < c.suppliers; ++s)
        for (std::uint32_t j = 0; j < c.customers; ++j)
          if (quoted[s * c.customers + j]) quotes.push_back({s, j, draw(c.priceScale)});
      std::vector<double> freight;
      for (std::size_t s = 0; s < c.suppliers; ++s) freight.push_back(draw(c.freightScale));
      const BasketProblem p = sparseProblem(basketOf(c.customers, freight, quotes));
      const std::string where = std::to_string(c.customers) + "x" + std::to_string(c.suppliers) +
                                " scale " + std::to_string(c.freightScale) + " seed " +
                                std::to_string(seed);
      SearchParts parts(p);
      ASSERT_TRUE(parts.built) << where;
      ASSERT_EQ(parts.plan.mode, SearchMode::Full) << where;
      const std::size_t k = leastCoverByCoverSearch(parts.shared);
      ASSERT_GE(k, 1u) << where;
      const double bound = coverLowerTotal(parts.table, parts.plan.margin, k);
      EXPECT_LE(bound, cheapestByEnumeration(p)) << where;
      EXPECT_LE(bound, solveBasket(p).total) << where;
    }
  }
}

// A test clock that moves one microsecond per reading.
struct MicroStepClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> t =
      std::make_shared<std::chrono::steady_clock::time_point>();
  std::chrono::steady_clock::time_point operator()() const {
    return *t += std::chrono::microseconds(1);
  }
};

// The anytime search proves how many suppliers every cover needs, and the
// search cut by its budget reports the cover bound where the Lagrangian one
// stays near half the optimum. With every pair of 26 suppliers a customer,
// any 25 suppliers serve everything at 1 each: the optimum, 325 + 2500, is
// exactly the cover bound.
TEST(CoverBound, CutSearchReportsTheCoverBound) {
  const BasketProblem p = sparseProblem(pairsOf(26));
  const double optimum = 325 + 25 * 100;
  // Where the best split is itself a smallest cover, the search for covers
  // one smaller proves the size; where it opens more suppliers than the
  // fewest that cover, only the climb from zero does.
  struct Proved {
    std::string name;
    BasketProblem problem;
    std::size_t leastCover;
    double best;
  };
  const Proved proved[] = {
      {"pairs of 26", p, 25, optimum},
      {"pairs of 26 and two groups", sparseProblem(pairsAndGroups()), 27, optimum + 10},
  };
  for (const Proved& c : proved) {
    CandidateTable table;
    ASSERT_TRUE(buildCandidateTable(c.problem, table)) << c.name;
    const SearchPlan plan = planSearch(table);
    BasketBudget budget;
    budget.now = MicroStepClock{};
    Deadline deadline(budget);
    Incumbent incumbent(c.problem.customers);
    FixedOrderTotal totals(table);
    const SearchShared shared{table, plan, deadline, incumbent, totals};
    LocalSearch local(shared);
    local.seed(true);
    LagrangianBounds bounds(shared);
    std::vector<double> lam(table.customers, 0.0);
    bounds.dualAscent(lam.data());
    IteratedLocalSearch anytime(shared, local);
    EXPECT_EQ(anytime.leastCoverSize(), 0u) << c.name << ": nothing proven before it runs";
    anytime.polishIncumbent(bounds, lam.data());
    EXPECT_EQ(anytime.leastCoverSize(), c.leastCover) << c.name;
    EXPECT_EQ(incumbent.total(), c.best) << c.name;
  }
  // Cut while the branch-and-bound is still open, after the anytime
  // search's first slice.
  BasketBudget budget;
  budget.limit = std::chrono::milliseconds(20);
  budget.now = MicroStepClock{};
  const BasketOutcome cut = solveBasket(p, budget);
  ASSERT_TRUE(cut.found);
  EXPECT_TRUE(cut.budgetReached);
  EXPECT_EQ(cut.total, optimum);
  EXPECT_EQ(cut.lowerBound, optimum);
}

}  // namespace
}  // namespace tarnwel::purchase::internal
