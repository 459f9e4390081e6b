#include "purchase/basket_solver.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "purchase/internal/candidate_mask.h"
#include "purchase/internal/candidate_table.h"
#include "purchase/internal/cover_bound.h"
#include "purchase/internal/cover_proof.h"
#include "purchase/internal/deadline.h"
#include "purchase/internal/incumbent.h"
#include "purchase/internal/iterated_local_search.h"
#include "purchase/internal/lagrangian_bounds.h"
#include "purchase/internal/local_search.h"
#include "purchase/internal/ordered_walk.h"
#include "purchase/internal/reduction.h"
#include "purchase/internal/search_shared.h"
#include "purchase/internal/shared_best.h"
#include "purchase/internal/supplier_branching.h"
#include "purchase/internal/tree_share.h"

namespace tarnwel::purchase {
namespace {

using internal::SearchMode;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The part of the budget left after the start-up that listing covers may
// take (cover_proof.h). It runs only where freight dominates, where the
// branch-and-bound rarely closes the gap at all; the rest keeps the search
// that improves the answer and bounds it.
constexpr double kCoverProofShare = 0.8;

internal::Deadline::Clock::time_point coverProofEnd(const internal::Deadline& deadline) {
  const auto now = deadline.now();
  const auto left = deadline.end() - now;
  return now +
         std::chrono::duration_cast<internal::Deadline::Clock::duration>(left * kCoverProofShare);
}

// Where helpers search beside the request's own search: the tree they split
// and the flag that ends them.
struct SplitTree {
  internal::TreeShare* tree = nullptr;
  std::atomic<bool>* over = nullptr;
};

// Bounds the root with dual ascent and the branch-and-bound, then walks with
// both. The walk needs the root bound, which exists unless the budget ran
// out before the root was bounded. Returns what the branch-and-bound proved
// (provenLowest). With `split.tree`, the root branch-and-bound shares its
// open nodes with the helpers.
double searchFull(const internal::SearchShared& shared, internal::LocalSearch& local,
                  internal::ChoicePrefix& prefix, internal::CandidateMask& mask, SplitTree split) {
  internal::LagrangianBounds bounds(shared);
  internal::RootBound root;
  root.lam.assign(shared.table.customers, 0.0);
  bounds.dualAscent(root.lam.data());
  internal::IteratedLocalSearch anytime(shared, local);
  anytime.polishIncumbent(bounds, root.lam.data());
  std::size_t coverSize = 0;
  if (internal::proveByCovers(shared, local, coverProofEnd(shared.deadline), coverSize))
    return shared.incumbent.total();
  const std::size_t leastSuppliers = std::max(coverSize, anytime.leastCoverSize());
  bounds.setLeastSuppliers(leastSuppliers);
  internal::RootReduction reduction(shared, bounds,
                                    internal::RootReduction::probeCellsFor(shared.table));
  internal::SupplierBranchAndBound branching(shared, bounds, local, prefix, root, &anytime,
                                             &reduction);
  if (split.tree != nullptr) branching.shareTree(split.tree, split.over, leastSuppliers);
  branching.searchRoot();
  if (!shared.deadline.hit()) reduction.reduce(root);
  if (!shared.deadline.hit())
    internal::OrderedWalk(shared, prefix, root, &branching, &reduction, &mask).run(true);
  // Where freight dominates, the relaxation stays far below the optimum and
  // the number of suppliers every split must pay for bounds it better. The
  // walk has restored every candidate it hid by now.
  const double cover = internal::coverLowerTotal(shared.table, shared.plan.margin,
                                                 std::max(coverSize, anytime.leastCoverSize()));
  const double proven = branching.provenLowest();
  return cover > proven ? cover : proven;
}

// Returns the root's Lagrangian bound as a float total (-infinity when it is
// not a number).
double searchWalkBoundsOnly(const internal::SearchShared& shared, internal::ChoicePrefix& prefix) {
  internal::LagrangianBounds bounds(shared);
  internal::RootBound root;
  bounds.walkOnlyRoot(root);
  internal::OrderedWalk(shared, prefix, root, nullptr).run(true);
  const double lowest = shared.plan.margin.lowerTotal(root.value, root.magnitude);
  return std::isnan(lowest) ? -kInf : lowest;
}

// Searches and returns a value at or below the float total of every choice
// (see BasketOutcome::lowerBound); startTotal gets the incumbent's total once
// the start-up choices are in.
// The table is not const: the walk hides candidates for the span of a
// sub-search (candidate_mask.h); it is as built again once search returns.
// `seed` varies the randomised parts (search_shared.h).
double search(internal::CandidateTable& table, const internal::SearchPlan& plan,
              internal::Deadline& deadline, internal::Incumbent& incumbent, double& startTotal,
              SplitTree split = {}) {
  internal::FixedOrderTotal totals(table);
  const internal::SearchShared shared{table, plan, deadline, incumbent, totals, 0};
  internal::ChoicePrefix prefix(table.customers, table.suppliers);
  internal::LocalSearch local(shared);
  local.seed(plan.mode != SearchMode::Enumerate);
  internal::offerSingleSupplierRepairs(shared);
  startTotal = incumbent.total();
  switch (plan.mode) {
    case SearchMode::Full: {
      internal::CandidateMask mask(table);
      return searchFull(shared, local, prefix, mask, split);
    }
    case SearchMode::WalkBoundsOnly:
      return searchWalkBoundsOnly(shared, prefix);
    case SearchMode::Enumerate:
      internal::OrderedWalk(shared, prefix, internal::RootBound{}, nullptr).run(false);
      return -kInf;
  }
  return -kInf;
}

// The winner leaves the search only if it is a complete choice of quoted
// pairs carrying its own total: a tie rule that let the walk end on a stale
// or half-built choice would otherwise surface as a wrong answer, or as an
// index past an array. Linear in the customers, once per search.
void checkWinner(const internal::CandidateTable& table, const internal::Incumbent& incumbent) {
  const std::vector<std::uint32_t>& choice = incumbent.choice();
  for (std::size_t j = 0; j < table.customers; ++j) {
    if (choice[j] >= table.suppliers || !table.isCandidate(choice[j], j)) {
      throw std::logic_error("basket search: the winner's supplier of customer " +
                             std::to_string(j) + " does not quote it");
    }
  }
  internal::FixedOrderTotal totals(table);
  const double total = totals.of(choice.data());
  if (std::bit_cast<std::uint64_t>(total) != std::bit_cast<std::uint64_t>(incumbent.total())) {
    throw std::logic_error("basket search: the winner's total is not the total of its choice");
  }
}

// What the searches of one request share while helpers search beside the
// request's own search: the best choice, the open nodes of the request's
// root branch-and-bound, and the flag that ends the helpers (the request's
// own search returned, or its budget ran out).
struct SideBySide {
  SideBySide(const internal::CandidateTable& table, const std::function<void(double)>* listener)
      : best(table.customers, listener), tree(table.suppliers, table.customers) {}
  internal::SharedBest best;
  internal::TreeShare tree;
  std::atomic<bool> over{false};
};

// How long a helper improves the answer before it looks again for a node
// of the tree to take: short beside the node rate of large problems, long
// beside a lock and a clock reading.
constexpr std::chrono::milliseconds kHelperTurn{2};

// The last helper (started last, so only when all are lent) runs the
// anytime search for the whole budget instead of taking nodes: the request's
// own search gives so many of its nodes away that it finds fewer choices.
// Without it, answers on Körkel-Ghosh requests came out dearer than with one
// worker: with four workers on 500 b, 750 a and 500 a, with two on 250 a;
// with two workers the split alone was dearer than an anytime helper on all
// four tried (250 a and b, 500 b, 750 a). The other helpers still raise the
// bound about as much; a lone helper is the anytime one.

// Distinct seeds for the helpers' draws; the request's own search keeps 0.
std::uint64_t helperSeed(unsigned index) {
  return 0x9e3779b97f4a7c15ull * (std::uint64_t{index} + 1);
}

// A helper, on its own copy of the table with its own draws, sharing the
// best choice. Unless it is the anytime helper (above), it takes open nodes of the request's root
// branch-and-bound and searches them depth first, pruning with the best choice any search found,
// until the tree is closed. Before the request's search opens the tree (after its root bounds, a
// good part of a second on large problems), and whenever no node is there to take, it improves the
// answer with the anytime search. It stops with the request's own search, at the same end, or when
// its worker is recalled, giving back every node it holds.
void helperSearch(const internal::CandidateTable& pristine, const internal::SearchPlan& plan,
                  const BasketBudget& budget, internal::Deadline::Clock::time_point end,
                  SideBySide& side, unsigned index, const std::atomic<bool>& recalled) {
  if (side.over.load(std::memory_order_acquire)) return;
  internal::CandidateTable table = pristine;
  internal::Deadline deadline(budget, end, {&side.over, &recalled});
  internal::Incumbent incumbent(table.customers);
  incumbent.shareWith(&side.best, true);
  internal::FixedOrderTotal totals(table);
  const internal::SearchShared shared{table, plan, deadline, incumbent, totals, helperSeed(index)};
  internal::LocalSearch local(shared);
  local.seed(true);
  incumbent.pullShared();
  internal::IteratedLocalSearch anytime(shared, local);
  const auto turn = [&] { anytime.runUntil(deadline.now() + kHelperTurn); };
  if (index + 1 == budget.mostHelpers) {
    anytime.runUntil(end);
    return;
  }
  while (!side.tree.opened() && !deadline.expired()) turn();
  if (deadline.hit()) return;
  internal::LagrangianBounds bounds(shared);
  bounds.setLeastSuppliers(side.tree.leastSuppliers());
  internal::ChoicePrefix prefix(table.customers, table.suppliers);
  internal::RootBound root;
  root.lam.assign(table.customers, 0.0);
  internal::SupplierBranchAndBound branching(shared, bounds, local, prefix, root, nullptr);
  branching.helpTree(&side.tree, turn);
}

// Raises `over` however the request's own search leaves, so that no helper
// outlives it by more than a budget check.
struct EndsHelpers {
  std::atomic<bool>& over;
  ~EndsHelpers() { over.store(true, std::memory_order_release); }
};

// The request's own search with up to budget.mostHelpers helpers beside it.
// Returns its lower bound (as search() does, with what the helpers left
// open). The incumbent ends as the best over all of them.
double searchSideBySide(internal::CandidateTable& table, const internal::SearchPlan& plan,
                        internal::Deadline& deadline, internal::Incumbent& incumbent,
                        const BasketBudget& budget, double& startTotal) {
  SideBySide side(table, &budget.improved);
  const internal::CandidateTable pristine = table;
  deadline.haltWhen({&side.over, nullptr});
  // The request's own search takes the helpers' finds only once its tree is
  // closed (supplier_branching.h), before the walk: taking them while it
  // searches restarted its anytime search from each and left it dearer on
  // Körkel-Ghosh requests of class a. Which of equal totals wins is decided
  // by the tie rule (the ordered walk's and the shared best's), not by who
  // found what first.
  incumbent.shareWith(&side.best, false);
  const auto end = deadline.end();
  double lowest = -kInf;
  budget.helpers(
      budget.mostHelpers,
      [&](unsigned index, const std::atomic<bool>& recalled) {
        helperSearch(pristine, plan, budget, end, side, index, recalled);
      },
      [&] {
        const EndsHelpers ends{side.over};
        lowest = search(table, plan, deadline, incumbent, startTotal, {&side.tree, &side.over});
      });
  std::vector<std::uint32_t> best;
  const double total = side.best.copyAll(best);
  if (total < kInf) incumbent.offer(best.data(), total);
  return lowest;
}

}  // namespace

BasketOutcome solveBasket(const BasketProblem& problem, const BasketBudget& budget) {
  internal::Deadline deadline(budget);
  BasketOutcome out;
  const std::size_t n = problem.customers;
  if (n == 0) {
    out.found = true;
    out.total = 0.0 + 0.0;
    return out;
  }
  internal::CandidateTable table;
  internal::SearchPlan plan;
  const bool built = internal::buildCandidateTable(problem, table);
  if (built) {
    internal::dropDominatedQuotes(table);
    plan = internal::planSearch(table);
  }
  // Helpers pay off only where the full search runs; the walk alone is the
  // tie rule itself, and enumeration has nothing to share.
  const bool sideBySide =
      built && plan.mode == SearchMode::Full && budget.helpers && budget.mostHelpers > 0;
  internal::Incumbent incumbent(n, sideBySide ? nullptr : &budget.improved);
  double lowest = -kInf;
  bool finished = false;
  if (sideBySide) {
    lowest = searchSideBySide(table, plan, deadline, incumbent, budget, out.startTotal);
    finished = !deadline.hit();
  } else if (built) {
    lowest = search(table, plan, deadline, incumbent, out.startTotal);
    finished = !deadline.hit();
  } else {
    finished = !deadline.hit();
  }
  out.budgetReached = !finished;
  if (incumbent.has()) {
    checkWinner(table, incumbent);
    out.found = true;
    out.total = incumbent.total();
    out.lowerBound = out.budgetReached ? std::min(lowest, out.total) : out.total;
    out.choice.resize(n);
    for (std::size_t j = 0; j < n; ++j)
      out.choice[j] = table.problemSupplier[incumbent.supplierOf(j)];
  }
  return out;
}

double basketTotal(const BasketProblem& problem, const std::vector<std::uint32_t>& choice) {
  std::vector<std::uint8_t> used(problem.suppliers, 0);
  auto costOf = [&](std::uint32_t s, std::uint32_t j) {
    for (std::uint32_t k = problem.quoteStart[s]; k < problem.quoteStart[s + 1]; ++k) {
      if (problem.quoteCustomer[k] == j) return problem.quoteCost[k];
    }
    return std::nan("");
  };
  double items = 0.0;
  for (std::uint32_t j : problem.itemsOrder) items += costOf(choice[j], j);
  for (std::uint32_t s : choice) used[s] = 1;
  double freight = 0.0;
  for (std::uint32_t s : problem.freightOrder) {
    if (used[s]) freight += problem.freight[s];
  }
  return items + freight;
}

}  // namespace tarnwel::purchase
