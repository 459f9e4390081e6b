#include "purchase/internal/supplier_branching.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace tarnwel::purchase::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Ascent iterations at a subtree's first node (the whole problem's, or a
// walk subtree's) and at every later node, which starts from its parent's
// multipliers.
constexpr int kRootIterations = 400;
constexpr int kSubtreeIterations = 120;
constexpr int kNodeIterations = 40;

// Iterations without a better bound before the step halves.
constexpr int kPatience = 5;

// Nodes a helper bounds from a node it took before it gives its open nodes
// back and takes the least bound again. One, a best-first search over the
// shared nodes, raised the bound most: on Körkel-Ghosh 250 b and 500 b
// requests at 10 s with four workers the gap was 0.28 % and 0.57 % against
// 0.35 % and 0.60 % with 4 and 0.45 % and 0.67 % with 16 (the request's
// own search dives depth first and finds the choices meanwhile).
constexpr std::uint64_t kDiveNodes = 1;

// On problems of at least kLongRootCells supplier-customer cells the whole
// problem's root ascends longer and keeps its step longer. There each node
// costs milliseconds, the budget usually ends with the search still near
// the root, and the root's bound is the one reported: on a request of 300
// suppliers and 3,000 products the quicker halving left it stalled half a
// percent below the linear relaxation. On smaller problems the root's
// multipliers steer the walk and the dives, and the longer ascent made some
// of them twice as slow and others twice as fast.
// The whole problem's root ascends as long where a proven supplier count
// is priced (LagrangianBounds::pricesCount): there the count moves the
// multipliers far from where dual ascent left them, and on the published
// gap requests the shorter ascent stalled up to 0.9 % below the relaxation with
// the count, under the count's own bound; the longer one ends 0.1 % below
// the optimum. Those requests are the ones whose covers take longer to
// price than the budget, so the root's bound is the one reported.
constexpr std::size_t kLongRootCells = std::size_t{1} << 19;
constexpr int kLongRootIterations = 2000;
constexpr int kLongRootPatience = 20;

}  // namespace

SupplierBranchAndBound::SupplierBranchAndBound(const SearchShared& shared, LagrangianBounds& bounds,
                                               LocalSearch& local, const ChoicePrefix& prefix,
                                               RootBound& root, IteratedLocalSearch* anytime,
                                               RootReduction* reduction, std::size_t mostKeptLeaves)
    : s_(shared),
      bounds_(bounds),
      local_(local),
      prefix_(prefix),
      root_(root),
      anytime_(anytime),
      reduction_(reduction),
      freightDue_(shared.table.suppliers, 0.0),
      statuses_((shared.table.suppliers + 2) * shared.table.suppliers, kFree),
      lams_((shared.table.suppliers + 2) * shared.table.customers, 0.0),
      choice_(shared.table.customers, 0),
      nodeLowest_(shared.table.suppliers + 2, -kInf),
      subtreeRoot_(shared.table.suppliers, kFree),
      incumbentUses_(shared.table.suppliers, 0),
      leafBest_(shared.table.customers, kInf),
      mostKeptLeaves_(mostKeptLeaves),
      undecidedLowest_(kInf),
      provenLowest_(-kInf) {}

