#include "purchase/internal/ordered_walk.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace tarnwel::purchase::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Below this many complete choices a subtree is cheaper walked than bounded
// by the branch-and-bound.
constexpr double kBranchingLeaves = 64;

}  // namespace

OrderedWalk::OrderedWalk(const SearchShared& shared, ChoicePrefix& prefix, const RootBound& root,
                         SupplierBranchAndBound* branching, const RootReduction* reduction,
                         CandidateMask* mask)
    : s_(shared),
      prefix_(prefix),
      root_(root),
      branching_(branching),
      reduction_(reduction),
      mask_(mask),
      nextCandidate_(shared.table.customers + 1, 0),
      lies_(shared.table.customers + 1, IncumbentLies::After) {
  std::uint32_t most = 0;
  for (std::size_t j = 0; j < shared.table.customers; ++j)
    most = std::max(most, shared.table.candidateCount(j));
  keep_.assign(most, 0);
}

void OrderedWalk::prepareBound() {
  const CandidateTable& t = s_.table;
  const std::size_t n = t.customers;
  const std::size_t m = t.suppliers;
  prefixSlack_.assign((n + 1) * m, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t s = 0; s < m; ++s) {
      prefixSlack_[(j + 1) * m + s] =
          prefixSlack_[j * m + s] + std::max(0.0, root_.lam[j] - t.cost(s, j));
    }
  }
  suffixLeast_.assign(n + 1, 0.0);
  double overAll = 0;
  for (std::size_t j = n; j-- > 0;) {
    double least = kInf;
    for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k) {
      const double over = std::max(0.0, t.cost(t.supplier[k], j) - root_.lam[j]);
      least = std::min(least, over);
      overAll += over;
    }
    suffixLeast_[j] = suffixLeast_[j + 1] + least;
  }
  double mag = root_.magnitude + overAll + suffixLeast_[0];
  for (std::size_t s = 0; s < m; ++s) mag += std::fabs(root_.rho[s]) + prefixSlack_[n * m + s];
  boundMagnitude_ = mag;
  overLam_.assign(m, 0.0);
  underLamUsed_.assign(m, 0.0);
  savedOver_.assign(n, 0.0);
  savedUnder_.assign(n, 0.0);
}

double OrderedWalk::lowerTotalBelow(std::size_t d) const {
  const std::size_t m = s_.table.suppliers;
  double lb = root_.value + suffixLeast_[d];
  const double* pre = &prefixSlack_[d * m];
  for (std::size_t s = 0; s < m; ++s) {
    const double r = root_.rho[s];
    if (prefix_.served[s] > 0) {
      lb += std::max(0.0, r) + overLam_[s] + (pre[s] - underLamUsed_[s]);
    } else {
      lb += std::min(std::max(0.0, -r), std::max(0.0, r) + pre[s]);
    }
  }
  // max keeps the floor when the bound is NaN.
  return std::max(floor_, s_.plan.margin.lowerTotal(lb, boundMagnitude_));
}

void OrderedWalk::push(std::size_t d, std::uint32_t s, bool bounded) {
  prefix_.supplierOf[d] = s;
  ++prefix_.served[s];
  if (bounded) {
    savedOver_[d] = overLam_[s];
    savedUnder_[d] = underLamUsed_[s];
    const double v = s_.table.cost(s, d);
    overLam_[s] += std::max(0.0, v - root_.lam[d]);
    underLamUsed_[s] += std::max(0.0, root_.lam[d] - v);
  }
}

void OrderedWalk::pop(std::size_t d, bool bounded) {
  const std::uint32_t s = prefix_.supplierOf[d];
  --prefix_.served[s];
  if (bounded) {
    overLam_[s] = savedOver_[d];
    underLamUsed_[s] = savedUnder_[d];
  }
}

// Where the incumbent lies relative to the subtree of customer d served by
// s, from where it lies relative to the parent.
OrderedWalk::IncumbentLies OrderedWalk::placeChild(std::size_t d, std::uint32_t s) const {
  const IncumbentLies parent = lies_[d];
  if (parent != IncumbentLies::Inside) return parent;
  assert(s_.incumbent.has() && "a subtree can hold the incumbent only once there is one");
  const std::uint32_t held = s_.incumbent.supplierOf(d);
  if (held == s) return IncumbentLies::Inside;
  return held < s ? IncumbentLies::Before : IncumbentLies::After;
}

void OrderedWalk::markInside(std::size_t depth) {
  for (std::size_t k = 0; k <= depth; ++k) lies_[k] = IncumbentLies::Inside;
}

// A complete choice wins when cheaper, or as cheap and earlier.
void OrderedWalk::settleComplete(std::size_t d, IncumbentLies rel) {
  const double total = s_.totals.of(prefix_.supplierOf.data());
  if (total < s_.incumbent.total() ||
      (s_.incumbent.has() && total == s_.incumbent.total() && rel == IncumbentLies::After)) {
    s_.incumbent.take(prefix_.supplierOf.data(), total);
    markInside(d);
  }
}

