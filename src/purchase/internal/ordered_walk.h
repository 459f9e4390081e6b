// File: purchase/internal/ordered_walk.h
//
// The depth-first walk that decides ties: customers in order, each over its
// candidates by ascending supplier, the order of the plain enumeration, so
// that among equal totals the first choice reached is the winner. It is cut
// wherever a bound shows that nothing below can win.
//
// Bounds on a prefix (when `bounded`): with the root multipliers lam and
// reduced freights rho (lagrangian_bounds.h), the real cost of a complete
// choice x is
//   L + sum_i t_i(x),  every t_i >= 0:
//   used i:   max(0, rho_i) + sum_{j->i} max(0, c_ij - lam_j)
//                           + sum_{j not->i} max(0, lam_j - c_ij)
//   unused i: max(0, -rho_i).
// On a prefix, a used supplier's terms from the prefix are known; an unused
// one contributes at least min(max(0, -rho), max(0, rho) + its prefix
// terms); each later customer at least its least max(0, c_ij - lam_j).
// The lower bound goes through the rounding margin like every other.
//
// Ties: each depth knows where the incumbent lies relative to the subtree
// below it (IncumbentLies). A subtree holding the incumbent may also hold an
// earlier choice of the same total; one wholly after the incumbent cannot
// win a tie, one wholly before it can.
//
// With a branch-and-bound (full mode), subtrees with more than 64 complete
// choices that do not hold the incumbent are first searched by it
// (supplier_branching.h), and walked only when it could not rule them out.
//
// Groups (full mode, with a CandidateMask over the table the search reads):
// on the incumbent's own path, where more than 64 complete choices lie below
// each candidate, every candidate of customer d before the incumbent's
// supplier leads to choices that lie before the incumbent, so each could
// win on a tie alone. Those the walk's bound leaves are searched by the
// branch-and-bound as one group, the other candidates of d hidden
// (candidate_mask.h); when it rules the group out, the walk goes straight to
// the incumbent's supplier. When it finds an earlier choice as cheap, the
// incumbent moves into the group and the smaller group before it is
// searched again; when it cannot decide, the candidates are walked one by
// one. The candidates after the incumbent's supplier can win only when
// strictly cheaper, which the value the branch-and-bound proved over the
// whole problem (provenLowest) usually rules out already: every bound of the
// walk is raised to that value.
//
// With a root reduction (reduction.h), the candidates of the suppliers it
// closed are skipped: no choice using them can win or tie.
//
// run(bounded) walks until done or out of budget, updating the incumbent.
// REQUIRES with `bounded`: table.dense and the root bound set.
//
// Not thread-safe; one per search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "purchase/internal/candidate_mask.h"
#include "purchase/internal/lagrangian_bounds.h"
#include "purchase/internal/reduction.h"
#include "purchase/internal/search_shared.h"
#include "purchase/internal/supplier_branching.h"

namespace tarnwel::purchase::internal {

class OrderedWalk {
 public:
  // `branching` may be null: the walk then bounds with the root bound only.
  // `reduction` may be null: no supplier is closed in advance.
  // `mask` may be null: no groups, each candidate is searched on its own.
  OrderedWalk(const SearchShared& shared, ChoicePrefix& prefix, const RootBound& root,
              SupplierBranchAndBound* branching, const RootReduction* reduction = nullptr,
              CandidateMask* mask = nullptr);
  OrderedWalk(const OrderedWalk&) = delete;
  OrderedWalk& operator=(const OrderedWalk&) = delete;

  void run(bool bounded);

 private:
  // Where the incumbent lies relative to a subtree, in the lexicographic
  // order of choices: inside it, before all of it, or after all of it.
  enum class IncumbentLies : std::uint8_t { Inside, Before, After };

  void prepareBound();
  double lowerTotalBelow(std::size_t d) const;
  void push(std::size_t d, std::uint32_t s, bool bounded);
  void pop(std::size_t d, bool bounded);
  IncumbentLies placeChild(std::size_t d, std::uint32_t s) const;
  void settleComplete(std::size_t d, IncumbentLies rel);
  bool mayHoldWinner(std::size_t d, IncumbentLies& rel);
  void markInside(std::size_t depth);
  void refuteEarlierGroup(std::size_t d);
  std::uint32_t heldPosition(std::size_t d) const;
  bool gatherEarlierGroup(std::size_t d, std::uint32_t held);

  SearchShared s_;
  ChoicePrefix& prefix_;
  const RootBound& root_;
  SupplierBranchAndBound* branching_;
  const RootReduction* reduction_;
  CandidateMask* mask_;
  double floor_ = 0;  // at or below every complete choice's float total

  std::vector<std::uint32_t> nextCandidate_;  // per depth: position in the customer's candidates
  std::vector<IncumbentLies> lies_;           // per depth
  std::vector<std::uint8_t> keep_;            // per candidate of one customer: in the group

  // Bound state, when bounded.
  std::vector<double>
      prefixSlack_;  // (n + 1) * m: per supplier, sum over j < d of max(0, lam_j - c_ij)
  std::vector<double> suffixLeast_;  // n + 1: sum over j >= d of the least max(0, c_ij - lam_j)
  std::vector<double> overLam_;  // per supplier: its served prefix's sum of max(0, c_ij - lam_j)
  std::vector<double>
      underLamUsed_;                // per supplier: its served prefix's sum of max(0, lam_j - c_ij)
  std::vector<double> savedOver_;   // per depth: overLam_ before the push
  std::vector<double> savedUnder_;  // per depth: underLamUsed_ before the push
  double boundMagnitude_ = 0;
};

}  // namespace tarnwel::purchase::internal
