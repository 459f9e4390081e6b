#include "purchase/internal/dominated_quotes.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/internal/candidate_table.h"
#include "support/dense_basket.h"

namespace tarnwel::purchase::internal {
namespace {

using testing::basketOf;
using testing::QuotedPair;
using testing::sparseProblem;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The quotes a built table keeps, as (problem supplier, customer) pairs in
// candidate order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> keptQuotes(const BasketProblem& p) {
  CandidateTable t;
  EXPECT_TRUE(buildCandidateTable(p, t));
  dropDominatedQuotes(t);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
  for (std::uint32_t j = 0; j < t.customers; ++j) {
    for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k)
      kept.emplace_back(t.problemSupplier[t.supplier[k]], j);
  }
  std::vector<std::size_t> counted(t.suppliers, 0);
  for (std::uint32_t s : t.supplier) ++counted[s];
  for (std::size_t s = 0; s < t.suppliers; ++s) EXPECT_EQ(t.quoteCount[s], counted[s]) << s;
  double leaves = 1;
  for (std::size_t j = t.customers; j-- > 0;) {
    leaves *= t.candidateCount(j);
    EXPECT_EQ(t.leavesBelow[j], leaves) << j;
  }
  return kept;
}

using Kept = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Customer 0 only, unless a case quotes more. A quote is dropped only when
// its price is strictly above some supplier's freight plus price for the
// same customer, by more than the rounding margin when totals are inexact.
TEST(DominatedQuotes, DropsOnlyStrictlyDominatedQuotes) {
  const struct {
    const char* name;
    std::size_t customers;
    std::vector<double> freight;
    std::vector<QuotedPair> quotes;
    Kept kept;
  } cases[] = {
      {"price above another's freight plus price: dropped",
       1,
       {0, 10},
       {{0, 0, 50}, {1, 0, 39}},
       {{1, 0}}},
      {"equal to it: a tie may win, kept", 1, {0, 10}, {{0, 0, 49}, {1, 0, 39}}, {{0, 0}, {1, 0}}},
      {"below it: kept", 1, {0, 10}, {{0, 0, 48}, {1, 0, 39}}, {{0, 0}, {1, 0}}},
      {"a supplier's own freight does not count against it",
       1,
       {100, 0},
       {{0, 0, 1}, {1, 0, 2}},
       {{0, 0}, {1, 0}}},
      {"the cheapest freight plus price decides, not the cheapest price",
       1,
       {0, 1000, 5},
       {{0, 0, 40}, {1, 0, 0}, {2, 0, 30}},
       {{1, 0}, {2, 0}}},
      {"each customer on its own: the large finite prices of unquoted pairs go",
       2,
       {3000, 3000},
       {{0, 0, 1}, {0, 1, 40000}, {1, 0, 35000}, {1, 1, 2}},
       {{0, 0}, {1, 1}}},
      {"inexact totals, above by less than the margin: kept",
       1,
       {0, 10.1},
       {{0, 0, 49.1 + 1e-13}, {1, 0, 39}},
       {{0, 0}, {1, 0}}},
      {"inexact totals, above by far more: dropped",
       1,
       {0, 10.1},
       {{0, 0, 49.5}, {1, 0, 39}},
       {{1, 0}}},
      {"a negative freight anywhere: nothing dropped",
       2,
       {0, 10, -1},
       {{0, 0, 50}, {1, 0, 39}, {2, 1, 0}},
       {{0, 0}, {1, 0}, {2, 1}}},
      {"a price of -infinity anywhere: nothing dropped",
       2,
       {0, 10},
       {{0, 0, 50}, {1, 0, 39}, {0, 1, -kInf}},
       {{0, 0}, {1, 0}, {0, 1}}},
      {"negative prices: dominance still holds", 1, {0, 10}, {{0, 0, -5}, {1, 0, -20}}, {{1, 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keptQuotes(sparseProblem(basketOf(c.customers, c.freight, c.quotes))), c.kept)
        << c.name;
  }
}

// Every complete choice, by brute force: the least float total and, among
// equal totals, the first choice in lexicographic order.
BasketOutcome bruteForce(const BasketProblem& p) {
  BasketOutcome best;
  std::vector<std::uint32_t> choice(p.customers, 0);
  best.total = kInf;
  for (;;) {
    const double t = basketTotal(p, choice);
    if (t < best.total) {
      best.found = true;
      best.total = t;
      best.choice = choice;
    }
    std::size_t k = p.customers;
    while (k > 0 && ++choice[k - 1] == p.suppliers) choice[--k] = 0;
    if (k == 0) return best;
  }
}

// Requests shaped like the published gap families: every supplier quotes
// every customer, a few pairs at small whole prices and the rest at a large
// finite one, against a large freight; exact ties abound. Small enough that
// every choice can be tried. The search, with its quotes dropped, must give
// the same winner, bit for bit, and a search cut at once must still be no
// worse than any single supplier.
TEST(DominatedQuotes, GapShapedRequestsKeepTheExhaustiveWinner) {
  std::mt19937_64 rng(23);
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = 4 + rng() % 3;
    const std::size_t m = 3 + rng() % 2;
    std::vector<double> freight(m);
    std::vector<QuotedPair> quotes;
    for (std::size_t i = 0; i < m; ++i) {
      freight[i] = round % 3 == 0 ? 30.0 : static_cast<double>(20 + rng() % 20);
      for (std::size_t j = 0; j < n; ++j) {
        const bool near = rng() % 3 == 0;
        const double price =
            near ? static_cast<double>(rng() % 5) : static_cast<double>(25 + rng() % 40);
        quotes.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j),
                          round % 4 == 1 ? price * 0.1 : price});
      }
    }
    const BasketProblem p = sparseProblem(basketOf(n, freight, quotes));
    const std::string label = "round " + std::to_string(round);
    const BasketOutcome want = bruteForce(p);
    const BasketOutcome got = solveBasket(p);
    ASSERT_TRUE(got.found) << label;
    EXPECT_EQ(want.choice, got.choice) << label;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(want.total), std::bit_cast<std::uint64_t>(got.total))
        << label;
    BasketBudget none;
    none.limit = std::chrono::steady_clock::duration::zero();
    const BasketOutcome cut = solveBasket(p, none);
    ASSERT_TRUE(cut.found) << label;
    for (std::uint32_t s = 0; s < m; ++s)
      EXPECT_LE(cut.total, basketTotal(p, std::vector<std::uint32_t>(n, s))) << label << " " << s;
  }
}

}  // namespace
}  // namespace tarnwel::purchase::internal
