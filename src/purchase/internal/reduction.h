// File: purchase/internal/reduction.h
//
// Suppliers decided once for the whole search, from the root's Lagrangian
// bound and the incumbent: closed when every choice that uses them costs
// more than the incumbent, open when every choice that leaves them out does.
//
// Only a choice whose float total is at most the incumbent's can still
// matter: one below it wins, and one equal to it may win the tie. A side is
// therefore ruled out only when its bound, widened by the rounding margin
// (rounding_margin.h), lies STRICTLY above the incumbent's total
// (rulesOut); a supplier that gives a total equal to the optimum stays
// reachable. The incumbent only gets cheaper, so a decision stays true for
// the rest of the search. It follows that the incumbent never uses a closed
// supplier, and uses every open one.
//
// reduce(root) runs after the root ascent (root: its multipliers, L with
// every supplier free, and reduced freights), for the suppliers still free:
//   1. the reduced-cost test: with the same multipliers, forcing a supplier
//      open adds its reduced freight rho when rho > 0, forcing it closed
//      adds -rho when rho < 0 (lagrangian_bounds.h);
//   2. probing: for the suppliers the first test left free whose reduced
//      freight covers at least kProbeReach of the gap between the root
//      bound and the incumbent (a short ascent rarely closes more), the
//      nearest to being decided first, a short ascent from the root
//      multipliers with the supplier forced to the side the relaxation does
//      not take, the decisions so far applied, given up once it stalls
//      short of the incumbent. Probing stops once it has swept probeCells
//      cost cells, so that large problems spend little of their budget on
//      it.
//
// probeCellsFor(table): the probing budget a search gives: kProbeCells, or
// none on problems of fewer than kLeastProbedCells cells, which the
// branch-and-bound proves in less time than the probes take.
// Calling it again once the incumbent is cheaper decides more. Leaves the
// LagrangianBounds' reduced freights at an arbitrary probe's multipliers.
//
// statuses(): per live supplier, kFree, kOpen or kClosed (search_shared.h);
// all kFree before reduce().
//
// Needs table.dense and freights >= 0 (the full search mode). Not
// thread-safe; one per search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "purchase/internal/candidate_table.h"
#include "purchase/internal/incumbent.h"
#include "purchase/internal/lagrangian_bounds.h"
#include "purchase/internal/rounding_margin.h"
#include "purchase/internal/search_shared.h"

namespace tarnwel::purchase::internal {

// Whether a bound `side` (value and the magnitude that bounds its rounding)
// shows that no choice it covers can win or tie the incumbent.
bool rulesOut(const RoundingMargin& margin, const Incumbent& incumbent, BoundedSum side);

class RootReduction {
 public:
  static constexpr std::uint64_t kProbeCells = std::uint64_t{1} << 26;
  static constexpr std::size_t kLeastProbedCells = 8192;
  static constexpr int kProbeIterations = 30;
  static constexpr double kProbeReach = 0.5;

  RootReduction(const SearchShared& shared, LagrangianBounds& bounds, std::uint64_t probeCells);

  static std::uint64_t probeCellsFor(const CandidateTable& table) {
    return table.suppliers * table.customers < kLeastProbedCells ? 0 : kProbeCells;
  }
  RootReduction(const RootReduction&) = delete;
  RootReduction& operator=(const RootReduction&) = delete;

  void reduce(const RootBound& root);
  const std::vector<std::uint8_t>& statuses() const { return statuses_; }

 private:
  void fixByReducedFreight(BoundedSum rootBound, std::vector<std::uint32_t>& toProbe);
  void probe(const std::vector<double>& rootLam, const std::vector<std::uint32_t>& toProbe);

  SearchShared s_;
  LagrangianBounds& bounds_;
  std::uint64_t probeCells_;            // cost cells probing may sweep in one reduce()
  std::vector<std::uint8_t> statuses_;  // per live supplier: the decision, or kFree
  std::vector<double> rootRho_;         // per live supplier: rho at the root multipliers
  std::vector<double> probeLam_;        // per customer: the multipliers a probe ascends
};

}  // namespace tarnwel::purchase::internal