bool SupplierBranchAndBound::search(std::size_t d, bool tieWanted, bool atRoot) {
  const std::size_t m = s_.table.suppliers;
  const std::size_t n = s_.table.customers;
  const BoundedSum fixed = openPrefix(d);
  // Successive subtrees of the walk differ in a few fixed customers only, so
  // the multipliers the last one ended with are the best start.
  const std::vector<double>& start = atRoot ? root_.lam : warmLam_;
  std::copy(start.begin() + static_cast<std::ptrdiff_t>(d), start.end(),
            lams_.begin() + static_cast<std::ptrdiff_t>(d));

  // The root search may share its open nodes with helpers (tree_share.h);
  // a helper's search holds no root of its own and takes every node given.
  const bool sharing = atRoot && share_ != nullptr;
  bool found = false, undecided = false, first = !helper_;
  // The root search cuts only what cannot tie while the leaves it keeps
  // fit; later searches start from those leaves (see the header).
  if (atRoot) {
    keptLeaves_.clear();
    keepingLeaves_ = true;
    leavesComplete_ = false;
  }
  bool strict = tieWanted || (atRoot && keepingLeaves_);
  const bool fromLeaves = !atRoot && leavesComplete_;
  if (fromLeaves)
    std::copy(statuses_.begin(), statuses_.begin() + static_cast<std::ptrdiff_t>(m),
              subtreeRoot_.begin());
  std::size_t nextLeaf = 0;
  std::size_t top = fromLeaves || helper_ ? 0 : 1;
  nodeLowest_[0] = -kInf;
  if (atRoot && !helper_) {
    // The multipliers the search starts from already bound the whole
    // problem, so a budget that ends within the root's own ascent (large
    // problems) still leaves a proven bound.
    const BoundedSum atStart = bounds_.value(0, &statuses_[0], freightDue_.data(), lams_.data());
    const double lowest =
        s_.plan.margin.lowerTotal(fixed.value + atStart.value, fixed.magnitude + atStart.magnitude);
    if (!std::isnan(lowest)) nodeLowest_[0] = lowest;
  }
  if (atRoot) undecidedLowest_ = kInf;
  if (sharing && !helper_) share_->open(shareLeastSuppliers_, taker_);
  for (;;) {
    if (top == 0) {
      if (fromLeaves) {
        if (!loadKeptLeaf(nextLeaf)) break;
        top = 1;
      } else if (!sharing || !takeShared(top)) {
        break;
      }
    }
    if (s_.deadline.expired()) {
      if (atRoot) provenLowest_ = sharing ? leaveShared(top) : openLowest(top);
      return true;
    }
    if (sharing) {
      // A cheaper choice found beside this search prunes here at once (for
      // the request's own search, only once its tree is closed).
      s_.incumbent.pullShared();
      if (helper_ && dive_++ >= kDiveNodes && share_->roomFor(top)) {
        // A helper's dive ends here: its nodes go back, and the least
        // bound anywhere is taken next.
        giveAll(top);
        top = 0;
        continue;
      }
      while (top >= 2 && share_->wants(nodeLowest_[0])) giveBottom(top);
    }
    if (atRoot && anytime_ != nullptr) anytime_->runIfDue();
    --top;
    std::uint8_t* st = &statuses_[top * m];
    double* lam = &lams_[top * n];
    if (!feasible(d, st)) continue;
    const bool leaf = std::none_of(st, st + m, [](std::uint8_t v) { return v == kFree; });
    // A node that must rule ties out aims its ascent past the incumbent,
    // unless the incumbent is one of its choices: no bound gets past it
    // there, and the nearer aim gives the multipliers that decide more
    // suppliers (and, at the root, those the walk bounds with).
    const bool aimPast = strict && !(atRoot && holdsIncumbent(st));
    BoundedSum bound =
        leaf ? leafBound(d, st) : nodeBound(d, st, lam, first, atRoot, fixed, aimPast);
    if (atRoot && first && !leaf && reduction_ != nullptr) bound = reduceRoot(st, lam);
    const double lowest =
        s_.plan.margin.lowerTotal(fixed.value + bound.value, fixed.magnitude + bound.magnitude);
    if (s_.incumbent.prunes(lowest, strict)) {
      first = false;
      continue;
    }
    if (offerNodeChoice(d, st, leaf, first, tieWanted)) {
      found = true;
      tieWanted = false;
      strict = atRoot && keepingLeaves_;
    }
    first = false;
    if (s_.incumbent.prunes(lowest, strict)) continue;
    if (leaf) {
      // Only a tie, or rounding, separates this node's best real cost
      // from the incumbent: the walk settles it choice by choice.
      undecided = true;
      if (atRoot) {
        // A leaf that may only tie holds nothing below the incumbent.
        if (!s_.incumbent.prunes(lowest, false))
          undecidedLowest_ = std::min(undecidedLowest_, lowest);
        strict = keepLeaf(st);
      }
      continue;
    }
    // Children hold fewer choices than their parent, so its bound holds
    // for them until they are bounded themselves.
    nodeLowest_[top] = std::max(nodeLowest_[top], lowest);
    const std::uint32_t pick = fixByReducedFreight(st, fixed, bound, strict);
    if (pick == UINT32_MAX) {
      ++top;  // all decided now: evaluate it as a leaf
      continue;
    }
    branch(top, st, lam, d, pick);
    top += 2;
  }
  if (atRoot) {
    if (sharing && !helper_) takeSharedLeaves();
    provenLowest_ = openLowest(0);
    leavesComplete_ = keepingLeaves_;
  }
  return found || undecided;
}

