#include "purchase/internal/pair_exchange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/internal/candidate_table.h"
#include "purchase/internal/deadline.h"
#include "purchase/internal/incumbent.h"
#include "purchase/internal/local_search.h"
#include "purchase/search_parts.h"

namespace tarnwel::purchase::internal {
namespace {

// Four customers; A quotes 0 and 1, B quotes 2 and 3, both at price 0, and C
// quotes the customers `cQuotes` at price 1. Every freight is 10 except C's.
BasketProblem halvesAndOne(double cFreight, const std::vector<std::uint32_t>& cQuotes) {
  BasketProblem p;
  p.customers = 4;
  p.suppliers = 3;
  p.quoteStart = {0, 2, 4, static_cast<std::uint32_t>(4 + cQuotes.size())};
  p.quoteCustomer = {0, 1, 2, 3};
  p.quoteCost = {0, 0, 0, 0};
  for (std::uint32_t j : cQuotes) {
    p.quoteCustomer.push_back(j);
    p.quoteCost.push_back(1);
  }
  p.freight = {10, 10, cFreight};
  p.itemsOrder = {0, 1, 2, 3};
  p.freightOrder = {0, 1, 2};
  return p;
}

// Starting from A and B open: the only cheaper open set is C alone, which
// no single add, drop or swap reaches (dropping either strands customers,
// adding C pays its freight on top, swapping one for C keeps the other's).
TEST(PairExchange, ClosesTwoForOneOnlyWhenItPaysAndServesEveryone) {
  const struct {
    const char* name;
    double cFreight;
    std::vector<std::uint32_t> cQuotes;
    bool applied;
    std::vector<std::uint8_t> open;
  } cases[] = {
      {"C alone costs 14 against 20", 10, {0, 1, 2, 3}, true, {0, 0, 1}},
      {"C alone costs 24 against 20", 20, {0, 1, 2, 3}, false, {1, 1, 0}},
      {"C misses customer 3, which only B serves", 9, {0, 1, 2}, false, {1, 1, 0}},
  };
  for (const auto& c : cases) {
    SearchParts parts(halvesAndOne(c.cFreight, c.cQuotes));
    ASSERT_TRUE(parts.built) << c.name;
    ASSERT_EQ(parts.plan.mode, SearchMode::Full) << c.name;
    const SearchShared& shared = parts.shared;
    const CandidateTable& table = parts.table;
    LocalSearch local(shared);
    local.openSet() = {1, 1, 0};
    const std::vector<std::uint8_t> allFree(3, kFree);
    local.improve(0, allFree.data(), table.freight.data(), true);
    ASSERT_EQ(local.openSet(), (std::vector<std::uint8_t>{1, 1, 0})) << c.name;
    PairExchange pairs(shared, local);
    EXPECT_EQ(pairs.improve(table.freight.data()), c.applied) << c.name;
    EXPECT_EQ(local.openSet(), c.open) << c.name;
  }
}

}  // namespace
}  // namespace tarnwel::purchase::internal
