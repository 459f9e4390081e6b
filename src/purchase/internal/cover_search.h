// File: purchase/internal/cover_search.h
//
// A depth-first search for small covers (open sets that serve every
// customer), for requests where freight dominates the cost. Where the best
// splits are covers whose suppliers share almost no customer, as when every
// supplier quotes as many products as the best cover leaves to each, both
// the descents (local_search.h, pair_exchange.h) and the weighted swaps of
// fewer_suppliers.h stall one supplier above them: every step towards such
// a cover must first break one. A complete search over covers that always
// branches on the unserved customer with the fewest suppliers left meets
// them in a few nodes.
//
// restart(limit) starts the search again from its root, for covers of at most
// `limit` suppliers. A node is cut when even the suppliers serving the most
// unserved customers, counted as if no two served the same one, could not
// serve the rest within the limit, or when the unserved customers' shares say
// so: each weighs one over the most unserved customers any of its candidates
// serves, and every cover needs at least their sum. The weights are a dual
// solution of the covering relaxation (no supplier's unserved customers weigh
// more than 1 together), so each customer in turn may then weigh more by the
// least room its suppliers leave under 1. Where a few wide suppliers set the
// shares of many customers, that cuts far more: proofs of the least cover
// size took half the time on the published facility-location gap requests. It
// branches on the unserved customer with the fewest candidates left, among
// those the one whose widest candidate serves the most unserved customers,
// and among those the one whose candidates serve the most in all. A
// customer's candidates are tried by how many unserved customers each serves,
// most first, ties in an order drawn at random, so that every restart looks
// somewhere else first. Once tried, a candidate stays out of the subtrees of
// the candidates after it: each cover is met at most once per restart.
//
// run(nodes, found) explores while `nodes` is above zero, taking one off
// for every node, and returns once it has met a cover and handed it to
// found(open) (a byte per supplier), so that a caller with a time slice can
// look at the clock between covers. It returns whether the search has run
// out of nodes since the restart: then it has met every cover of at most
// `limit` suppliers (a search cut by the budget has not run out). It does
// nothing until the first restart, and polls the budget by the quotes each
// node reads.
//
// The draws come from a fixed seed. Works on the candidate lists only.
// Not thread-safe; one per search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <vector>

#include "purchase/internal/search_shared.h"

namespace tarnwel::purchase::internal {

class CoverSearch {
 public:
  explicit CoverSearch(const SearchShared& shared);
  CoverSearch(const CoverSearch&) = delete;
  CoverSearch& operator=(const CoverSearch&) = delete;

  void restart(std::size_t limit);
  bool run(std::size_t& nodes, const std::function<void(const std::vector<std::uint8_t>&)>& found);

 private:
  // A customer branched on: its candidates order_[begin, end), the one at
  // `at` taken in the subtree being searched.
  struct Frame {
    std::uint32_t begin, end, at;
  };

  bool visit(const std::function<void(const std::vector<std::uint8_t>&)>& found);
  void backtrack();
  bool withinLimit();
  bool fewestByLargestGains(std::size_t room);
  bool fewestByShares(std::size_t room);
  void listUnserved();
  bool raiseWorthTrying();
  std::uint32_t scarcestUnserved() const;
  std::int64_t reachOf(std::uint32_t customer) const;
  void branchOn(std::uint32_t customer);
  void take(std::uint32_t s);
  void untake(std::uint32_t s);
  void ban(std::uint32_t s);
  void unban(std::uint32_t s);

  SearchShared s_;
  std::mt19937_64 rng_;
  std::size_t limit_ = 0;
  bool started_ = false;
  bool exhausted_ = false;
  std::size_t taken_ = 0;                   // suppliers in open_
  std::size_t unserved_ = 0;                // customers no open supplier serves
  std::vector<std::uint32_t> servesStart_;  // suppliers + 1: CSR of the customers each quotes
  std::vector<std::uint32_t> serves_;
  std::vector<std::uint8_t> open_;       // per supplier: taken on the current path
  std::vector<std::uint32_t> banned_;    // per supplier: frames that keep it out
  std::vector<std::uint32_t> servedBy_;  // per customer: open suppliers quoting it
  std::vector<std::uint32_t> left_;      // per customer: candidates not banned
  // Per supplier: unserved customers it quotes, less kBanned while banned.
  std::vector<std::int32_t> gain_;
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> order_;      // the candidates of every frame, stacked
  std::vector<std::uint64_t> keys_;       // scratch for ordering a frame's candidates
  std::vector<std::uint32_t> gainCount_;  // scratch: suppliers per gain, for the cut
  std::vector<double> reciprocal_;        // 1 / gain, for the cut
  std::vector<double> slack_;             // scratch per supplier: room left under the shares
  std::vector<double> share_;             // scratch per customer: its share
  // Per unserved customer: the most unserved customers one of its allowed
  // suppliers serves, as the last cut by shares found it.
  std::vector<std::uint32_t> widest_;
  // The unserved customers in index order, as the last cut by shares listed
  // them.
  std::vector<std::uint32_t> unservedIndex_;
  std::span<const std::uint32_t> unservedList_;
  // How often the shares were close enough to be raised, were raised, and
  // cut the node raised (over the search's life, for raiseWorthTrying).
  std::uint64_t raiseChances_ = 0;
  std::uint64_t raiseTries_ = 0;
  std::uint64_t raiseCuts_ = 0;
};

}  // namespace tarnwel::purchase::internal