void SupplierBranchAndBound::shareTree(TreeShare* share, std::atomic<bool>* over,
                                       std::size_t leastSuppliers) {
  share_ = share;
  over_ = over;
  shareLeastSuppliers_ = leastSuppliers;
  helper_ = false;
}

bool SupplierBranchAndBound::helpTree(TreeShare* share, std::function<void()> whileWaiting) {
  share_ = share;
  helper_ = true;
  whileWaiting_ = std::move(whileWaiting);
  if (!share_->join(taker_)) return false;
  try {
    search(0, false, true);
  } catch (...) {
    // Whatever it held is lost to the request's search, which must then
    // not call its tree closed; the helper itself just ends.
    share_->abandon(taker_);
    return false;
  }
  share_->leave(taker_);
  return true;
}

// With an empty stack: the next node given, into slot 0 (top becomes 1).
// False once the tree is closed; true with top still 0 when the budget ran
// out meanwhile. A helper first hands back what it proved so far, and
// improves the answer while nothing is there to take.
bool SupplierBranchAndBound::takeShared(std::size_t& top) {
  if (helper_) returnLeaves();
  const std::chrono::microseconds wait{whileWaiting_ ? 0 : 1000};
  for (;;) {
    switch (share_->take(taker_, &statuses_[0], &lams_[0], nodeLowest_[0], wait)) {
      case TreeShare::Take::Node:
        top = 1;
        dive_ = 0;
        return true;
      case TreeShare::Take::Done:
        return false;
      case TreeShare::Take::Wait:
        break;
    }
    if (whileWaiting_) whileWaiting_();
    if (s_.deadline.expired()) return true;
  }
}

// Gives the bottom node of the stack (the shallowest, with the weakest
// bound) to the takers that wait for one, and moves the others down.
void SupplierBranchAndBound::giveBottom(std::size_t& top) {
  const std::size_t m = s_.table.suppliers;
  const std::size_t n = s_.table.customers;
  share_->give(&statuses_[0], &lams_[0], nodeLowest_[0]);
  std::copy(statuses_.begin() + static_cast<std::ptrdiff_t>(m),
            statuses_.begin() + static_cast<std::ptrdiff_t>(top * m), statuses_.begin());
  std::copy(lams_.begin() + static_cast<std::ptrdiff_t>(n),
            lams_.begin() + static_cast<std::ptrdiff_t>(top * n), lams_.begin());
  std::copy(nodeLowest_.begin() + 1, nodeLowest_.begin() + static_cast<std::ptrdiff_t>(top),
            nodeLowest_.begin());
  --top;
}

// Out of budget with nodes [0, top) open. A helper gives them all back, so
// that the request's search still has the whole tree (it may go on after a
// recall); the request's search ends the helpers and adds what they left
// open to its own. Returns the least lower total still unproven.
double SupplierBranchAndBound::leaveShared(std::size_t top) {
  if (!helper_) return std::min(openLowest(top), share_->close(*over_, taker_));
  const double lowest = openLowest(top);
  giveAll(top);
  returnLeaves();
  return lowest;
}

void SupplierBranchAndBound::giveAll(std::size_t top) {
  const std::size_t m = s_.table.suppliers;
  const std::size_t n = s_.table.customers;
  for (std::size_t k = 0; k < top; ++k)
    share_->give(&statuses_[k * m], &lams_[k * n], nodeLowest_[k]);
}

void SupplierBranchAndBound::returnLeaves() {
  share_->returnLeaves(keptLeaves_, keepingLeaves_, undecidedLowest_);
  undecidedLowest_ = kInf;
}

