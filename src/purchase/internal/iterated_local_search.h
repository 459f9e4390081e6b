// File: purchase/internal/iterated_local_search.h
//
// Anytime improvement of the incumbent on problems the branch-and-bound
// cannot close quickly: a variable-neighbourhood search over the open set.
//
// From the best open set met so far (the incumbent's, whenever the
// branch-and-bound improved it meanwhile), close k open suppliers drawn at random
// (k = 1 first; one more after each failure, back to 1 after a success, at
// most kMaxShake), then descend with LocalSearch::improve by drops and adds
// only: customers the closing left without a supplier make the first adds
// a greedy repair, and the drops then shed what became redundant (opening
// at random as well found nothing more on gap-type requests, and a swap
// round costs m times as much); then close two suppliers for one
// (pair_exchange.h) while that pays, with drops and adds after each.
// Between shakes, kCoverSteps steps of the search for covers with fewer
// suppliers (fewer_suppliers.h), restarted from the best open set whenever
// that changes (none once the search below has shown there is no smaller
// cover), and kCoverNodes nodes of the complete search for small
// covers (cover_search.h): for covers with one supplier fewer than the best
// open set and, on alternate restarts, for covers of its size (whose prices
// differ). It restarts with a new order after a node count that doubles
// with every restart, and whenever the best open set changes size. Once a
// complete run showed there is no smaller cover, one run meets every cover
// of the best size, after which it rests until that size changes.
// Each cover either search finds gets the same descent. Every customer is then served
// from its cheapest open supplier. An open set as cheap as the best replaces it, so the search
// drifts across plateaus. The choice is offered to the incumbent only when its float total is
// strictly lower, so a choice this search finds never decides a tie: the ordered walk still does.
// Pruning stays sound because only complete choices with their own fixed-order totals ever reach
// the incumbent.
//
// polishIncumbent(bounds, lam) runs that descent once from the incumbent's
// open set, before the branch-and-bound starts, and offers the result; not
// on small problems (fewer than kLeastPolishedCells cells), which are proven
// first. When the root's Lagrangian bound at the multipliers lam (computed
// in real arithmetic: it only steers) lies more than kWideRootGap of the
// incumbent's total below it, the branch-and-bound has a long way to go: a
// first slice of kEarlySlice runs at once, and the turns below start without
// the warm-up.
//
// runIfDue() is polled once per node of the root branch-and-bound. It
// reads the clock on every 64th call only. Nothing runs during the first
// kWarmup of the search (easy problems finish before it) unless the root
// gap was wide; after that the
// search takes turns with the branch-and-bound, running in slices of at
// most kSlice until it has had its share of the time spent since the search
// started. The share starts at kShare and halves (down to kLeastShare)
// after every slice that found no cheaper open set, back to kShare after
// one that did: on requests where the branch-and-bound's dives find better
// choices than this search, the branch-and-bound gets nearly all the time.
//
// Each turn also gives kCoverNodes nodes to a second complete cover search
// that proves, limit by limit from 0 upwards, how many suppliers every cover
// needs: small limits run out in a few nodes, and it stops at its first
// cover or at the best open set's size.
//
// runUntil(until) gives this search all the time up to `until` or the
// budget, slice after slice, for a search that has no branch-and-bound to
// take turns with (a helper beside the request's own search); before each
// slice it takes a cheaper choice another search shared (incumbent.h).
//
// leastCoverSize(): the most suppliers every cover is proven to need, from
// either search: one more than the largest limit a complete run ran out at
// without meeting a cover (the open set may grow or shrink later, the proof
// stays); 0 while nothing is proven.
//
// The draws come from a fixed seed, so a search under the same clock
// readings is repeatable. Needs table.dense and freights >= 0 (full mode).
// Not thread-safe; one per search.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "purchase/internal/cover_search.h"
#include "purchase/internal/fewer_suppliers.h"
#include "purchase/internal/lagrangian_bounds.h"
#include "purchase/internal/local_search.h"
#include "purchase/internal/pair_exchange.h"
#include "purchase/internal/search_shared.h"

namespace tarnwel::purchase::internal {

class IteratedLocalSearch {
 public:
  IteratedLocalSearch(const SearchShared& shared, LocalSearch& local);
  IteratedLocalSearch(const IteratedLocalSearch&) = delete;
  IteratedLocalSearch& operator=(const IteratedLocalSearch&) = delete;

  void runIfDue();
  void runUntil(std::chrono::steady_clock::time_point until);
  void polishIncumbent(LagrangianBounds& bounds, const double* lam);
  std::size_t leastCoverSize() const { return leastCoverSize_; }

 private:
  using Clock = std::chrono::steady_clock;

  bool runSlice(Clock::time_point until);
  void stepCovers(Clock::time_point until,
                  const std::function<void(const std::vector<std::uint8_t>&)>& onCover);
  void stepProof(Clock::time_point until,
                 const std::function<void(const std::vector<std::uint8_t>&)>& onCover);
  void restartCovers(bool tight);
  bool tryOnce();
  bool tryCover(const std::vector<std::uint8_t>& cover);
  bool keepIfCheaper();
  void descend();
  double usedCost();
  void closeOne(std::vector<std::uint8_t>& open);

  SearchShared s_;
  LocalSearch& local_;
  PairExchange pairs_;
  FewerSuppliers fewer_;
  CoverSearch covers_;
  CoverSearch proof_;  // climbs the least cover size (stepProof)
  std::mt19937_64 rng_;
  Clock::time_point start_;
  Clock::duration warmup_;  // no turns before this much of the search has passed
  Clock::duration spent_{};
  double share_;  // of the time since the start this search may have spent
  std::uint32_t polls_ = 0;
  std::size_t shake_ = 1;
  bool haveBest_ = false;
  std::uint64_t seenVersion_ = 0;  // the incumbent's version this search last saw
  double bestCost_ = 0;
  std::size_t coverSize_ = 0;           // suppliers in bestOpen_ when covers_ last restarted
  bool coverTight_ = false;             // covers_ looks for covers smaller than coverSize_
  bool noSmallerCover_ = false;         // a tight cover search ran out: none exists
  bool allCoversMet_ = false;           // and then one run met every cover of coverSize_
  bool coverMet_ = false;               // covers_ met a cover since its last restart
  std::size_t leastCoverSize_ = 0;      // see leastCoverSize()
  bool proofStarted_ = false;           // proof_ has been restarted once
  bool proofMet_ = false;               // proof_ met a cover: it climbs no further
  std::size_t proofLimit_ = 0;          // the limit proof_ last restarted with
  std::size_t coverNodes_ = 0;          // visited since covers_ last restarted
  std::size_t coverRestartNodes_;       // when covers_ restarts with a new order
  std::vector<std::uint8_t> bestOpen_;  // per supplier
  std::vector<std::uint8_t> allFree_;   // per supplier
  std::vector<std::uint32_t> choice_;   // per customer
};

}  // namespace tarnwel::purchase::internal
