#include "purchase/internal/cover_search.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tarnwel::purchase::internal {
namespace {

// How far a rounded sum of shares may lie above the whole number it stands
// for.
constexpr double kShareTolerance = 1e-9;

// What a ban takes off a supplier's count of unserved customers, so that a
// banned supplier reads below every allowed one (and below zero) without a
// second look-up: the hot loops read one array instead of two.
constexpr std::int32_t kBanned = std::int32_t{1} << 30;

constexpr double kNoRoom = std::numeric_limits<double>::infinity();

// How far below the room the shares may sum for the raise below to be
// tried: on the published gap requests, of the nodes it cut, one in a
// thousand had shares more than 1 below the room.
constexpr double kRaiseReach = 1.0;

// The raise is tried at the first kRaiseTrial nodes, then only while it
// cuts at least one node in kRaiseHitRate it is tried at, and at one node
// in kRaiseRetry otherwise. On the gap requests it cuts most nodes it is
// tried at; on the projective-plane (FPP) ones, where every share is
// already tight, it cut none, and trying it everywhere made their proofs a
// quarter slower.
constexpr std::uint64_t kRaiseTrial = 64;
constexpr std::uint64_t kRaiseHitRate = 32;
constexpr std::uint64_t kRaiseRetry = 1024;

}  // namespace

CoverSearch::CoverSearch(const SearchShared& shared)
    : s_(shared),
      rng_(0xc0fe ^ shared.seed),
      open_(shared.table.suppliers, 0),
      banned_(shared.table.suppliers, 0),
      servedBy_(shared.table.customers, 0),
      left_(shared.table.customers, 0),
      gain_(shared.table.suppliers, 0),
      slack_(shared.table.suppliers, 1.0),
      share_(shared.table.customers, 0.0),
      widest_(shared.table.customers, 0),
      unservedIndex_(shared.table.customers, 0) {
  indexCustomersBySupplier(s_.table, servesStart_, serves_);
  std::uint32_t most = 0;
  for (std::size_t s = 0; s < s_.table.suppliers; ++s)
    most = std::max(most, servesStart_[s + 1] - servesStart_[s]);
  gainCount_.assign(most + 1, 0);
  reciprocal_.assign(most + 1, 0.0);
  for (std::uint32_t g = 1; g <= most; ++g) reciprocal_[g] = 1.0 / g;
}

void CoverSearch::restart(std::size_t limit) {
  const CandidateTable& t = s_.table;
  limit_ = limit;
  started_ = true;
  exhausted_ = false;
  taken_ = 0;
  unserved_ = t.customers;
  std::fill(open_.begin(), open_.end(), 0);
  std::fill(banned_.begin(), banned_.end(), 0);
  std::fill(servedBy_.begin(), servedBy_.end(), 0);
  for (std::size_t j = 0; j < t.customers; ++j) left_[j] = t.candidateCount(j);
  for (std::size_t s = 0; s < t.suppliers; ++s)
    gain_[s] = static_cast<std::int32_t>(servesStart_[s + 1] - servesStart_[s]);
  frames_.clear();
  order_.clear();
}

bool CoverSearch::run(std::size_t& nodes,
                      const std::function<void(const std::vector<std::uint8_t>&)>& found) {
  // A node reads every supplier, and the cut may read every quote.
  const std::uint64_t work = s_.table.customers + s_.table.suppliers + s_.table.supplier.size();
  while (nodes > 0 && started_ && !exhausted_) {
    --nodes;
    const bool met = visit(found);
    if (s_.deadline.expiredAfter(work) || met) break;
  }
  return exhausted_;
}

// The node the path leads to: a cover is handed on, a node that cannot lead
// to one within the limit is left, any other branches on a customer. True
// when it was a cover.
bool CoverSearch::visit(const std::function<void(const std::vector<std::uint8_t>&)>& found) {
  if (unserved_ == 0) {
    found(open_);
    backtrack();
    return true;
  }
  const std::uint32_t j = withinLimit() ? scarcestUnserved() : UINT32_MAX;
  if (j == UINT32_MAX || left_[j] == 0) {
    backtrack();
    return false;
  }
  branchOn(j);
  return false;
}

// Leaves the subtree of the deepest frame's current candidate for the next
// one; a frame out of candidates is dropped (its candidates back in) and its
// parent moves on. An empty stack means every node was visited.
void CoverSearch::backtrack() {
  while (!frames_.empty()) {
    Frame& f = frames_.back();
    const std::uint32_t tried = order_[f.at];
    untake(tried);
    ban(tried);
    if (++f.at < f.end) {
      take(order_[f.at]);
      return;
    }
    for (std::uint32_t k = f.begin; k < f.end; ++k) unban(order_[k]);
    order_.resize(f.begin);
    frames_.pop_back();
  }
  exhausted_ = true;
}