// Once the shared tree is closed: the helpers' kept and undecided leaves
// join the request search's own, and the best choice any of them found
// becomes its incumbent, which from now on takes every cheaper one (their
// leaves hold what may tie with that one).
void SupplierBranchAndBound::takeSharedLeaves() {
  std::vector<std::uint8_t> leaves;
  bool complete = true;
  double undecidedLowest = kInf;
  share_->leaves(leaves, complete, undecidedLowest);
  s_.incumbent.startPulling();
  s_.incumbent.pullShared();
  undecidedLowest_ = std::min(undecidedLowest_, undecidedLowest);
  if (!keepingLeaves_) return;
  if (!complete || keptLeaves_.size() + leaves.size() > mostKeptLeaves_ * s_.table.suppliers) {
    keepingLeaves_ = false;
    keptLeaves_.clear();
    return;
  }
  keptLeaves_.insert(keptLeaves_.end(), leaves.begin(), leaves.end());
}

// Whether the incumbent is a choice of the root search's node `st`: it uses
// every supplier the node opens and none it closes.
bool SupplierBranchAndBound::holdsIncumbent(const std::uint8_t* st) {
  if (!s_.incumbent.has()) return false;
  const std::size_t m = s_.table.suppliers;
  if (incumbentVersion_ != s_.incumbent.version()) {
    incumbentVersion_ = s_.incumbent.version();
    std::fill(incumbentUses_.begin(), incumbentUses_.end(), 0);
    for (std::uint32_t s : s_.incumbent.choice()) incumbentUses_[s] = 1;
  }
  for (std::size_t s = 0; s < m; ++s) {
    if (st[s] != kFree && (st[s] == kOpen) != (incumbentUses_[s] != 0)) return false;
  }
  return true;
}

// Keeps a leaf of the root search that may hold a choice as cheap as the
// incumbent; true while the leaves still fit. Past mostKeptLeaves_ the root
// search cuts ties again (exact ties over many open sets would otherwise
// take it down to every one of them), and later searches start from their
// own roots.
bool SupplierBranchAndBound::keepLeaf(const std::uint8_t* st) {
  const std::size_t m = s_.table.suppliers;
  if (!keepingLeaves_) return false;
  if (keptLeaves_.size() >= mostKeptLeaves_ * m) {
    keepingLeaves_ = false;
    keptLeaves_.clear();
    return false;
  }
  keptLeaves_.insert(keptLeaves_.end(), st, st + m);
  return true;
}

// Puts in node slot 0 the next kept leaf, from `next` on, that shares a
// choice with the subtree whose root statuses are subtreeRoot_: a supplier
// one side opens and the other closes leaves nothing in common. Every
// supplier of a kept leaf is decided, so the node is a leaf too and needs no
// multipliers. False when no kept leaf is left.
bool SupplierBranchAndBound::loadKeptLeaf(std::size_t& next) {
  const std::size_t m = s_.table.suppliers;
  std::uint8_t* st = &statuses_[0];
  while (next * m < keptLeaves_.size()) {
    const std::uint8_t* leaf = &keptLeaves_[next * m];
    ++next;
    bool disjoint = false;
    for (std::size_t s = 0; s < m && !disjoint; ++s) {
      const std::uint8_t a = subtreeRoot_[s];
      const std::uint8_t b = leaf[s];
      disjoint = (a == kOpen && b == kClosed) || (a == kClosed && b == kOpen);
      st[s] = a == kFree ? b : a;
    }
    if (disjoint) continue;
    nodeLowest_[0] = -kInf;
    return true;
  }
  return false;
}

// The least float total any choice not yet ruled out may have, with the
// nodes [0, top) of the stack still open.
double SupplierBranchAndBound::openLowest(std::size_t top) const {
  double lowest = std::min(s_.incumbent.total(), undecidedLowest_);
  for (std::size_t k = 0; k < top; ++k) lowest = std::min(lowest, nodeLowest_[k]);
  return lowest;
}

