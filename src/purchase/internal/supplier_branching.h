// File: purchase/internal/supplier_branching.h
//
// Branch-and-bound over open/closed suppliers, for the subtrees of the
// ordered walk that are too large to walk choice by choice.
//
// The subtree at depth d has customers [0, d) fixed as in the walk's prefix
// (search_shared.h); what is left is a facility location problem over
// customers [d, n), where suppliers the prefix already uses are open and
// free of freight, and suppliers quoting none of the remaining customers are
// closed. Each node is bounded by Lagrangian ascent (lagrangian_bounds.h),
// warm-started from the multipliers the last subtree ended with (the whole
// problem's root ascends longest: 2,000 iterations on large problems and
// where a proven supplier count is priced, 400 otherwise); a node with
// every supplier decided is bounded by serving each customer from its
// cheapest open supplier. Every bound goes through the rounding margin, so a
// node is cut only when no choice in it could win on its float total.
// Reduced freights decide suppliers without branching where the bound
// already shows the other side cannot win; otherwise the search branches on
// the free supplier whose reduced freight is nearest zero, its likelier side
// first. Each node offers the incumbent the choice its open set gives
// (polished by local search at the subtree's root).
//
// searchRoot() searches the whole problem from the multipliers in root.lam
// and leaves the root bound in `root` for the walk. It cuts a node only when
// its bound lies strictly above the incumbent (ties too are ruled out; the
// ascent aims past the incumbent, except in the nodes that hold it, where no
// bound can get past it), and keeps the leaves it could not cut: open sets
// that may hold a choice as cheap as the incumbent, often none but the
// incumbent's own. Once it ran to its end, those leaves hold every choice
// whose float total is at most the incumbent's (which only gets cheaper), so
// every later subtree search starts from them (each with the subtree's own
// statuses; a leaf that opens a supplier the subtree closes, or closes one it
// opens, is skipped) instead of from the subtree's root: the walk's many
// subtree searches then cost a leaf each instead of repeating the tie proof.
// Past mostKeptLeaves leaves (exact ties over many open sets), the root
// search cuts ties again and subtree searches start from their roots.
//
// provenLowest() after searchRoot(): a value at or below the float total of
// every complete choice (-infinity when nothing is proven yet). When the
// search ran to its end, the incumbent's total (or the least bound of a leaf
// only rounding left undecided, if lower); when the budget cut it, also the
// least bound over the nodes still open, each known by its parent's bound.
// Pruned nodes need no term: they hold no float total below the incumbent's.
//
// A shared tree (shareTree/helpTree, tree_share.h): helpers beside the
// request's search explore disjoint parts of its root search. The root
// search gives its bottom node (the shallowest) whenever the tree share
// wants it: a helper has joined and the node's bound lies below every node
// waiting there, or a taker is out of work. A helper takes the least bound
// waiting, bounds and branches it, gives its children back and takes the
// least again (kDiveNodes in the source), so the helpers search the shared
// nodes best first and raise the proven bound, while the request's own
// search dives and finds choices (past the share's room, a helper searches
// on depth first from what it holds). Every search prunes with its own incumbent,
// which takes the cheaper choices any of them shares (incumbent.h), and
// every one cuts ties only as the root search does: a helper keeps the
// leaves it could not cut as the root search does and returns them when its
// stack runs empty, and the root search takes them in once the whole tree
// is closed, so the walk's subtree searches find every tie whoever closed
// its part of the tree. When the budget ends, a helper gives back the nodes
// it holds, and the root search's provenLowest() is the least over its own
// open nodes and all those left in the share.
//
// Candidates hidden by a CandidateMask (candidate_mask.h) are no quotes for
// the search: a subtree searched with some of customer d's candidates hidden
// is the union of the subtrees of the candidates left.
//
// searchSubtree(d, tieWanted) takes every choice it meets in the subtree that
// improves the incumbent (with tieWanted, the subtree lies wholly before the
// incumbent, so an equal total improves it too). Returns false only when it
// proved that the subtree holds nothing that could win; true when the
// subtree may still hold a winner the walk must settle (a tie decided by
// rounding, or the budget ran out).
//
// Needs table.dense, freights >= 0 and at most 2048 suppliers (planSearch
// gives the full mode only then). Memory: (m + 2) * (m + n) node slots,
// allocated once, and m bytes per kept leaf. Not thread-safe; one per search
// (a shared tree links searches on different threads through its share).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "purchase/internal/iterated_local_search.h"
#include "purchase/internal/lagrangian_bounds.h"
#include "purchase/internal/local_search.h"
#include "purchase/internal/reduction.h"
#include "purchase/internal/search_shared.h"
#include "purchase/internal/tree_share.h"

namespace tarnwel::purchase::internal {

class SupplierBranchAndBound {
 public:
  static constexpr std::size_t kMostKeptLeaves = 256;

