#include "purchase/internal/cover_proof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "purchase/basket_service.h"
#include "purchase/basket_solver.h"
#include "purchase/internal/local_search.h"
#include "purchase/search_parts.h"
#include "purchase/supplier_table.h"
#include "support/dense_basket.h"
#include "support/hard_baskets.h"

namespace tarnwel::purchase::internal {
namespace {

using testing::basketOf;
using testing::DenseBasket;
using testing::sparseProblem;
using Quote = testing::QuotedPair;

// The winner by trying every choice in tie order (customer 0 most
// significant, candidates by ascending supplier), keeping only strictly
// lower totals: problem supplier per customer.
struct Winner {
  std::vector<std::uint32_t> choice;
  double total = INFINITY;
};

Winner winnerByEnumeration(const BasketProblem& p) {
  std::vector<std::vector<std::uint32_t>> quoting(p.customers);
  for (std::uint32_t s = 0; s < p.suppliers; ++s)
    for (std::uint32_t k = p.quoteStart[s]; k < p.quoteStart[s + 1]; ++k)
      quoting[p.quoteCustomer[k]].push_back(s);
  for (auto& list : quoting) std::sort(list.begin(), list.end());
  std::vector<std::size_t> at(p.customers, 0);
  std::vector<std::uint32_t> choice(p.customers);
  Winner best;
  while (true) {
    for (std::size_t j = 0; j < p.customers; ++j) choice[j] = quoting[j][at[j]];
    const double total = basketTotal(p, choice);
    if (total < best.total) best = {choice, total};
    std::size_t j = p.customers;
    while (j > 0 && ++at[j - 1] == quoting[j - 1].size()) at[--j] = 0;
    if (j == 0) return best;
  }
}

// The fewest suppliers any choice uses that beats `held` (a lower total, or
// an equal one earlier in tie order); SIZE_MAX when none does.
std::size_t fewestSuppliersBeating(const BasketProblem& p, const std::vector<std::uint32_t>& held,
                                   double heldTotal) {
  std::vector<std::vector<std::uint32_t>> quoting(p.customers);
  for (std::uint32_t s = 0; s < p.suppliers; ++s)
    for (std::uint32_t k = p.quoteStart[s]; k < p.quoteStart[s + 1]; ++k)
      quoting[p.quoteCustomer[k]].push_back(s);
  for (auto& list : quoting) std::sort(list.begin(), list.end());
  std::vector<std::size_t> at(p.customers, 0);
  std::vector<std::uint32_t> choice(p.customers);
  std::size_t fewest = SIZE_MAX;
  while (true) {
    for (std::size_t j = 0; j < p.customers; ++j) choice[j] = quoting[j][at[j]];
    const double total = basketTotal(p, choice);
    if (total < heldTotal || (total == heldTotal && choice < held)) {
      std::vector<std::uint32_t> used(choice);
      std::sort(used.begin(), used.end());
      fewest = std::min<std::size_t>(
          fewest, static_cast<std::size_t>(std::unique(used.begin(), used.end()) - used.begin()));
    }
    std::size_t j = p.customers;
    while (j > 0 && ++at[j - 1] == quoting[j - 1].size()) at[--j] = 0;
    if (j == 0) return fewest;
  }
}

std::vector<std::uint32_t> problemChoice(const SearchParts& parts) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t s : parts.incumbent.choice()) out.push_back(parts.table.problemSupplier[s]);
  return out;
}

// Offers the incumbent a choice given in problem suppliers (all live here).
void startFrom(SearchParts& parts, const std::vector<std::uint32_t>& choice) {
  parts.incumbent.offer(choice.data(), parts.totals.of(choice.data()));
}

const auto kNoEnd = Deadline::Clock::time_point::max();

// Hand-built requests, each with the incumbent the search starts from:
// whether the covers prove the winner, and the winner where they do.
TEST(CoverProof, ProvesWhereFreightDominatesAndOnlyThere) {
  struct Case {
    std::string name;
    DenseBasket basket;
    std::vector<std::uint32_t> start;
    bool proves;
    double best;  // by hand
    std::size_t leastCoverSize;
  };
  const Case cases[] = {
      // Two covers of two suppliers cost the same; the one whose choice comes
      // first in tie order wins, though the search starts from the other.
      {"equal covers, the later one held",
       basketOf(4, {100, 100, 100, 100},
                {{0, 0, 1},
                 {0, 1, 1},
                 {1, 2, 1},
                 {1, 3, 1},
                 {2, 0, 1},
                 {2, 2, 1},
                 {3, 1, 1},
                 {3, 3, 1}}),
       {2, 3, 2, 3},
       true,
       204,
       3},
      // Freights of 1e16 swallow a price of 1: customer 0 served by supplier
      // 0 at 1 ties with supplier 1 at 0, and supplier 0 comes first.
      {"the rounding ties a dearer, earlier supplier",
       basketOf(3, {1e16, 1e16, 1e16}, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 2, 0}, {2, 1, 0}}),
       {1, 0, 1},
       true,
       2e16,
       3},
      // Supplier 2 alone covers, but the best split adds supplier 0 to it
      // (40), a choice no cover of one or two suppliers the search meets is
      // priced as; the incumbent {0, 1} (45) must not be called the winner.
      {"a smaller cover plus one more supplier wins",
       basketOf(2, {10, 10, 10}, {{0, 0, 0}, {1, 1, 25}, {2, 0, 20}, {2, 1, 20}}),
       {0, 1},
       false,
       40,
       2},
      // Freights below the prices: the number of suppliers says little.
      {"cheap freights",
       basketOf(2, {1, 1, 1}, {{0, 0, 100}, {1, 1, 100}, {2, 0, 150}, {2, 1, 150}}),
       {2, 2},
       false,
       202,
       0},
  };
  for (const Case& c : cases) {
    const BasketProblem p = sparseProblem(c.basket);
    SearchParts parts(p);
    ASSERT_TRUE(parts.built) << c.name;
    LocalSearch local(parts.shared);
    startFrom(parts, c.start);
    std::size_t least = 0;
    EXPECT_EQ(proveByCovers(parts.shared, local, kNoEnd, least), c.proves) << c.name;
    EXPECT_EQ(least, c.leastCoverSize) << c.name;
    const Winner w = winnerByEnumeration(p);
    EXPECT_EQ(w.total, c.best) << c.name;
    if (!c.proves) continue;
    EXPECT_EQ(problemChoice(parts), w.choice) << c.name;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(parts.incumbent.total()),
              std::bit_cast<std::uint64_t>(w.total))
        << c.name;
  }
}

