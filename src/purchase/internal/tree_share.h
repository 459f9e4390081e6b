// File: purchase/internal/tree_share.h
//
// The open nodes of one request's root branch-and-bound
// (supplier_branching.h), shared between the request's own search and the
// helpers beside it, so that they explore disjoint parts of one tree.
//
// Each taker holds a stack of open nodes of its own. A taker with at least
// two open nodes gives its bottom one (the shallowest: the one whose bound
// holds the proven bound down) with give() when wants(its lower total)
// says so: another taker is out of work (wanted()), or a helper has joined
// and the node's bound is below every node held here while there is room
// (so that the least bounds go to the helpers, which take them first). A
// taker whose stack ran empty asks take() for the open node with the least
// bound. A node is its supplier statuses (m bytes, every decision that
// leads to it), the multipliers its parent ended with (n values, kept as
// floats: they only warm-start the node's own ascent, whose bound holds
// for any multipliers) and its parent's lower total; that is all a taker
// needs to bound and branch it again. Room: about kPoolBytes of nodes, at
// least kLeastPooled; roomFor(k) tells whether k more fit. The tree is closed when every taker's
// stack is empty and no node is left here: take() then says Done to all of them.
//
// The root of the tree is the request's own search's; open(least) lets the
// helpers in (with the supplier count the request's search proved, which
// their bounds must price the same way) and counts the request's search as
// a taker holding the root. A helper joins with join() and becomes a
// taker holding nothing; leave() takes a helper out again, after it gave
// back every node it held (recalled, or out of budget).
//
// What a helper proves about the nodes it closed comes back with
// returnLeaves(): the leaves it could not cut (open sets that may hold a
// choice as cheap as the best, fully decided, m statuses each, which the
// ordered walk starts its subtree searches from), whether it kept them all
// (false once its own allowance overflowed and it cut ties again), and the
// least lower total of the leaves only rounding left undecided. leaves()
// hands the request's search what all helpers returned.
//
// close(over, self) is for the request's search (taker `self`) when its
// budget ran out: it raises `over` (the flag that ends every helper), waits
// until no other taker holds a node, and returns the least lower total over every node left
// here and every undecided leaf returned: with the request's own open
// nodes, the part of the tree still unproven.
//
// abandon() takes out a helper that could not give back what it holds (an
// allocation refused under the request's memory ceiling): the tree then
// never closes, and close() proves nothing (-infinity). give() and take()
// themselves change nothing when they throw.
//
// given() counts the nodes given, for tests.
//
// Thread-safe; one per request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwel::purchase::internal {

class TreeShare {
 public:
  enum class Take { Node, Wait, Done };

  // One taker's standing; each taker keeps its own and passes it in.
  struct Taker {
    bool holds = false;   // its stack is not empty
    bool hungry = false;  // counted in wanted() until it takes a node
  };

  TreeShare(std::size_t suppliers, std::size_t customers);
  TreeShare(const TreeShare&) = delete;
  TreeShare& operator=(const TreeShare&) = delete;

  void open(std::size_t leastSuppliers, Taker& root);
  bool opened() const { return opened_.load(std::memory_order_acquire); }
  bool done() const { return done_.load(std::memory_order_acquire); }
  std::size_t leastSuppliers() const { return leastSuppliers_; }

  // False when the tree is closed already (nothing to join).
  bool join(Taker& taker);
  void leave(Taker& taker);
  void abandon(Taker& taker);

  bool wanted() const { return hungry_.load(std::memory_order_relaxed) > 0; }
  bool wants(double lowest, std::size_t nodes = 1) const;
  bool roomFor(std::size_t nodes) const {
    return pooled_.load(std::memory_order_relaxed) + nodes <= mostPooled_;
  }
  void give(const std::uint8_t* statuses, const double* lam, double lowest);
  // Puts the open node with the least bound in statuses/lam/lowest (Node);
  // else Wait while another taker holds nodes (after waiting up to `wait`
  // for one to be given) or Done once the tree is closed. The caller's
  // stack must be empty.
  Take take(Taker& taker, std::uint8_t* statuses, double* lam, double& lowest,
            std::chrono::microseconds wait);

  void returnLeaves(std::vector<std::uint8_t>& leaves, bool complete, double undecidedLowest);
  // Moves the returned leaves out; `complete` false when some helper cut
  // ties; `undecidedLowest` the least over the returned ones.
  void leaves(std::vector<std::uint8_t>& out, bool& complete, double& undecidedLowest);

  double close(std::atomic<bool>& over, const Taker& self);

  std::uint64_t given() const;

 private:
  static constexpr std::size_t kPoolBytes = std::size_t{32} << 20;
  static constexpr std::size_t kLeastPooled = 1024;

  void publishLeast();
  void stopWaiting(Taker& taker);
  void release(Taker& taker);

  const std::size_t suppliers_;
  const std::size_t customers_;
  const std::size_t mostPooled_;
  std::atomic<bool> opened_{false};
  std::atomic<bool> done_{false};
  std::atomic<unsigned> hungry_{0};
  std::atomic<unsigned> takers_{0};  // helpers joined
  // The least lower total held here, and how many nodes, as of the last
  // change (read without the lock).
  std::atomic<double> least_{std::numeric_limits<double>::infinity()};
  std::atomic<std::size_t> pooled_{0};
  std::size_t leastSuppliers_ = 0;  // written before opened_ rises

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // The open nodes given and not yet taken, in slots: statuses, multipliers
  // and the lower total of slot k at [k * m], [k * n] and [k]; the slots in
  // use ordered by lower total (a heap, least on top), and the free ones.
  std::vector<std::uint8_t> statuses_;
  std::vector<float> lams_;
  std::vector<double> lowest_;
  std::vector<std::pair<double, std::size_t>> heap_;
  std::vector<std::size_t> free_;
  unsigned holding_ = 0;  // takers whose stack is not empty
  bool lost_ = false;     // a helper left with nodes it could not give back
  std::uint64_t given_ = 0;
  std::vector<std::uint8_t> leaves_;
  bool leavesComplete_ = true;
  double undecidedLowest_ = std::numeric_limits<double>::infinity();
};

}  // namespace tarnwel::purchase::internal
