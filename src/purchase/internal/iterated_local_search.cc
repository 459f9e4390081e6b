#include "purchase/internal/iterated_local_search.h"

#include <algorithm>
#include <cmath>

namespace tarnwel::purchase::internal {
namespace {

constexpr std::chrono::milliseconds kWarmup{100};
// Where the root's Lagrangian bound lies this far (as a share of the
// incumbent's total) below the polished incumbent, the branch-and-bound
// will not close the gap soon: the search then takes a first slice of
// kEarlySlice at once and its turns without the warm-up.
constexpr double kWideRootGap = 0.05;
constexpr std::chrono::milliseconds kEarlySlice{20};
constexpr std::chrono::milliseconds kSlice{50};
constexpr double kShare = 0.4;
constexpr double kLeastShare = 0.15;
constexpr std::size_t kMaxShake = 8;
constexpr std::size_t kCoverSteps = 20000;
// Nodes of the cover search per turn, and before its first restart (each
// restart doubles that, up to kMostCoverRestartNodes).
constexpr std::size_t kCoverNodes = 4000;
constexpr std::size_t kFirstCoverRestartNodes = std::size_t{1} << 14;
constexpr std::size_t kMostCoverRestartNodes = std::size_t{1} << 22;
// Below this many supplier-customer cells the branch-and-bound proves the
// optimum in well under a millisecond (OR-Library's 50 x 50), and a polish
// of the start-up choice costs more than the pruning it buys.
constexpr std::size_t kLeastPolishedCells = 8192;

}  // namespace

IteratedLocalSearch::IteratedLocalSearch(const SearchShared& shared, LocalSearch& local)
    : s_(shared),
      local_(local),
      pairs_(shared, local),
      fewer_(shared),
      covers_(shared),
      proof_(shared),
      rng_(0x5eed ^ shared.seed),
      start_(shared.deadline.now()),
      warmup_(kWarmup),
      share_(kShare),
      coverRestartNodes_(kFirstCoverRestartNodes),
      bestOpen_(shared.table.suppliers, 0),
      allFree_(shared.table.suppliers, kFree),
      choice_(shared.table.customers, 0) {}

void IteratedLocalSearch::runIfDue() {
  // A cheaper choice a search beside this one found is taken here, where
  // this search's own finds are taken too.
  s_.incumbent.pullShared();
  if (++polls_ % 64 != 0 || s_.deadline.hit()) return;
  const Clock::time_point now = s_.deadline.now();
  const Clock::duration elapsed = now - start_;
  if (elapsed < warmup_) return;
  const auto owed = std::chrono::duration_cast<Clock::duration>(elapsed * share_) - spent_;
  if (owed <= Clock::duration::zero()) return;
  const bool gained = runSlice(now + std::min<Clock::duration>(owed, kSlice));
  spent_ += s_.deadline.now() - now;
  // A slice that found nothing halves the share, so that a search that has
  // stalled hands its time back to the branch-and-bound, whose depth-first
  // dives find what shaking around one open set does not.
  share_ = gained ? kShare : std::max(kLeastShare, share_ * 0.5);
}

void IteratedLocalSearch::runUntil(Clock::time_point until) {
  while (!s_.deadline.expired()) {
    const Clock::time_point now = s_.deadline.now();
    if (now >= until) return;
    s_.incumbent.pullShared();
    runSlice(std::min<Clock::time_point>(until, now + kSlice));
  }
}

// Iterations until `until` or the budget; starts from the incumbent's open
// set the first time, and again whenever the branch-and-bound improved the
// incumbent since the last slice. True when the slice found a cheaper open
// set or started from a new incumbent.
bool IteratedLocalSearch::runSlice(Clock::time_point until) {
  bool gained = false;
  if (!haveBest_ || s_.incumbent.version() != seenVersion_) {
    if (!s_.incumbent.has()) return false;
    // The branch-and-bound gave a new place to start from; a choice taken
    // from a search beside this one keeps the share as it was, or the
    // helpers' finds would starve the branch-and-bound of its time.
    gained = haveBest_ && s_.incumbent.version() != s_.incumbent.pulledVersion();
    choice_ = s_.incumbent.choice();
    bestCost_ = usedCost();
    bestOpen_ = local_.openSet();
    haveBest_ = true;
    seenVersion_ = s_.incumbent.version();
    fewer_.restart(bestOpen_);
  }
  const auto onCover = [&](const std::vector<std::uint8_t>& cover) {
    gained = tryCover(cover) || gained;
  };
  while (!s_.deadline.expired()) {
    if (tryOnce()) {
      gained = true;
      fewer_.restart(bestOpen_);
    }
    // Once the complete search has shown there is no smaller cover, the
    // weighted search for one has nothing to find.
    if (!noSmallerCover_) fewer_.run(kCoverSteps, until, onCover);
    stepCovers(until, onCover);
    stepProof(until, onCover);
    if (s_.deadline.now() >= until) break;
  }
  return gained;
}

// A turn of the cover search. It looks for covers smaller than the best open
// set and, on alternate restarts, for covers of its size (whose prices
// differ). Once a complete run has shown that no smaller one exists, it
// meets every cover of the best size in one run, without restarts, and then
// rests: there is nothing left for it to find. A change in the size of the
// best open set starts it over.
void IteratedLocalSearch::stepCovers(
    Clock::time_point until, const std::function<void(const std::vector<std::uint8_t>&)>& onCover) {
  const auto size = static_cast<std::size_t>(std::count(bestOpen_.begin(), bestOpen_.end(), 1));
  if (size != coverSize_) {
    coverSize_ = size;
    noSmallerCover_ = false;
    allCoversMet_ = false;
    restartCovers(true);
  }
  if (allCoversMet_) return;
  const auto met = [&](const std::vector<std::uint8_t>& cover) {
    coverMet_ = true;
    onCover(cover);
  };
  // Each cover costs a descent: the slice's end is checked between covers.
  std::size_t left = kCoverNodes;
  bool ranOut = false;
  while (left > 0 && !ranOut && !s_.deadline.hit() && s_.deadline.now() < until)
    ranOut = covers_.run(left, met);
  coverNodes_ += kCoverNodes - left;
  if (ranOut) {
    if (coverTight_ && !coverMet_) {
      // The run for covers of at most coverSize_ - 1 suppliers met none.
      noSmallerCover_ = true;
      leastCoverSize_ = std::max(leastCoverSize_, coverSize_);
    }
    allCoversMet_ = !coverTight_ && noSmallerCover_;
    if (!allCoversMet_) restartCovers(!coverTight_);
  } else if (!noSmallerCover_ && coverNodes_ >= coverRestartNodes_) {
    coverRestartNodes_ = std::min(2 * coverRestartNodes_, kMostCoverRestartNodes);
    restartCovers(!coverTight_);
  }
}

// A turn of the proof of how many suppliers every cover needs: a complete
// run for covers of at most leastCoverSize_ suppliers that runs out without
// meeting one raises it by one, and the next run tries one more. Small limits
// run out in a few nodes, since the suppliers serving the most customers
// cannot reach them all; each step up costs more, so the proof climbs as far
// as the turns carry it. It ends at the first cover it meets (then every
// larger limit meets one too) or once it reaches the best open set's size.
void IteratedLocalSearch::stepProof(
    Clock::time_point until, const std::function<void(const std::vector<std::uint8_t>&)>& onCover) {
  if (proofMet_ || leastCoverSize_ >= coverSize_) return;
  if (!proofStarted_ || proofLimit_ != leastCoverSize_) {
    proofLimit_ = leastCoverSize_;
    proofStarted_ = true;
    proof_.restart(proofLimit_);
  }
  const auto met = [&](const std::vector<std::uint8_t>& cover) {
    proofMet_ = true;
    onCover(cover);
  };
  std::size_t left = kCoverNodes;
  while (left > 0 && !proofMet_ && !s_.deadline.hit() && s_.deadline.now() < until) {
    if (!proof_.run(left, met) || proofMet_) continue;
    leastCoverSize_ = std::max(leastCoverSize_, proofLimit_ + 1);
    if (leastCoverSize_ >= coverSize_) return;
    proofLimit_ = leastCoverSize_;
    proof_.restart(proofLimit_);
  }
}

void IteratedLocalSearch::restartCovers(bool tight) {
  coverTight_ = tight && !noSmallerCover_;
  covers_.restart(coverTight_ ? coverSize_ - 1 : coverSize_);
  coverNodes_ = 0;
  coverMet_ = false;
}

// Serves a cover the search for fewer suppliers found from its cheapest
// suppliers after a descent; true when that is cheaper than the best.
bool IteratedLocalSearch::tryCover(const std::vector<std::uint8_t>& cover) {
  local_.openSet() = cover;
  descend();
  local_.assign(0, allFree_.data(), choice_.data());
  // Serving and costing read every quote: covers can come one a step.
  s_.deadline.expiredAfter(s_.table.supplier.size());
  return keepIfCheaper();
}

// One shake and descent; true when it found a cheaper open set.
bool IteratedLocalSearch::tryOnce() {
  std::vector<std::uint8_t>& open = local_.openSet();
  open = bestOpen_;
  for (std::size_t k = 0; k < shake_; ++k) {
    closeOne(open);
  }
  descend();
  local_.assign(0, allFree_.data(), choice_.data());
  if (keepIfCheaper()) {
    shake_ = 1;
    return true;
  }
  shake_ = shake_ >= kMaxShake ? 1 : shake_ + 1;
  return false;
}

// Offers choice_ to the incumbent and keeps its open set as the best when
// it costs less (or as much: drift across plateaus); true when less.
bool IteratedLocalSearch::keepIfCheaper() {
  const double cost = usedCost();
  const double total = s_.totals.of(choice_.data());
  if (s_.incumbent.improves(total, false)) {
    s_.incumbent.take(choice_.data(), total);
    seenVersion_ = s_.incumbent.version();
  }
  if (cost > bestCost_) return false;
  bestOpen_ = local_.openSet();
  if (cost == bestCost_) return false;
  bestCost_ = cost;
  return true;
}

// Adds and drops, then closing two for one, until neither lowers the cost.
void IteratedLocalSearch::descend() {
  const double* fp = s_.table.freight.data();
  local_.improve(0, allFree_.data(), fp, false);
  while (!s_.deadline.hit() && pairs_.improve(fp)) local_.improve(0, allFree_.data(), fp, false);
}

void IteratedLocalSearch::polishIncumbent(LagrangianBounds& bounds, const double* lam) {
  if (!s_.incumbent.has() || s_.table.suppliers * s_.table.customers < kLeastPolishedCells) return;
  choice_ = s_.incumbent.choice();
  usedCost();
  descend();
  local_.assign(0, allFree_.data(), choice_.data());
  const double total = s_.totals.of(choice_.data());
  if (s_.incumbent.improves(total, false)) s_.incumbent.take(choice_.data(), total);
  const double best = s_.incumbent.total();
  const double rootBound = bounds.value(0, allFree_.data(), s_.table.freight.data(), lam).value;
  if (!(best - rootBound > kWideRootGap * std::fabs(best)) || s_.deadline.hit()) return;
  warmup_ = Clock::duration::zero();
  const Clock::time_point now = s_.deadline.now();
  runSlice(now + kEarlySlice);
  spent_ += s_.deadline.now() - now;
}

// Closes an open supplier drawn at random (none when no draw of a few meets
// one: the open set is then small and the descent explores it anyway).
void IteratedLocalSearch::closeOne(std::vector<std::uint8_t>& open) {
  const std::size_t m = s_.table.suppliers;
  for (int tries = 0; tries < 32; ++tries) {
    const std::size_t s = rng_() % m;
    if (open[s]) {
      open[s] = 0;
      return;
    }
  }
}

// The real cost of serving each customer from its choice_ supplier, with the
// freight of the suppliers it uses: what the descent compares. Leaves the
// open set at exactly those suppliers.
double IteratedLocalSearch::usedCost() {
  const CandidateTable& t = s_.table;
  double cost = 0;
  std::vector<std::uint8_t>& open = local_.openSet();
  std::fill(open.begin(), open.end(), 0);
  for (std::size_t j = 0; j < t.customers; ++j) {
    cost += t.cost(choice_[j], j);
    open[choice_[j]] = 1;
  }
  for (std::size_t s = 0; s < t.suppliers; ++s)
    if (open[s]) cost += t.freight[s];
  return cost;
}

}  // namespace tarnwel::purchase::internal