  // `anytime` (may be null) is given a turn between the nodes of the root
  // search. `reduction` (may be null) is run after the root's ascent, and
  // its decisions start every later node. The root search keeps at most
  // `mostKeptLeaves` leaves (see above).
  SupplierBranchAndBound(const SearchShared& shared, LagrangianBounds& bounds, LocalSearch& local,
                         const ChoicePrefix& prefix, RootBound& root, IteratedLocalSearch* anytime,
                         RootReduction* reduction = nullptr,
                         std::size_t mostKeptLeaves = kMostKeptLeaves);
  SupplierBranchAndBound(const SupplierBranchAndBound&) = delete;
  SupplierBranchAndBound& operator=(const SupplierBranchAndBound&) = delete;

  void searchRoot() { search(0, false, true); }
  double provenLowest() const { return provenLowest_; }
  // Whether subtree searches start from the root search's kept leaves.
  bool startsFromKeptLeaves() const { return leavesComplete_; }
  bool searchSubtree(std::size_t depth, bool tieWanted) { return search(depth, tieWanted, false); }

  // The root search shares its open nodes with helpers through `share`
  // (tree_share.h), opening it with the supplier count `leastSuppliers`
  // that this search's bounds price; when its budget runs out it raises
  // `over` to end them. Set before searchRoot().
  void shareTree(TreeShare* share, std::atomic<bool>* over, std::size_t leastSuppliers);
  // A helper's search: takes nodes of the shared tree until it is closed or
  // this search's budget runs out (then it gives back every node it holds),
  // and calls whileWaiting (may be empty) while nothing is there to take.
  // Its bounds must price the count share->leastSuppliers(). False when the
  // tree was closed already, or when an allocation failed (the share is
  // then abandoned, see tree_share.h).
  bool helpTree(TreeShare* share, std::function<void()> whileWaiting);

 private:
  bool search(std::size_t d, bool tieWanted, bool atRoot);
  BoundedSum openPrefix(std::size_t d);
  bool feasible(std::size_t d, const std::uint8_t* st) const;
  BoundedSum leafBound(std::size_t d, const std::uint8_t* st);
  BoundedSum nodeBound(std::size_t d, const std::uint8_t* st, double* lam, bool first, bool atRoot,
                       BoundedSum fixed, bool tieWanted);
  bool offerNodeChoice(std::size_t d, const std::uint8_t* st, bool leaf, bool first,
                       bool tieWanted);
  std::uint32_t fixByReducedFreight(std::uint8_t* st, BoundedSum fixed, BoundedSum bound,
                                    bool tieWanted) const;
  void branch(std::size_t top, std::uint8_t* st, const double* lam, std::size_t d,
              std::uint32_t pick);
  double openLowest(std::size_t top) const;
  bool holdsIncumbent(const std::uint8_t* st);
  bool keepLeaf(const std::uint8_t* st);
  bool loadKeptLeaf(std::size_t& next);
  BoundedSum reduceRoot(std::uint8_t* st, const double* lam);
  bool takeShared(std::size_t& top);
  void giveBottom(std::size_t& top);
  void giveAll(std::size_t top);
  double leaveShared(std::size_t top);
  void returnLeaves();
  void takeSharedLeaves();

  SearchShared s_;
  LagrangianBounds& bounds_;
  LocalSearch& local_;
  const ChoicePrefix& prefix_;
  RootBound& root_;
  IteratedLocalSearch* anytime_;
  RootReduction* reduction_;

  std::vector<double> freightDue_;           // per supplier: freight still to pay in the subtree
  std::vector<std::uint8_t> statuses_;       // node stack: a status per supplier per node
  std::vector<double> lams_;                 // node stack: multipliers per customer per node
  std::vector<double> warmLam_;              // the multipliers the last subtree's root ended with
  std::vector<std::uint32_t> choice_;        // per customer: the node's heuristic choice
  std::vector<double> nodeLowest_;           // node stack: the parent's lower total per node
  std::vector<std::uint8_t> subtreeRoot_;    // the statuses of the subtree's root, per supplier
  std::vector<std::uint8_t> incumbentUses_;  // per supplier: used by the incumbent
  std::uint64_t incumbentVersion_ = 0;       // the incumbent incumbentUses_ describes
  std::vector<double> leafBest_;             // per customer: a leaf's cheapest open price
  std::vector<std::uint8_t> keptLeaves_;     // the root search's kept leaves, m statuses each
  std::size_t mostKeptLeaves_;
  bool keepingLeaves_ = false;   // the root search still keeps its leaves
  bool leavesComplete_ = false;  // keptLeaves_ hold every leaf that may tie
  double undecidedLowest_;       // least lower total of the leaves left to the walk
  double provenLowest_;          // see provenLowest()
  // The shared tree, when the root search splits it with helpers.
  TreeShare* share_ = nullptr;
  bool helper_ = false;                // a helper's search: no root of its own
  TreeShare::Taker taker_;             // this search's standing in share_
  std::atomic<bool>* over_ = nullptr;  // raised to end the helpers (not for a helper)
  std::size_t shareLeastSuppliers_ = 0;
  std::function<void()> whileWaiting_;
  std::uint64_t dive_ = 0;  // nodes a helper searched since it last took one
};

}  // namespace tarnwel::purchase::internal
