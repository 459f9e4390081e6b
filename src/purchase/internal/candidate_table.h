// File: purchase/internal/candidate_table.h
//
// The cleaned-up problem every part of the basket search works on, the
// choice of how the search may bound it, and the total that decides.
//
// buildCandidateTable(problem, table) drops every quote priced NaN or
// +infinity and every supplier whose freight is NaN or +infinity or that is
// left quoting nothing: any choice using them has a total of NaN or
// +infinity, and such a total never wins. The suppliers that remain are the
// "live" suppliers, numbered in ascending problem order, so that live order
// is still the tie order. Each customer's candidates are listed by ascending
// live supplier. Returns false when some customer is left with no
// candidate: then no complete choice can win. No live quote is priced
// +infinity; one that reads so is hidden for a sub-search
// (candidate_mask.h).
// REQUIRES: problem.customers > 0, and the problem is well formed
// (basket_solver.h).
//
// planSearch(table) scans the values once and decides:
//   - enumerate: some value is -infinity, or the totals could come near
//     overflow (no bound is sound), or the problem has more than 2^22
//     supplier-customer cells (the dense arrays the bounds need would cost
//     too much memory for one request);
//   - walkBoundsOnly: some freight is negative (opening a supplier without
//     serving anyone would then be a gain the real cost never has, which the
//     branch-and-bound relies on), or more than 2048 suppliers (its status
//     arrays grow with their square);
//   - full otherwise.
// It fills table.denseCost and table.byPrice whenever the cells fit, and
// gives the rounding margin (rounding_margin.h) and the magnitude of any
// total.
//
// FixedOrderTotal::of(choice) is the float total of a complete choice (a live
// supplier per customer, each a candidate of its customer), summed one IEEE
// addition at a time in the problem's fixed orders: items over itemsOrder,
// freight of each used supplier over freightOrder, then items + freight.
// These are the bits that decide between choices. It costs the customers
// plus either the live suppliers (a walk of freightOrder) or u log u for
// the u suppliers the choice uses (those put in freightOrder's order),
// whichever is less: a choice from few of many suppliers, such as one
// supplier for everything, is not charged for every supplier.
//
// Not thread-safe; one table per search.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/internal/dominated_quotes.h"
#include "purchase/internal/rounding_margin.h"

namespace tarnwel::purchase::internal {

struct CandidateTable {
  std::size_t customers = 0;
  std::size_t suppliers = 0;                   // live suppliers
  std::vector<std::uint32_t> problemSupplier;  // live supplier -> problem index, ascending
  std::vector<double> freight;                 // per live supplier
  std::vector<std::size_t> quoteCount;         // usable quotes per live supplier
  std::vector<std::uint32_t> itemsOrder;       // customers in summation order
  std::vector<std::uint32_t> freightOrder;     // live suppliers in summation order

  // Customer j's candidates are positions [first[j], first[j + 1]) of
  // `supplier` and `price`, by ascending supplier.
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> supplier;
  std::vector<double> price;

  // leavesBelow[d]: complete choices of customers [d, n) (a float product).
  std::vector<double> leavesBelow;

  // denseCost[s * customers + j], +infinity where s is no candidate of j.
  // Present when `dense`; the bounds run only then.
  bool dense = false;
  std::vector<double> denseCost;

  // byPrice[first[j] .. first[j + 1]): customer j's candidate positions by
  // ascending price as built, equal prices by ascending supplier. Present
  // when `dense`. Hiding (candidate_mask.h) only raises a price to
  // +infinity, so the candidates left visible keep this order, and a walk
  // that stops at the first price as built at or above a level misses none
  // below it.
  std::vector<std::uint32_t> byPrice;

  // The customer some of whose candidates candidate_mask.h hides for now
  // (SIZE_MAX when none): the one whose prices may differ from the table as
  // built.
  std::size_t hiddenCustomer = SIZE_MAX;

  // What dropDominatedQuotes (dominated_quotes.h) left for the start-up.
  DroppedQuotes dropped;

  std::uint32_t candidateCount(std::size_t j) const { return first[j + 1] - first[j]; }

  // The price of s for j: a dense look-up where the bounds run, a search of
  // j's candidates otherwise (the enumeration's totals only).
  // REQUIRES: s is a candidate of j.
  double cost(std::size_t s, std::size_t j) const {
    if (dense) return denseCost[s * customers + j];
    const auto b = supplier.begin() + first[j];
    const auto e = supplier.begin() + first[j + 1];
    const auto at = std::lower_bound(b, e, static_cast<std::uint32_t>(s));
    assert(at != e && *at == s && "a costed choice must name a candidate of its customer");
    return price[static_cast<std::size_t>(at - supplier.begin())];
  }

  // Whether s is a live supplier quoting j; for checks outside hot loops.
  bool isCandidate(std::size_t s, std::size_t j) const {
    const auto b = supplier.begin() + first[j];
    const auto e = supplier.begin() + first[j + 1];
    return std::binary_search(b, e, static_cast<std::uint32_t>(s));
  }
};

bool buildCandidateTable(const BasketProblem& problem, CandidateTable& table);

// Indexes the table by supplier: the customers supplier s quotes are
// customers[start[s] .. start[s + 1]), ascending; start has suppliers + 1
// entries.
void indexCustomersBySupplier(const CandidateTable& table, std::vector<std::uint32_t>& start,
                              std::vector<std::uint32_t>& customers);

enum class SearchMode { Full, WalkBoundsOnly, Enumerate };

struct SearchPlan {
  SearchMode mode = SearchMode::Enumerate;
  RoundingMargin margin;  // unused when enumerating
  // Largest sum of absolute values of a total's terms: per customer its
  // largest |price|, plus every |freight|.
  double magnitude = 0;
};

SearchPlan planSearch(CandidateTable& table);

class FixedOrderTotal {
 public:
  explicit FixedOrderTotal(const CandidateTable& table);
  FixedOrderTotal(const FixedOrderTotal&) = delete;
  FixedOrderTotal& operator=(const FixedOrderTotal&) = delete;

  double of(const std::uint32_t* choice) {
    const std::size_t n = table_.customers;
    double items = 0.0;
    for (std::uint32_t j : table_.itemsOrder) items += table_.cost(choice[j], j);
    usedList_.clear();
    for (std::size_t j = 0; j < n; ++j) {
      if (!used_[choice[j]]) usedList_.push_back(choice[j]);
      used_[choice[j]] = 1;
    }
    const double freight = usedFreight();
    for (std::uint32_t s : usedList_) used_[s] = 0;
    return items + freight;
  }

 private:
  // The freight of the suppliers marked in used_, over freightOrder.
  double usedFreight();

  const CandidateTable& table_;
  std::vector<std::uint8_t> used_;       // all zero between calls
  std::vector<std::uint32_t> usedList_;  // the suppliers marked, in first use
  std::vector<std::uint32_t> rank_;      // live supplier -> place in freightOrder
};

}  // namespace tarnwel::purchase::internal
