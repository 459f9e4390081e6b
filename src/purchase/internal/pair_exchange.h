// File: purchase/internal/pair_exchange.h
//
// A move the add/drop/swap descent (local_search.h) cannot make in one step:
// close two open suppliers and open at most one closed one. Where freight
// dominates the cost, the better splits use one supplier fewer than a good
// one, and the supplier that lets two others go is seldom an improving add
// on its own (it only pays once both are closed).
//
// improve(fp) applies to local.openSet() the best such move while one lowers
// the real cost of serving every customer from its cheapest open supplier
// plus the freight fp of the open ones; true when it applied any. A move
// that leaves a customer without an open supplier is never taken. Costs are
// compared in real arithmetic; only the float totals of the choices built
// from the open set ever reach the incumbent.
//
// A scan over all moves visits k (k - 1) / 2 * (m + 1) * n cells for k open
// suppliers: improve() does nothing when one scan would exceed kMaxScanCells
// (the large requests, where a scan would cost seconds), and polls the
// budget by cells visited otherwise.
//
// Whole problem only (every supplier free); needs table.dense.
// Not thread-safe; one per search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "purchase/internal/local_search.h"
#include "purchase/internal/search_shared.h"

namespace tarnwel::purchase::internal {

class PairExchange {
 public:
  PairExchange(const SearchShared& shared, LocalSearch& local);
  PairExchange(const PairExchange&) = delete;
  PairExchange& operator=(const PairExchange&) = delete;

  bool improve(const double* fp);

 private:
  static constexpr std::uint64_t kMaxScanCells = std::uint64_t{1} << 25;

  // The best move found by a scan: close `out1` and `out2`, open `in`
  // (UINT32_MAX: none), saving -gain.
  struct Move {
    double gain;
    std::uint32_t out1 = UINT32_MAX, out2 = UINT32_MAX, in = UINT32_MAX;
  };

  void findNearestThree();
  double keepWithout(std::uint32_t a, std::uint32_t b);
  void bestAddFor(std::uint32_t a, std::uint32_t b, double closing, const double* fp, Move& best);

  SearchShared s_;
  LocalSearch& local_;
  std::vector<std::uint32_t> openList_;   // the open suppliers of the scan
  std::vector<double> nearest_;           // per customer, 3 slots: the cheapest open prices
  std::vector<std::uint32_t> nearestBy_;  // per customer, 3 slots: who gives them
  std::vector<double> keep_;              // per customer: its cheapest price without the pair
};

}  // namespace tarnwel::purchase::internal