// The fixed customers' cost, and the root node's statuses: suppliers the
// prefix uses are open with no freight left to pay, the others free when
// they quote a remaining customer (a hidden candidate is no quote) and
// closed otherwise.
BoundedSum SupplierBranchAndBound::openPrefix(std::size_t d) {
  const CandidateTable& t = s_.table;
  BoundedSum fixed{0.0, 0.0};
  for (std::size_t j = 0; j < d; ++j) {
    const double v = t.cost(prefix_.supplierOf[j], j);
    fixed.value += v;
    fixed.magnitude += std::fabs(v);
  }
  std::uint8_t* st0 = &statuses_[0];
  for (std::size_t s = 0; s < t.suppliers; ++s) {
    freightDue_[s] = t.freight[s];
    st0[s] = kClosed;
    if (prefix_.served[s] > 0) {
      fixed.value += t.freight[s];
      fixed.magnitude += std::fabs(t.freight[s]);
      freightDue_[s] = 0.0;
      st0[s] = kOpen;
    }
  }
  for (std::size_t j = d; j < t.customers; ++j) {
    for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k) {
      if (st0[t.supplier[k]] == kClosed && t.price[k] < kInf) st0[t.supplier[k]] = kFree;
    }
  }
  if (reduction_ != nullptr) {
    const std::vector<std::uint8_t>& decided = reduction_->statuses();
    for (std::size_t s = 0; s < t.suppliers; ++s) {
      if (st0[s] == kFree && decided[s] != kFree) st0[s] = decided[s];
    }
  }
  return fixed;
}

// Runs the root reduction on the root node, applies its decisions there, and
// bounds the node again at the root multipliers: deciding suppliers only
// raises L, and it leaves the reduced freights the node's own again.
BoundedSum SupplierBranchAndBound::reduceRoot(std::uint8_t* st, const double* lam) {
  reduction_->reduce(root_);
  const std::vector<std::uint8_t>& decided = reduction_->statuses();
  for (std::size_t s = 0; s < s_.table.suppliers; ++s) {
    if (st[s] == kFree && decided[s] != kFree) st[s] = decided[s];
  }
  return bounds_.value(0, st, freightDue_.data(), lam);
}

bool SupplierBranchAndBound::feasible(std::size_t d, const std::uint8_t* st) const {
  const CandidateTable& t = s_.table;
  for (std::size_t j = d; j < t.customers; ++j) {
    bool any = false;
    for (std::uint32_t k = t.first[j]; k < t.first[j + 1] && !any; ++k)
      any = st[t.supplier[k]] != kClosed && t.price[k] < kInf;
    if (!any) return false;
  }
  return true;
}

// Every supplier decided: the cheapest service from the open ones is a lower
// bound (exact when it uses them all). The open suppliers' dense rows are
// swept, ascending, so the minimum (a signed zero included) is the one the
// candidate lists give; hidden candidates read +infinity there too.
BoundedSum SupplierBranchAndBound::leafBound(std::size_t d, const std::uint8_t* st) {
  const CandidateTable& t = s_.table;
  const std::size_t n = t.customers;
  BoundedSum l{0.0, 0.0};
  std::fill(leafBest_.begin() + static_cast<std::ptrdiff_t>(d), leafBest_.end(), kInf);
  for (std::size_t s = 0; s < t.suppliers; ++s) {
    if (st[s] != kOpen) continue;
    l.value += freightDue_[s];
    l.magnitude += std::fabs(freightDue_[s]);
    const double* row = &t.denseCost[s * n];
    for (std::size_t j = d; j < n; ++j) leafBest_[j] = std::min(leafBest_[j], row[j]);
  }
  for (std::size_t j = d; j < n; ++j) {
    l.value += leafBest_[j];
    l.magnitude += std::fabs(leafBest_[j]);
  }
  return l;
}

