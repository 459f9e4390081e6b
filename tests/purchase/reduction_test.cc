#include "purchase/internal/reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/internal/candidate_table.h"
#include "purchase/internal/deadline.h"
#include "purchase/internal/incumbent.h"
#include "purchase/internal/lagrangian_bounds.h"
#include "purchase/internal/rounding_margin.h"
#include "purchase/search_parts.h"

namespace tarnwel::purchase::internal {
namespace {

// A side is ruled out only when even its rounded-down bound lies strictly
// above the incumbent's total: an equal total may still win the tie.
TEST(RulesOut, OnlyOnStrictExcessBeyondTheMargin) {
  const std::uint32_t choice[2] = {0, 0};
  Incumbent incumbent(2);
  incumbent.take(choice, 10.0);
  // Whole numbers: every total is exact, so bounds round up to the unit.
  const RoundingMargin exact(2, 2, 0, 100.0);
  // Values off any grid: a total may sit below its real cost by the slack.
  const RoundingMargin inexact(2, 2, 60, 100.0);
  ASSERT_TRUE(exact.exact());
  ASSERT_FALSE(inexact.exact());
  const double slack = inexact.slack(100.0);
  const struct {
    const char* name;
    const RoundingMargin& margin;
    BoundedSum side;
    bool ruledOut;
  } cases[] = {
      {"exact, one above", exact, {11.0, 11.0}, true},
      {"exact, above by a fraction: no total lies between", exact, {10.5, 10.5}, true},
      {"exact, equal: may hold the tie's winner", exact, {10.0, 10.0}, false},
      {"exact, below", exact, {9.0, 9.0}, false},
      {"inexact, above by less than the margin", inexact, {10.0 + slack, 10.0}, false},
      {"inexact, above by far more than the margin", inexact, {10.0 + 1e-9, 10.0}, true},
      {"inexact, equal", inexact, {10.0, 10.0}, false},
      {"not a number", exact, {std::nan(""), 0.0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rulesOut(c.margin, incumbent, c.side), c.ruledOut) << c.name;
  }
}

// Two customers. A (supplier 0) quotes both at 0 with freight 10; B
// (supplier 1) quotes `bCustomers` at `bPrice` with freight `bFreight`. The
// incumbent serves both from A: total 10.
BasketProblem aAndB(double bFreight, double bPrice, const std::vector<std::uint32_t>& bCustomers) {
  BasketProblem p;
  p.customers = 2;
  p.suppliers = 2;
  p.quoteStart = {0, 2, static_cast<std::uint32_t>(2 + bCustomers.size())};
  p.quoteCustomer = {0, 1};
  p.quoteCost = {0, 0};
  for (std::uint32_t j : bCustomers) {
    p.quoteCustomer.push_back(j);
    p.quoteCost.push_back(bPrice);
  }
  p.freight = {10, bFreight};
  p.itemsOrder = {0, 1};
  p.freightOrder = {0, 1};
  return p;
}

// The root is bounded at lam = 0, the weakest multipliers (L = 0, rho = the
// freight), so that probing has something to add to the reduced-cost test;
// a probe budget of 0 leaves the reduced-cost test alone.
TEST(RootReduction, DecidesOnlySuppliersNoWinnerOrTieCanUse) {
  const std::uint64_t kNoProbes = 0;
  const std::uint64_t kProbes = RootReduction::kProbeCells;
  const struct {
    const char* name;
    double bFreight, bPrice;
    std::vector<std::uint32_t> bCustomers;
    std::uint64_t probeCells;
    std::vector<std::uint8_t> statuses;
  } cases[] = {
      {"B's freight alone exceeds the incumbent", 15, 0, {1}, kNoProbes, {kFree, kClosed}},
      {"B costs 21 with A, which only a probe sees", 5, 6, {1}, kProbes, {kFree, kClosed}},
      {"the same without probes", 5, 6, {1}, kNoProbes, {kFree, kFree}},
      {"B alone ties the incumbent at 10", 10, 0, {0, 1}, kProbes, {kFree, kFree}},
      {"B alone costs 11", 11, 0, {0, 1}, kProbes, {kFree, kClosed}},
  };
  for (const auto& c : cases) {
    SearchParts parts(aAndB(c.bFreight, c.bPrice, c.bCustomers));
    ASSERT_TRUE(parts.built) << c.name;
    ASSERT_EQ(parts.plan.mode, SearchMode::Full) << c.name;
    const std::uint32_t fromA[2] = {0, 0};
    parts.incumbent.take(fromA, 10.0);
    const SearchShared& shared = parts.shared;
    const CandidateTable& table = parts.table;
    LagrangianBounds bounds(shared);
    RootBound root;
    root.lam.assign(2, 0.0);
    const std::vector<std::uint8_t> allFree(2, kFree);
    const BoundedSum l = bounds.value(0, allFree.data(), table.freight.data(), root.lam.data());
    root.value = l.value;
    root.magnitude = l.magnitude;
    root.rho = bounds.reducedFreight();
    RootReduction reduction(shared, bounds, c.probeCells);
    reduction.reduce(root);
    EXPECT_EQ(reduction.statuses(), c.statuses) << c.name;
  }
}

}  // namespace
}  // namespace tarnwel::purchase::internal