// Whether the unserved customers could still be served within the limit.
// Two counts of the suppliers still needed, each at or below the truth:
// the suppliers serving the most unserved customers, as if none served a
// customer another one does; and the sum over unserved customers of one
// over the most unserved customers any of their candidates serves (a
// supplier serving g of them contributes at most g times 1/g). The first is
// cheap; the second is far stronger where candidates are scarce, deep in the
// search, since a customer left only with suppliers serving few others
// weighs much more than its share.
bool CoverSearch::withinLimit() {
  if (taken_ >= limit_) return false;
  const std::size_t room = limit_ - taken_;
  return fewestByLargestGains(room) && fewestByShares(room);
}

bool CoverSearch::fewestByLargestGains(std::size_t room) {
  std::fill(gainCount_.begin(), gainCount_.end(), 0);
  for (std::size_t s = 0; s < s_.table.suppliers; ++s)
    if (gain_[s] >= 0) ++gainCount_[static_cast<std::uint32_t>(gain_[s])];
  std::size_t left = unserved_;
  for (std::size_t g = gainCount_.size() - 1; g > 0; --g) {
    for (std::uint32_t c = gainCount_[g]; c > 0; --c) {
      if (room == 0) return false;
      --room;
      if (left <= g) return true;
      left -= g;
    }
  }
  return false;
}

bool CoverSearch::fewestByShares(std::size_t room) {
  const CandidateTable& t = s_.table;
  // The shares are rounded a little; a sum that is a whole number must not
  // read as more than itself.
  const double ceiling = static_cast<double>(room) + kShareTolerance;
  listUnserved();
  double needed = 0;
  for (const std::uint32_t j : unservedList_) {
    std::int32_t most = 0;
    for (std::uint32_t q = t.first[j]; q < t.first[j + 1]; ++q)
      most = std::max(most, gain_[t.supplier[q]]);
    if (most == 0) return false;
    widest_[j] = static_cast<std::uint32_t>(most);
    share_[j] = reciprocal_[widest_[j]];
    needed += share_[j];
    // A sum of positive shares only grows: once over, the node is cut.
    if (needed > ceiling) return false;
  }
  if (needed + kRaiseReach < static_cast<double>(room) || !raiseWorthTrying()) return true;
  ++raiseTries_;
  // A banned supplier has no room to give: it never limits a raise, and
  // what is taken off it stays +infinity.
  for (std::size_t s = 0; s < t.suppliers; ++s) slack_[s] = gain_[s] < 0 ? kNoRoom : 1.0;
  // The shares are a dual solution of the covering relaxation: no allowed
  // supplier's unserved customers weigh more than 1 together. Where every
  // supplier of a customer still has room below 1, its weight may rise by
  // the least room, which often lifts the sum past the limit.
  for (const std::uint32_t j : unservedList_) {
    for (std::uint32_t q = t.first[j]; q < t.first[j + 1]; ++q) slack_[t.supplier[q]] -= share_[j];
  }
  for (const std::uint32_t j : unservedList_) {
    double raise = 1.0;
    for (std::uint32_t q = t.first[j]; q < t.first[j + 1]; ++q)
      raise = std::min(raise, slack_[t.supplier[q]]);
    if (!(raise > 0)) continue;
    for (std::uint32_t q = t.first[j]; q < t.first[j + 1]; ++q) slack_[t.supplier[q]] -= raise;
    needed += raise;
    if (needed > ceiling) {
      ++raiseCuts_;
      return false;
    }
  }
  return true;
}

// The unserved customers in index order, gathered without a branch per
// customer, so that the loops of the cut and of the branching rule skip
// none: with a test of servedBy_ in each loop instead, the search met the
// same nodes in 1.05 to 1.25 times the time on the published gap requests.
void CoverSearch::listUnserved() {
  std::uint32_t* list = unservedIndex_.data();
  std::size_t count = 0;
  for (std::size_t j = 0; j < s_.table.customers; ++j) {
    list[count] = static_cast<std::uint32_t>(j);
    count += static_cast<std::size_t>(servedBy_[j] == 0);
  }
  unservedList_ = {list, count};
}

bool CoverSearch::raiseWorthTrying() {
  ++raiseChances_;
  return raiseTries_ < kRaiseTrial || raiseCuts_ * kRaiseHitRate >= raiseTries_ ||
         raiseChances_ % kRaiseRetry == 0;
}

