// Exact search for the cheapest basket: which supplier serves each customer
// (a distinct demanded product) so that the items cost plus the freight of
// every supplier used is least. This is the uncapacitated facility location
// problem (freight = opening cost), solved exactly with Lagrangian bounds, a
// branch-and-bound over open/closed suppliers and a depth-first walk in the
// order that decides ties; on problems the branch-and-bound cannot close
// quickly, a search over sets of open suppliers takes turns with it so that
// a budget-cut search still answers well. The parts live in
// purchase/internal/.
//
// The problem (BasketProblem), with n customers and m suppliers, holds only
// the quoted pairs: supplier i quotes the customers
// quoteCustomer[quoteStart[i] .. quoteStart[i + 1]) (each at most once), at
// quoteCost[same index], what i charges for all of that customer (the
// quantity times the unit price, already multiplied);
//   - freight[i]: charged once when i serves at least one customer;
//   - itemsOrder / freightOrder: the fixed order in which the total of an
//     allocation is summed, one IEEE addition at a time:
//       items = +0.0, then += cost of each customer in itemsOrder;
//       freight = +0.0, then += freight of each USED supplier in freightOrder;
//       total = items + freight.
//     This is the total that decides, bit for bit.
// Any double may appear: zero, negative, infinite, NaN.
// REQUIRES: quoteStart has m + 1 ascending entries from 0 to the number of
// quotes; quoteCustomer and quoteCost have that many; freight has m;
// itemsOrder and freightOrder are permutations of the customers and the
// suppliers.
//
// solveBasket(problem, budget) returns the allocation (choice[j] = supplier
// of customer j) that the plain depth-first enumeration would keep: among the
// complete choices whose total is strictly below +infinity (so never NaN),
// the least total, and among equal totals the first in lexicographic order of
// (choice[0], choice[1], ...) by supplier index. Supplier indices are
// therefore the tie ranks and customer indices the tie positions. Not found
// when some customer has no quoting supplier or no choice has a total below
// +infinity. Throws std::logic_error only on a bug: when the winner it is
// about to return names a supplier that does not quote its customer, or its
// total is not the fixed-order total of its choice.
//
// Exactness: every pruning bound is a lower bound on the real cost widened by
// a proven bound on the rounding of both the bound and the float total, so no
// choice whose float total could win is ever discarded. When every value is a
// multiple of a common power of two and all sums stay below 2^53 of it, sums
// are exact and the bounds are rounded up to that grid, which keeps searches
// full of exact ties fast. Data with negative freight are searched with
// Lagrangian bounds on the depth-first walk only; data with infinities or sums
// near overflow are enumerated (with the budget below).
//
// Budget: the search reads budget.now (steady_clock::now when empty) and
// stops once budget.limit has passed since it started. It then returns the
// best choice found so far with budgetReached set; that choice is never worse
// than the greedy-plus-local-search start and than serving everything from
// any one supplier that quotes every customer.
//
// lowerBound: a value at or below the total of every complete choice, so
// the optimum lies in [lowerBound, total]. It equals total when the search
// finished. When the budget stopped it, it is the proven part: the least
// bound over the branch-and-bound's open nodes (or its result, once it
// finished and only the tie walk was left), or the root's Lagrangian bound
// where only the walk is bounded; raised, where the anytime search proved
// that every split needs at least k suppliers, to the cheapest items plus the
// k smallest freights (internal/cover_bound.h); -infinity when nothing is
// proven (the budget ran out before the first bound, or the data are
// enumerated).
//
// Helpers: given budget.helpers and budget.mostHelpers > 0, the search asks
// for up to mostHelpers threads to search beside it, where the full search
// runs (the bounds and the branch-and-bound; not where only the walk or the
// enumeration does). budget.helpers(most, helper, own) must run own() on the
// calling thread and helper(k, recalled) on up to `most` other threads (as
// many as are free; none is fine), with distinct k, and return once all have
// returned. Each helper works on its own copy of the problem with its own
// random draws: it improves the answer with the anytime search until the
// request's search opens its branch-and-bound tree, then takes open nodes of
// that tree and searches them (internal/supplier_branching.h), improving the
// answer again whenever no node is there to take; with three or more
// helpers asked for, the last one runs the anytime search throughout (it
// starts only when every helper is lent). All share the best choice
// found; the request's search takes what they find cheaper and proves the
// answer once every node of the tree is closed, whoever closed it.
// A helper returns within a budget check (about a millisecond of work) once
// its `recalled` rises, once the search's own budget ends or `now` jumps
// there, or once the search it helps returns; it gives back the nodes it
// holds, so the request's search goes on with the whole tree. The answer is
// chosen by the same rule as without helpers (least total, then the first
// choice), so a search that finishes answers the same whatever the number
// of helpers or who found what first; budget-cut answers depend on timing,
// as with one thread. lowerBound is then the least bound over the open
// nodes of every search. `now` is called from every helper's thread (it
// must be thread-safe then), and so is `improved` (one call at a time).
//
// Memory: allocated once per call, nothing per explored node. The bounds
// need dense n * m arrays; a problem too large for them (more than 2^22
// supplier-customer cells, or more than 2048 suppliers for the
// branch-and-bound) is searched with fewer bounds or, at worst, enumerated
// over its quotes only (exact when it finishes within the budget).
// Helpers add a copy of the cleaned-up problem and its search state each;
// the open nodes shared between them take at most about 32 MiB more.
// Pure and thread-safe (the clock function must be safe to call).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace tarnwel::purchase {

struct BasketProblem {
  std::size_t customers = 0;
  std::size_t suppliers = 0;
  std::vector<std::uint32_t> quoteStart;     // suppliers + 1 entries
  std::vector<std::uint32_t> quoteCustomer;  // per quote
  std::vector<double> quoteCost;             // per quote
  std::vector<double> freight;               // per supplier
  std::vector<std::uint32_t> itemsOrder;     // permutation of customers
  std::vector<std::uint32_t> freightOrder;   // permutation of suppliers
};

// Work for one helper thread: its index and the flag that asks it back.
using SearchHelper = std::function<void(unsigned index, const std::atomic<bool>& recalled)>;
// Runs own() here and `helper` on up to `most` other threads (see Helpers
// above).
using LendHelpers = std::function<void(unsigned most, const SearchHelper& helper,
                                       const std::function<void()>& own)>;

struct BasketBudget {
  std::chrono::steady_clock::duration limit = std::chrono::seconds(10);
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: steady_clock
  // Called with the new total each time the best choice so far changes (a
  // tie broken earlier included); empty: nobody listens. For measurements.
  std::function<void(double total)> improved;
  // Threads to search beside this one (see Helpers above); empty or 0: none.
  LendHelpers helpers;
  unsigned mostHelpers = 0;
};

struct BasketOutcome {
  bool found = false;
  std::vector<std::uint32_t> choice;  // per customer, when found
  double total = 0;                   // the fixed-order total of `choice`
  bool budgetReached = false;
  double lowerBound = -std::numeric_limits<double>::infinity();
  // The incumbent's total once the start-up choices (greedy plus local
  // search, see Budget above) were in, before any search proper: what the
  // anytime search has to beat. +infinity when there was none. For
  // measurements.
  double startTotal = std::numeric_limits<double>::infinity();
};

BasketOutcome solveBasket(const BasketProblem& problem, const BasketBudget& budget = {});

// The fixed-order float total of `choice` (one supplier index per customer);
// a customer whose supplier does not quote it costs NaN. Allocates a scratch
// array; for tests and tools.
double basketTotal(const BasketProblem& problem, const std::vector<std::uint32_t>& choice);

}  // namespace tarnwel::purchase