// The Lagrangian bound of an open node. The first node of a search keeps
// its multipliers: as the root bound the walk prunes with, or as the warm
// start of the next subtree.
BoundedSum SupplierBranchAndBound::nodeBound(std::size_t d, const std::uint8_t* st, double* lam,
                                             bool first, bool atRoot, BoundedSum fixed,
                                             bool tieWanted) {
  const bool longRoot =
      atRoot && first &&
      (s_.table.suppliers * s_.table.customers >= kLongRootCells || bounds_.pricesCount());
  const int iterations = longRoot ? kLongRootIterations
                         : first  ? (atRoot ? kRootIterations : kSubtreeIterations)
                                  : kNodeIterations;
  const int patience = longRoot ? kLongRootPatience : kPatience;
  const BoundedSum l =
      bounds_.ascend(d, st, freightDue_.data(), lam, iterations, fixed, tieWanted, false, patience);
  const std::size_t n = s_.table.customers;
  if (atRoot && first) {
    std::copy(lam, lam + n, root_.lam.begin());
    warmLam_ = root_.lam;
    root_.value = l.value;
    root_.magnitude = l.magnitude;
    root_.rho = bounds_.reducedFreight();
  } else if (first) {
    std::copy(lam + d, lam + n, warmLam_.begin() + static_cast<std::ptrdiff_t>(d));
  }
  return l;
}

// Offers the incumbent a choice from this node: the open suppliers and those
// the bound would open, polished by local search at the subtree's root.
// True when it improved the incumbent.
bool SupplierBranchAndBound::offerNodeChoice(std::size_t d, const std::uint8_t* st, bool leaf,
                                             bool first, bool tieWanted) {
  const std::vector<double>& rho = bounds_.reducedFreight();
  std::vector<std::uint8_t>& open = local_.openSet();
  for (std::size_t s = 0; s < s_.table.suppliers; ++s) {
    open[s] = st[s] == kOpen || (!leaf && st[s] == kFree && rho[s] < 0);
  }
  if (first) local_.improve(d, st, freightDue_.data(), true);
  std::copy(prefix_.supplierOf.begin(), prefix_.supplierOf.begin() + static_cast<std::ptrdiff_t>(d),
            choice_.begin());
  local_.assign(d, st, choice_.data());
  const double total = s_.totals.of(choice_.data());
  if (!s_.incumbent.improves(total, tieWanted)) return false;
  s_.incumbent.take(choice_.data(), total);
  return true;
}

// Reduced-freight fixing: with the same multipliers, opening s costs at
// least rho_s more and closing it at least -rho_s more, so a side whose
// bound prunes is decided. Returns the free supplier to branch on (rho
// nearest zero), or UINT32_MAX when every supplier is decided.
std::uint32_t SupplierBranchAndBound::fixByReducedFreight(std::uint8_t* st, BoundedSum fixed,
                                                          BoundedSum bound, bool tieWanted) const {
  const std::vector<double>& rho = bounds_.reducedFreight();
  const RoundingMargin& margin = s_.plan.margin;
  std::uint32_t pick = UINT32_MAX;
  for (std::size_t s = 0; s < s_.table.suppliers; ++s) {
    if (st[s] != kFree) continue;
    const double r = rho[s];
    const double rmag = fixed.magnitude + bound.magnitude + std::fabs(r);
    if (r >= 0 &&
        s_.incumbent.prunes(margin.lowerTotal(fixed.value + bound.value + r, rmag), tieWanted)) {
      st[s] = kClosed;
    } else if (r < 0 && s_.incumbent.prunes(margin.lowerTotal(fixed.value + bound.value - r, rmag),
                                            tieWanted)) {
      st[s] = kOpen;
    } else if (pick == UINT32_MAX || std::fabs(r) < std::fabs(rho[pick])) {
      pick = static_cast<std::uint32_t>(s);
    }
  }
  return pick;
}

// Turns node `top` into two: the side the bound leans to (open when rho < 0)
// is pushed last, so it is searched first.
void SupplierBranchAndBound::branch(std::size_t top, std::uint8_t* st, const double* lam,
                                    std::size_t d, std::uint32_t pick) {
  const std::size_t m = s_.table.suppliers;
  const std::size_t n = s_.table.customers;
  const bool openFirst = bounds_.reducedFreight()[pick] < 0;
  std::copy(st, st + m, &statuses_[(top + 1) * m]);
  std::copy(lam + d, lam + n, &lams_[(top + 1) * n + d]);
  nodeLowest_[top + 1] = nodeLowest_[top];
  st[pick] = openFirst ? kClosed : kOpen;
  statuses_[(top + 1) * m + pick] = openFirst ? kOpen : kClosed;
}

}  // namespace tarnwel::purchase::internal