// Random small requests where freight dominates: quotes at prices on a grid
// (many ties) or a few units against freights of about 1e16 (ties made by
// the rounding), started from the local search's choice as the solver does.
// Wherever the covers prove the winner, it is the enumeration's, bit for bit.
TEST(CoverProof, AnyWinnerItProvesIsTheFirstCheapestChoice) {
  std::mt19937_64 rng(20261216);
  int proved = 0;
  const int requests = 300;
  for (int r = 0; r < requests; ++r) {
    const std::size_t n = 3 + rng() % 5, m = 3 + rng() % 5;
    const bool huge = r % 3 == 2;
    std::vector<double> freight(m);
    for (double& f : freight)
      f = huge ? 1e16 + 2.0 * static_cast<double>(rng() % 4) : 100 + rng() % 8;
    std::vector<Quote> quotes;
    for (std::uint32_t j = 0; j < n; ++j) {
      bool any = false;
      for (std::uint32_t s = 0; s < m; ++s) {
        if (rng() % 100 >= 40 && !(s + 1 == m && !any)) continue;
        any = true;
        quotes.push_back(
            {s, j, huge ? static_cast<double>(rng() % 3) : 0.5 * static_cast<double>(rng() % 5)});
      }
    }
    const BasketProblem p = sparseProblem(basketOf(n, freight, quotes));
    SearchParts parts(p);
    ASSERT_TRUE(parts.built);
    LocalSearch local(parts.shared);
    local.seed(true);
    std::size_t least = 0;
    const bool proves = proveByCovers(parts.shared, local, kNoEnd, least);
    // Whatever it proves about the suppliers a better choice needs holds.
    const std::size_t fewest =
        fewestSuppliersBeating(p, problemChoice(parts), parts.incumbent.total());
    if (fewest != SIZE_MAX) {
      EXPECT_LE(least, fewest) << "request " << r;
    }
    if (!proves) continue;
    ++proved;
    const Winner w = winnerByEnumeration(p);
    ASSERT_EQ(problemChoice(parts), w.choice) << "request " << r;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(parts.incumbent.total()),
              std::bit_cast<std::uint64_t>(w.total))
        << "request " << r;
  }
  // The requests are drawn so that most can be proven this way.
  EXPECT_GT(proved, requests / 2);
}

// The clock is looked at between covers: a search given no time proves
// nothing and leaves the incumbent as it was.
TEST(CoverProof, StopsWhenItsTimeIsUp) {
  const BasketProblem p = sparseProblem(basketOf(
      4, {100, 100, 100, 100},
      {{0, 0, 1}, {0, 1, 1}, {1, 2, 1}, {1, 3, 1}, {2, 0, 1}, {2, 2, 1}, {3, 1, 1}, {3, 3, 1}}));
  SearchParts parts(p);
  ASSERT_TRUE(parts.built);
  LocalSearch local(parts.shared);
  startFrom(parts, {2, 3, 2, 3});
  const std::vector<std::uint32_t> before = parts.incumbent.choice();
  std::size_t least = 7;
  EXPECT_FALSE(proveByCovers(parts.shared, local, Deadline::Clock::time_point::min(), least));
  EXPECT_EQ(parts.incumbent.choice(), before);
  EXPECT_EQ(least, 0u);
}

// Requests built so that the Lagrangian bound stays far below the optimum
// (every freight 3000, prices 0..4): the search ends long before its budget
// with its optimum proven. Gap C 1's optimum was also proven by the
// branch-and-bound alone, run to its end; the others follow from the cover
// argument, each checked by a complete run listing every cover.
TEST(CoverProof, FreightDominatedRequestsEndProven) {
  struct Case {
    testing::GapKind kind;
    std::uint64_t seed;
    double optimum;
  };
  const Case cases[] = {
      {testing::GapKind::C, 1, 30165},
      {testing::GapKind::C, 2, 30170},
      {testing::GapKind::C, 3, 30171},
      {testing::GapKind::B, 1, 42159},
  };
  for (const Case& c : cases) {
    const PurchaseOptimizeReq req = testing::gapRequest(c.kind, c.seed);
    BasketSearchReport report;
    const auto best = searchAllocationsFast(req.ItemsDemanded,
                                            buildSupplierTable(req.SupplierQuotes), {}, &report);
    ASSERT_TRUE(best.has_value()) << c.seed;
    EXPECT_FALSE(report.budgetReached) << c.seed;
    EXPECT_EQ(best->TotalCost, c.optimum) << c.seed;
    EXPECT_EQ(report.bound, c.optimum) << c.seed;
  }
}

}  // namespace
}  // namespace tarnwel::purchase::internal