// The unserved customer with the fewest candidates left; among those, the
// first whose widest candidate serves the most unserved customers. On the
// published facility-location gap requests that tie rule took about a
// sixth off the time of meeting every least cover. Among those still tied,
// the first whose candidates serve the most unserved customers in all
// (reachOf): up to a fifth fewer nodes on the Gap A requests, a tenth off
// their time in the median; Gap B and C about as before (0.99 and 0.97).
// REQUIRES: withinLimit() just held (its cut by shares left widest_ and the
// list of unserved customers).
std::uint32_t CoverSearch::scarcestUnserved() const {
  std::uint32_t pick = UINT32_MAX, fewest = UINT32_MAX;
  std::uint32_t widest = 0;
  std::int64_t reach = 0;
  for (const std::uint32_t j : unservedList_) {
    if (left_[j] > fewest) continue;
    const std::uint32_t w = widest_[j];
    if (left_[j] == fewest && w < widest) continue;
    const std::int64_t r = reachOf(j);
    if (left_[j] < fewest || w > widest || r > reach) {
      fewest = left_[j];
      widest = w;
      reach = r;
      pick = j;
    }
  }
  return pick;
}

// The unserved customers the customer's allowed candidates serve, counted
// once per candidate.
std::int64_t CoverSearch::reachOf(std::uint32_t customer) const {
  const CandidateTable& t = s_.table;
  std::int64_t sum = 0;
  for (std::uint32_t q = t.first[customer]; q < t.first[customer + 1]; ++q)
    sum += std::max(gain_[t.supplier[q]], std::int32_t{0});
  return sum;
}

// Pushes a frame over the customer's candidates that are not banned (none is
// open: the customer is unserved) and takes the first.
// REQUIRES: left_[customer] > 0.
void CoverSearch::branchOn(std::uint32_t customer) {
  const CandidateTable& t = s_.table;
  const auto begin = static_cast<std::uint32_t>(order_.size());
  keys_.clear();
  for (std::uint32_t q = t.first[customer]; q < t.first[customer + 1]; ++q) {
    const std::uint32_t s = t.supplier[q];
    if (gain_[s] < 0) continue;
    // Most unserved customers first; the low bits draw the order of ties.
    keys_.push_back((std::uint64_t{static_cast<std::uint32_t>(gain_[s])} << 32) |
                    (rng_() & 0xffffffffu));
    order_.push_back(s);
  }
  for (std::size_t a = 1; a < keys_.size(); ++a) {
    for (std::size_t b = a; b > 0 && keys_[b - 1] < keys_[b]; --b) {
      std::swap(keys_[b - 1], keys_[b]);
      std::swap(order_[begin + b - 1], order_[begin + b]);
    }
  }
  frames_.push_back({begin, static_cast<std::uint32_t>(order_.size()), begin});
  take(order_[begin]);
}

void CoverSearch::take(std::uint32_t s) {
  const CandidateTable& t = s_.table;
  open_[s] = 1;
  ++taken_;
  for (std::uint32_t k = servesStart_[s]; k < servesStart_[s + 1]; ++k) {
    const std::uint32_t j = serves_[k];
    if (servedBy_[j]++ != 0) continue;
    --unserved_;
    for (std::uint32_t q = t.first[j]; q < t.first[j + 1]; ++q) --gain_[t.supplier[q]];
  }
}

void CoverSearch::untake(std::uint32_t s) {
  const CandidateTable& t = s_.table;
  open_[s] = 0;
  --taken_;
  for (std::uint32_t k = servesStart_[s]; k < servesStart_[s + 1]; ++k) {
    const std::uint32_t j = serves_[k];
    if (--servedBy_[j] != 0) continue;
    ++unserved_;
    for (std::uint32_t q = t.first[j]; q < t.first[j + 1]; ++q) ++gain_[t.supplier[q]];
  }
}

void CoverSearch::ban(std::uint32_t s) {
  if (banned_[s]++ != 0) return;
  gain_[s] -= kBanned;
  for (std::uint32_t k = servesStart_[s]; k < servesStart_[s + 1]; ++k) --left_[serves_[k]];
}

void CoverSearch::unban(std::uint32_t s) {
  if (--banned_[s] != 0) return;
  gain_[s] += kBanned;
  for (std::uint32_t k = servesStart_[s]; k < servesStart_[s + 1]; ++k) ++left_[serves_[k]];
}

}  // namespace tarnwel::purchase::internal