// Whether the subtree below depth d + 1 may still hold a winner, by the
// walk's bound and then, for a large subtree, the branch-and-bound. When the
// latter improves the incumbent, the subtree now holds it.
bool OrderedWalk::mayHoldWinner(std::size_t d, IncumbentLies& rel) {
  if (s_.incumbent.prunes(lowerTotalBelow(d + 1), rel != IncumbentLies::Before)) return false;
  if (branching_ == nullptr || rel == IncumbentLies::Inside ||
      s_.table.leavesBelow[d + 1] <= kBranchingLeaves) {
    return true;
  }
  const std::uint64_t version = s_.incumbent.version();
  if (!branching_->searchSubtree(d + 1, rel == IncumbentLies::After)) return false;
  if (s_.incumbent.version() != version) {
    markInside(d);
    rel = IncumbentLies::Inside;
  }
  return true;
}

// Where the incumbent's supplier of customer d lies in d's candidates.
std::uint32_t OrderedWalk::heldPosition(std::size_t d) const {
  const CandidateTable& t = s_.table;
  const auto b = t.supplier.begin() + t.first[d];
  const auto e = t.supplier.begin() + t.first[d + 1];
  return static_cast<std::uint32_t>(std::lower_bound(b, e, s_.incumbent.supplierOf(d)) - b);
}

// Flags in keep_ the candidates of customer d before position `held` that
// neither the root reduction nor the walk's bound rules out; false when
// there are none.
bool OrderedWalk::gatherEarlierGroup(std::size_t d, std::uint32_t held) {
  const CandidateTable& t = s_.table;
  bool any = false;
  for (std::uint32_t k = 0; k < t.candidateCount(d); ++k) {
    keep_[k] = 0;
    if (k >= held) continue;
    const std::uint32_t s = t.supplier[t.first[d] + k];
    if (reduction_ != nullptr && reduction_->statuses()[s] == kClosed) continue;
    push(d, s, true);
    const bool ruledOut = s_.incumbent.prunes(lowerTotalBelow(d + 1), true);
    pop(d, true);
    keep_[k] = ruledOut ? 0 : 1;
    any = any || !ruledOut;
  }
  return any;
}

// The group before the incumbent's supplier at depth d (see the header):
// on success the walk resumes at the incumbent's supplier; otherwise it
// walks the candidates from the first. A call that improves the incumbent
// moves it into the group, so the group only shrinks.
void OrderedWalk::refuteEarlierGroup(std::size_t d) {
  if (mask_ == nullptr || branching_ == nullptr || lies_[d] != IncumbentLies::Inside ||
      s_.table.leavesBelow[d + 1] <= kBranchingLeaves) {
    return;
  }
  for (;;) {
    const std::uint32_t held = heldPosition(d);
    if (!gatherEarlierGroup(d, held)) {
      nextCandidate_[d] = held;
      return;
    }
    const std::uint64_t version = s_.incumbent.version();
    mask_->hide(d, keep_.data());
    const bool mayHold = branching_->searchSubtree(d, true);
    mask_->restore();
    if (!mayHold) {
      nextCandidate_[d] = held;
      return;
    }
    if (s_.incumbent.version() == version) return;
  }
}

void OrderedWalk::run(bool bounded) {
  const CandidateTable& t = s_.table;
  if (bounded) prepareBound();
  floor_ = branching_ != nullptr ? branching_->provenLowest() : -kInf;
  lies_[0] = s_.incumbent.has() ? IncumbentLies::Inside : IncumbentLies::After;
  nextCandidate_[0] = 0;
  std::size_t d = 0;
  if (bounded) refuteEarlierGroup(0);
  while (!s_.deadline.expired()) {
    if (nextCandidate_[d] == t.candidateCount(d)) {
      if (d == 0) return;
      --d;
      pop(d, bounded);
      continue;
    }
    const std::uint32_t s = t.supplier[t.first[d] + nextCandidate_[d]++];
    if (reduction_ != nullptr && reduction_->statuses()[s] == kClosed) continue;
    push(d, s, bounded);
    IncumbentLies rel = placeChild(d, s);
    // Nothing is below -infinity: after such an incumbent nothing can win.
    if (rel == IncumbentLies::Before && s_.incumbent.total() == -kInf) {
      pop(d, bounded);
      continue;
    }
    if (d + 1 == t.customers) {
      settleComplete(d, rel);
      pop(d, bounded);
      continue;
    }
    if (bounded && !mayHoldWinner(d, rel)) {
      pop(d, bounded);
      continue;
    }
    lies_[d + 1] = rel;
    nextCandidate_[d + 1] = 0;
    ++d;
    if (bounded) refuteEarlierGroup(d);
  }
}

}  // namespace tarnwel::purchase::internal
