// File: purchase/internal/local_search.h
//
// Heuristic choices for the basket search: good incumbents early make every
// bound prune more. Only their float totals, computed exactly as the winner's
// would be, ever reach the incumbent, so the heuristics may reason in real
// arithmetic.
//
// The heuristics work on an open set (openSet(): a byte per live supplier)
// over the customers [k0, n) of a subproblem with supplier statuses `st`
// (search_shared.h).
//
// assign(k0, st, choice) serves each customer of [k0, n) from the cheapest
// supplier of the open set (the lowest index among equal prices); a customer
// the open set cannot serve gets its cheapest supplier that is not closed,
// which joins the open set.
// REQUIRES: each customer of [k0, n) has a candidate that is not closed.
//
// improve(k0, st, fp, swaps) changes the open set by the best single move
// while one lowers the subproblem's cost (fp: freight per supplier): drop an
// open free supplier, add a free one, or (with swaps) both at once. Open
// suppliers stay in, closed ones stay out. Among equal gains the first move
// wins in the order drops, adds, then swaps by leaving supplier and then by
// entering one. At most 4m + 16 rounds. Needs table.dense (with its price
// order, table.byPrice).
//
// A round reads each customer's candidates in ascending price only as far
// as they can change something: the two cheapest open ones, those cheaper
// than the nearest open one (adds), and with swaps those cheaper than the
// second nearest (what a swap gains beyond the add and the drop it joins).
// So a round reads each quote of [k0, n) at most three times, plus m cells
// per open free supplier with swaps; it polls the budget by the cells it
// reads and stops where it runs out. A swap's gain is summed from those
// parts, so it may differ in its last bits from the cost difference summed
// customer by customer; only float totals of choices reach the incumbent.
//
// seed(polish) offers the incumbent its starting choices: everything from
// one supplier (each that quotes every customer, while the budget lasts:
// there may be hundreds of thousands), each customer from its
// cheapest supplier, and with `polish` (where the bounds run) greedy plus
// local search from an empty open set: with swaps while m^2 * n is at most
// kSeedSwapCells, by drops and adds alone above it.
//
// Not thread-safe; one per search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "purchase/internal/search_shared.h"

namespace tarnwel::purchase::internal {

class LocalSearch {
 public:
  explicit LocalSearch(const SearchShared& shared);
  LocalSearch(const LocalSearch&) = delete;
  LocalSearch& operator=(const LocalSearch&) = delete;

  std::vector<std::uint8_t>& openSet() { return open_; }

  void assign(std::size_t k0, const std::uint8_t* st, std::uint32_t* choice);
  void improve(std::size_t k0, const std::uint8_t* st, const double* fp, bool swaps);
  void seed(bool polish);

 private:
  // A change of the open set and what it saves (negative: cheaper).
  struct Move {
    double gain;
    std::uint32_t in = UINT32_MAX;
    std::uint32_t out = UINT32_MAX;
  };

  std::uint64_t findNearestTwo(std::size_t k0);
  void bestDrop(std::size_t k0, const std::uint8_t* st, const double* fp, Move& best);
  void bestAdd(std::size_t k0, const std::uint8_t* st, const double* fp, Move& best);
  void bestSwap(std::size_t k0, const std::uint8_t* st, const double* fp, Move& best);
  void groupByNearest(std::size_t k0, const std::uint8_t* st);

  SearchShared s_;
  std::vector<std::uint8_t> open_;          // per live supplier
  std::vector<double> nearest_;             // per customer: cheapest price in the open set
  std::vector<double> second_;              // per customer: the next cheapest
  std::vector<std::uint32_t> nearestBy_;    // per customer: who gives nearest_ (UINT32_MAX: none)
  std::vector<double> dropSaving_;          // per supplier
  std::vector<double> addGain_;             // per supplier: the gain of adding it alone
  std::vector<double> swapExtra_;           // per supplier, zero between leaving suppliers
  std::vector<std::uint32_t> servedStart_;  // per supplier + 1: its slice of servedList_
  std::vector<std::uint32_t> servedList_;   // customers of [k0, n) by nearestBy_, ascending
  std::vector<std::uint32_t> choice_;       // per customer, for seed
};

}  // namespace tarnwel::purchase::internal
