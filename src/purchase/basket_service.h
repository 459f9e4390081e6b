// The cheapest-basket search as the service runs it (POST /purchase/optimize
// through fastBasketSearch): the winner the exhaustive reference would pick
// by trying every complete choice (kept with the tests,
// tests/support/exhaustive_basket.h), found by the exact solver
// (basket_solver.h) instead.
//
// searchAllocationsFast(items, suppliers, budget, report):
//   1. Customers are the distinct demanded names (exact bytes), ordered by
//      the position of their LAST line: only that line's choice stays in the
//      allocation, so the reference's order of choices, restricted to the
//      choices that differ in the allocation, is the lexicographic order over
//      these customers. Each is costed at the quantity of its FIRST line.
//   2. Suppliers are `suppliers.names` in order; supplier i may serve
//      customer j when its (last) quote has a line matching j's name
//      (productNamesMatch), priced at the first such line. Suppliers quoting
//      nothing that is demanded take no part.
//   3. The problem sums in evaluateAllocation's order (product names,
//      then supplier names, ascending bytes), so the solver ranks
//      allocations by the very bits evaluateAllocation gives them.
//   4. The winner becomes an allocation (name -> supplier name) and is costed
//      by evaluateAllocation.
// Returns nullopt exactly when the reference does (a line nobody quotes, or no
// total below +infinity). When the budget stops the search, the result is the
// best allocation found so far and report->budgetReached is set. When the
// problem would hold more than kMaxProblemPairs quoted pairs, it is not
// built nor searched: nullopt, with report->tooLarge set. When
// `stop` (if set) rises while the suppliers are read into the problem (it is
// looked at every 4096 suppliers), the search returns nullopt at once: it
// has nothing yet, and its caller no longer wants the result.
//
// fastBasketSearch(budget, log, stop, helpers, mostHelpers) is the
// BasketSearch the purchase endpoint uses: the search above with `budget`
// (SEARCH_BUDGET_SECONDS, kDefaultSearchBudget unless set), and up to
// mostHelpers helper threads from `helpers` (BasketBudget::helpers; empty or
// 0: none); when the budget stops a search, `log` (if
// set) receives budgetMessage(budget, report), e.g.
//   "purchase search stopped at its 10s budget: 100 lines, 100 suppliers;
//    best 39120, bound 35210, gap 10.0 %"
// (one line) where lines counts the demanded lines and suppliers the distinct
// supplier names of the request; best is the total of the split returned and
// bound a proven lower bound on the optimum (BasketOutcome::lowerBound),
// rounded down to cents, and gap = (best - bound) / best in percent with one
// decimal. What the search could not establish is said instead:
//   "...; best 39120, no bound" when nothing is proven (enumerated data, or
//     the budget ended before the first bound);
//   "...; best -12.5, bound -20" without a gap when best is not above zero
//     (the ratio would mean nothing);
//   "...; no split found" when no split with a finite total was met.
// A problem too large to build logs tooLargeMessage(report) instead:
//   "purchase search not run: 5000 lines, 20000 suppliers quote more than
//    4194304 product-supplier pairs; no split found". When `stop` (if set) is up
//   before the search starts
// or rises during it, the search ends at its next budget check
// (stop_clock.h) with whatever it has, and nothing is logged: the caller no
// longer wants the result.
//
// Pure and thread-safe, apart from the calls to `log`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/optimize.h"
#include "purchase/records.h"
#include "purchase/supplier_table.h"

namespace tarnwel::purchase {

struct BasketSearchReport {
  bool budgetReached = false;
  bool tooLarge = false;  // the problem would pass kMaxProblemPairs: not searched
  std::size_t lines = 0;
  std::size_t suppliers = 0;
  bool found = false;                                       // a split was returned
  double best = 0;                                          // its total, when found
  double bound = -std::numeric_limits<double>::infinity();  // BasketOutcome::lowerBound
  double start = std::numeric_limits<double>::infinity();   // BasketOutcome::startTotal
};

std::optional<AllocationResult> searchAllocationsFast(const std::vector<PurchaseItem>& items,
                                                      const SupplierIndex& suppliers,
                                                      const BasketBudget& budget = {},
                                                      BasketSearchReport* report = nullptr,
                                                      const std::atomic<bool>* stop = nullptr);

std::string budgetMessage(std::chrono::seconds budget, const BasketSearchReport& report);

// Quoted product-supplier pairs past which the search is not built. A
// request's quote lines are far fewer (a 64 MiB body holds some 2 million),
// and each pair comes from one line unless the demand spells one product in
// many letter cases, each spelling a customer of its own that every supplier
// quoting the product serves: thousands of spellings times thousands of
// suppliers would build a problem of billions of pairs.
inline constexpr std::size_t kMaxProblemPairs = std::size_t{1} << 22;

std::string tooLargeMessage(const BasketSearchReport& report);

inline constexpr std::chrono::seconds kDefaultSearchBudget{10};

BasketSearch fastBasketSearch(std::chrono::seconds budget,
                              std::function<void(std::string_view)> log,
                              std::shared_ptr<const std::atomic<bool>> stop = nullptr,
                              LendHelpers helpers = nullptr, unsigned mostHelpers = 0);

}  // namespace tarnwel::purchase
