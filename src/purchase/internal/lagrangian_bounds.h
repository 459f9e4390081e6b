// File: purchase/internal/lagrangian_bounds.h
//
// Lower bounds on the real cost of every choice of a subproblem, from the
// Lagrangian relaxation of "each customer is served once".
//
// A subproblem is the customers [k0, n) with each supplier free, open or
// closed (search_shared.h), and fp[s] the freight s still costs there (0 for
// a supplier the fixed customers already use). For multipliers lam:
//   L(lam) = sum_j lam_j + sum_s g_s(rho_s),
//   rho_s = fp_s + sum_j min(0, c_sj - lam_j)   (the reduced freight),
// with g_s the identity for open suppliers and min(0, .) for free ones,
// closed ones left out. L(lam) <= the real cost of every choice of the
// subproblem, whatever the signs of the data.
//
// The supplier count. Every choice that could still win uses at least
// `least` suppliers (setLeastSuppliers: what the cover searches proved) and
// at most `most` (more would pay at least the freights of that many
// cheapest suppliers plus every customer's cheapest price, above the
// incumbent, as coverLowerTotal in cover_bound.h sums it; found by bisection
// over sums prepared once, so an incumbent that improves often costs little). Pricing that count
// with a multiplier sigma keeps the bound a bound for every such choice:
//   L(lam, sigma) = L(lam) over rho_s + sigma, minus sigma * least when
//   sigma < 0 (the count's floor) or sigma * most when sigma > 0 (its cap).
// value() takes, for its lam, the sigma that gives most: where the relaxation
// opens fewer than `least` suppliers, minus the reduced freight of the
// cheapest one missing, so that L is that of opening exactly `least`; where
// it opens more than `most`, likewise. rho is left shifted by sigma, so
// every use of it (reduced-cost fixing, the walk's prefix bounds) reads a
// relaxation of the same separable form. With freight dominating, the
// relaxation otherwise opens fractions of many suppliers and stays far
// below what the count alone proves. Only in the full search mode; a
// closed supplier's rho is kept >= 0 so that no shift makes it look worth
// opening.
//
// value(k0, st, fp, lam) computes L(lam), leaves rho in reducedFreight(), and
// gives the magnitude that bounds its rounding. It reads only the quotes
// priced below their customer's lam, along the table's price order, so a
// bound costs what the relaxation uses rather than every supplier-customer
// cell.
//
// ascend(k0, st, fp, lam, iterations, fixed, tieWanted, giveUpWhenStalled,
// patience) improves lam by subgradient steps, each direction deflected by
// the last one where the two point apart (which damps the zigzag between
// customers' prices), each step aimed at a level between the best L so far
// and the incumbent's total: the level starts at the incumbent and moves
// halfway down to the best L after `patience` iterations without progress.
// Aiming at the incumbent itself overshoots where the relaxation's gap is
// wide: on requests with a 25 % gap the ascent stalled 5 % below the linear
// relaxation. It stops early once
// fixed + L prunes (incumbent.h) or the budget is out; with
// giveUpWhenStalled, also once the pace of the last ten iterations, kept up
// for those left, would not reach the incumbent (for the root reduction's
// probes, whose only use is to rule a side out; in branch-and-bound nodes
// the weaker bounds and warm starts cost more than the iterations saved).
// Leaves the best lam in `lam` and its rho in reducedFreight(); returns its
// L.
//
// dualAscent(lam) sets lam by dual ascent from each customer's cheapest
// price (for freights >= 0): a customer's lam is raised one price level at a
// time while the freight of every supplier it would draw on still covers the
// raise.
//
// walkOnlyRoot(root) bounds the whole problem (every supplier free) for a
// search that bounds its ordered walk only: lam from the cheapest prices,
// then 400 ascent iterations.
//
// Construct it while no candidate is hidden (candidate_mask.h). All need
// table.dense (and its price order, table.byPrice). Not thread-safe; one per
// search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "purchase/internal/search_shared.h"

namespace tarnwel::purchase::internal {

// The bound over the whole problem, from which the ordered walk bounds its
// prefixes (ordered_walk.h).
struct RootBound {
  std::vector<double> lam;  // per customer
  double value = 0;         // L(lam)
  double magnitude = 0;
  std::vector<double> rho;  // reduced freight per supplier at lam
};

class LagrangianBounds {
 public:
  explicit LagrangianBounds(const SearchShared& shared);
  LagrangianBounds(const LagrangianBounds&) = delete;
  LagrangianBounds& operator=(const LagrangianBounds&) = delete;

  BoundedSum value(std::size_t k0, const std::uint8_t* st, const double* fp, const double* lam);
  BoundedSum ascend(std::size_t k0, const std::uint8_t* st, const double* fp, double* lam,
                    int iterations, BoundedSum fixed, bool tieWanted,
                    bool giveUpWhenStalled = false, int patience = 5);
  void dualAscent(double* lam);
  void walkOnlyRoot(RootBound& root);

  // rho per supplier at the lam of the last value() or ascend().
  const std::vector<double>& reducedFreight() const { return reducedFreight_; }

  // Raises the number of suppliers every complete choice is proven to use
  // (see the cardinality multiplier above); never lowers it.
  void setLeastSuppliers(std::size_t least);

  // Whether a proven least supplier count is priced (the full search mode
  // once setLeastSuppliers gave one).
  bool pricesCount() const { return cardinality_ && leastSuppliers_ > 0; }

 private:
  bool cannotReachIncumbent(double windowGain, int left, double lower) const;
  double subgradient(std::size_t k0, const std::uint8_t* st, const double* lam);
  double deflect(std::size_t k0, bool first);
  std::size_t mostSuppliers();
  void prepareCountCap();
  double cardinalityShift(std::size_t opened);
  void stepTowardsIncumbent(std::size_t k0, double* lam, double l, double best, double fixedCost,
                            double theta, double norm, bool tieWanted);
  bool raiseOneLevel(std::size_t j, double* lam, double* freightLeft, const double* levels,
                     std::uint32_t* nextLevel) const;

  SearchShared s_;
  std::vector<double> reducedFreight_;   // per supplier: rho at the last lam bounded
  std::vector<double> subgradient_;      // per customer: the last step direction
  std::vector<double> direction_;        // per customer: the last deflected direction
  std::vector<double> bestMultipliers_;  // per customer: the best lam of the running ascent
  std::vector<std::uint8_t> opens_;      // per supplier: the relaxation opens it (subgradient)
  // The supplier count (see above): whether it is priced, the least count
  // proven, the most count (cached per incumbent version), and the free
  // suppliers' reduced freights of the running value().
  bool cardinality_;
  std::size_t leastSuppliers_ = 0;
  std::size_t most_ = 0;
  std::uint64_t mostVersion_ = UINT64_MAX;
  std::vector<double> freeRho_;
  double cheapestItems_ = 0;           // every customer's cheapest price, summed
  double cheapestItemsMagnitude_ = 0;  // the same in absolute values
  std::vector<double> freightPrefix_;  // [p]: the p smallest freights, summed
  // table.byPrice with what a walk reads. Only the hidden customer's prices
  // are read again from the table (`at`).
  struct SortedQuote {
    double price;  // as built
    std::uint32_t supplier;
    std::uint32_t at;  // position in the table's candidate lists
  };
  std::vector<SortedQuote> sorted_;
  // The suppliers of the quotes below lam_j in the last value(), customer j's
  // ending at belowEnd_[j] (from belowEnd_[j - 1], or 0 at k0).
  std::vector<std::uint32_t> belowSupplier_;
  std::vector<std::uint32_t> belowEnd_;
};

}  // namespace tarnwel::purchase::internal
