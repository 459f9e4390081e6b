#include "purchase/internal/lagrangian_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwel::purchase::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTieOvershoot = 1e-4;
constexpr int kStallWindow = 10;
constexpr double kDeflection = 1.5;

}  // namespace

LagrangianBounds::LagrangianBounds(const SearchShared& shared)
    : s_(shared),
      reducedFreight_(shared.table.suppliers, 0.0),
      subgradient_(shared.table.customers, 0.0),
      direction_(shared.table.customers, 0.0),
      bestMultipliers_(shared.table.customers, 0.0),
      opens_(shared.table.suppliers, 0),
      cardinality_(shared.plan.mode == SearchMode::Full),
      belowSupplier_(shared.table.price.size(), 0),
      belowEnd_(shared.table.customers, 0) {
  // A copy of the table's price order with each price and supplier beside
  // its position, so that a walk reads one array front to back.
  const CandidateTable& t = shared.table;
  sorted_.reserve(t.byPrice.size());
  for (std::uint32_t at : t.byPrice) sorted_.push_back({t.price[at], t.supplier[at], at});
  freeRho_.reserve(t.suppliers);
}

BoundedSum LagrangianBounds::value(std::size_t k0, const std::uint8_t* st, const double* fp,
                                   const double* lam) {
  const CandidateTable& t = s_.table;
  const std::size_t n = t.customers;
  const std::size_t m = t.suppliers;
  std::fill(reducedFreight_.begin(), reducedFreight_.end(), 0.0);
  double sumLam = 0;
  double mg = 0;
  // Only the quotes below lam_j add to a reduced freight; walking each
  // customer's quotes by ascending price reaches just those, which on a
  // large request are a few per customer among hundreds of cells. Their
  // suppliers are kept for the subgradient.
  std::uint32_t* below = belowSupplier_.data();
  std::uint32_t w = 0;
  for (std::size_t j = k0; j < n; ++j) {
    const double lj = lam[j];
    sumLam += lj;
    mg += std::fabs(lj);
    // data() + offset: the last customer's end is one past the array.
    const SortedQuote* q = sorted_.data() + t.first[j];
    const SortedQuote* const end = sorted_.data() + t.first[j + 1];
    if (j == t.hiddenCustomer) {
      for (; q != end && q->price < lj; ++q) {
        const double price = t.price[q->at];
        if (!(price < lj)) continue;
        reducedFreight_[q->supplier] += price - lj;
        below[w++] = q->supplier;
      }
    } else {
      // price < lj: the difference is negative (subnormals keep it off zero).
      for (; q != end && q->price < lj; ++q) {
        reducedFreight_[q->supplier] += q->price - lj;
        below[w++] = q->supplier;
      }
    }
    belowEnd_[j] = w;
  }
  double l = sumLam;
  std::size_t opened = 0;
  freeRho_.clear();
  for (std::size_t s = 0; s < m; ++s) {
    const double sum = reducedFreight_[s];
    const double r = fp[s] + sum;
    reducedFreight_[s] = r;
    if (st[s] == kClosed) continue;
    mg += std::fabs(fp[s]) - sum;
    if (st[s] == kOpen) {
      ++opened;
    } else {
      freeRho_.push_back(r);
    }
  }
  const double sigma = cardinalityShift(opened);
  const double mgSigma = std::fabs(sigma);
  for (std::size_t s = 0; s < m; ++s) {
    if (st[s] == kClosed) {
      // Left out of L: no shift may make it look worth opening.
      reducedFreight_[s] = std::max(0.0, reducedFreight_[s]);
      continue;
    }
    const double r = reducedFreight_[s] + sigma;
    reducedFreight_[s] = r;
    mg += mgSigma;
    l += st[s] == kOpen ? r : std::min(0.0, r);
  }
  if (sigma != 0) {
    const double count = static_cast<double>(sigma < 0 ? leastSuppliers_ : mostSuppliers());
    l -= sigma * count;
    mg += mgSigma * count;
  }
  return {l, mg};
}

// The shift of every reduced freight that prices "a winner uses between
// leastSuppliers_ and mostSuppliers() suppliers" best for the reduced
// freights just computed (freeRho_: the free suppliers'; `opened` suppliers
// are open): when the relaxation would open fewer than the least, the
// shift that opens the cheapest missing ones at no cost; when more than
// the most, the one that keeps just the cheapest; 0 otherwise, or when the
// count is out of reach (the node holds no such choice; any shift is then
// still a bound).
double LagrangianBounds::cardinalityShift(std::size_t opened) {
  if (!cardinality_) return 0.0;
  const std::size_t least = leastSuppliers_;
  const std::size_t most = mostSuppliers();
  std::size_t negative = 0;
  for (double r : freeRho_) negative += r < 0 ? 1 : 0;
  const std::size_t count = opened + negative;
  if (count < least && least - opened <= freeRho_.size()) {
    const auto at = freeRho_.begin() + static_cast<std::ptrdiff_t>(least - opened - 1);
    std::nth_element(freeRho_.begin(), at, freeRho_.end());
    return -*at;
  }
  if (count > most && most >= opened && most - opened < freeRho_.size()) {
    const auto at = freeRho_.begin() + static_cast<std::ptrdiff_t>(most - opened);
    std::nth_element(freeRho_.begin(), at, freeRho_.end());
    return -*at;
  }
  return 0.0;
}

void LagrangianBounds::setLeastSuppliers(std::size_t least) {
  leastSuppliers_ = std::max(leastSuppliers_, least);
}

// The most suppliers a choice that could win or tie may use: more would pay
// at least the freights of that many cheapest suppliers, on top of every
// customer's cheapest price, which the cover bound puts above the incumbent.
std::size_t LagrangianBounds::mostSuppliers() {
  const std::size_t m = s_.table.suppliers;
  if (!cardinality_ || !s_.incumbent.has()) return m;
  if (mostVersion_ == s_.incumbent.version()) return most_;
  mostVersion_ = s_.incumbent.version();
  if (freightPrefix_.empty()) prepareCountCap();
  // The least total of a choice of p suppliers, as coverLowerTotal gives it,
  // grows with p: the largest p it leaves at or below the incumbent.
  std::size_t lo = 0, hi = m;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    const double lowest = s_.plan.margin.lowerTotal(cheapestItems_ + freightPrefix_[mid],
                                                    cheapestItemsMagnitude_ + freightPrefix_[mid]);
    if (lowest > s_.incumbent.total()) {
      hi = mid - 1;
    } else {
      lo = mid;
    }
  }
  most_ = lo;
  return most_;
}

// Every customer's cheapest price, summed, and the sums of the p smallest
// freights, once per search.
void LagrangianBounds::prepareCountCap() {
  const CandidateTable& t = s_.table;
  cheapestItems_ = 0;
  cheapestItemsMagnitude_ = 0;
  for (std::size_t j = 0; j < t.customers; ++j) {
    double cheapest = std::numeric_limits<double>::infinity();
    for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k)
      cheapest = std::min(cheapest, t.price[k]);
    cheapestItems_ += cheapest;
    cheapestItemsMagnitude_ += std::fabs(cheapest);
  }
  std::vector<double> freight(t.freight);
  std::sort(freight.begin(), freight.end());
  freightPrefix_.assign(freight.size() + 1, 0.0);
  for (std::size_t k = 0; k < freight.size(); ++k)
    freightPrefix_[k + 1] = freightPrefix_[k] + freight[k];
}

BoundedSum LagrangianBounds::ascend(std::size_t k0, const std::uint8_t* st, const double* fp,
                                    double* lam, int iterations, BoundedSum fixed, bool tieWanted,
                                    bool giveUpWhenStalled, int patience) {
  const std::size_t n = s_.table.customers;
  const auto from = static_cast<std::ptrdiff_t>(k0);
  BoundedSum best{-kInf, 0};
  double checkpoint = -kInf;  // best L at the start of the running stall window
  double theta = 1.0;
  int still = 0;
  bool lastIsBest = false;
  for (int it = 0; it < iterations; ++it) {
    const BoundedSum now = value(k0, st, fp, lam);
    lastIsBest = false;
    if (now.value > best.value) {
      best = now;
      std::copy(lam + k0, lam + n, bestMultipliers_.begin() + from);
      lastIsBest = true;
      still = 0;
    } else if (++still >= patience) {
      theta *= 0.5;
      still = 0;
    }
    const double lowest =
        s_.plan.margin.lowerTotal(fixed.value + best.value, fixed.magnitude + best.magnitude);
    if (s_.incumbent.prunes(lowest, tieWanted)) break;
    if (giveUpWhenStalled && it % kStallWindow == 0) {
      if (cannotReachIncumbent(best.value - checkpoint, iterations - it, fixed.value + best.value))
        break;
      checkpoint = best.value;
    }
    // Each iteration sweeps every open or free supplier's row twice.
    if (theta < 1e-4 || s_.deadline.expired() ||
        s_.deadline.expiredAfter(2 * s_.table.suppliers * (n - k0)))
      break;
    if (subgradient(k0, st, lam) == 0) break;  // the relaxed choice serves everyone once
    const double norm = deflect(k0, it == 0);
    stepTowardsIncumbent(k0, lam, now.value, best.value, fixed.value, theta, norm, tieWanted);
  }
  std::copy(bestMultipliers_.begin() + from, bestMultipliers_.end(), lam + k0);
  if (!lastIsBest) best = value(k0, st, fp, lam);
  return best;
}

// Whether the ascent, gaining at most `windowGain` per stall window over the
// `left` iterations it has, keeps short of the incumbent from `lower` (the
// node's bound so far): ascents gain less and less, so the last window's
// pace is an optimistic forecast.
bool LagrangianBounds::cannotReachIncumbent(double windowGain, int left, double lower) const {
  const double need = s_.incumbent.total() - lower;
  if (!(need < kInf)) return false;
  return windowGain * left / kStallWindow < need;
}

// subgradient_j = 1 - (number of suppliers the relaxation opens that are
// cheaper than lam_j for j); returns its squared norm.
// REQUIRES: the last value() was over k0 and lam, with the same statuses.
double LagrangianBounds::subgradient(std::size_t k0, const std::uint8_t* st, const double* lam) {
  const CandidateTable& t = s_.table;
  const std::size_t n = t.customers;
  std::size_t opened = 0;
  for (std::size_t s = 0; s < t.suppliers; ++s) {
    opens_[s] = st[s] == kOpen || (st[s] == kFree && reducedFreight_[s] < 0);
    opened += opens_[s];
  }
  // The quotes below lam are a few per customer where lam sits among the
  // cheapest prices; where it sits high, the rows of the few suppliers the
  // relaxation opens are fewer cells (and a row reads about twice as fast
  // per cell).
  const std::size_t below = k0 < n ? belowEnd_[n - 1] : 0;
  if (opened * (n - k0) < 2 * below) {
    std::fill(subgradient_.begin() + static_cast<std::ptrdiff_t>(k0), subgradient_.end(), 1.0);
    for (std::size_t s = 0; s < t.suppliers; ++s) {
      if (!opens_[s]) continue;
      const double* row = &t.denseCost[s * n];
      for (std::size_t j = k0; j < n; ++j) subgradient_[j] -= row[j] < lam[j] ? 1.0 : 0.0;
    }
  } else {
    std::uint32_t w = 0;
    for (std::size_t j = k0; j < n; ++j) {
      double g = 1.0;
      for (; w < belowEnd_[j]; ++w) g -= opens_[belowSupplier_[w]];
      subgradient_[j] = g;
    }
  }
  double norm = 0;
  for (std::size_t j = k0; j < n; ++j) norm += subgradient_[j] * subgradient_[j];
  return norm;
}

double LagrangianBounds::deflect(std::size_t k0, bool first) {
  const std::size_t n = s_.table.customers;
  double dot = 0, prev = 0;
  if (!first) {
    for (std::size_t j = k0; j < n; ++j) {
      dot += subgradient_[j] * direction_[j];
      prev += direction_[j] * direction_[j];
    }
  }
  const double beta = dot < 0 && prev > 0 ? -kDeflection * dot / prev : 0.0;
  double norm = 0;
  for (std::size_t j = k0; j < n; ++j) {
    const double d = subgradient_[j] + beta * direction_[j];
    direction_[j] = d;
    subgradient_[j] = d;
    norm += d * d;
  }
  return norm;
}

void LagrangianBounds::stepTowardsIncumbent(std::size_t k0, double* lam, double l, double best,
                                            double fixedCost, double theta, double norm,
                                            bool tieWanted) {
  const double incumbentTotal = s_.incumbent.total();
  // Ruling out a tie takes a bound strictly above the incumbent, which steps
  // aimed at the incumbent itself only approach: aim a little beyond it.
  const double beyond = tieWanted ? kTieOvershoot * (1.0 + std::fabs(incumbentTotal)) : 0.0;
  const double target =
      incumbentTotal < kInf ? incumbentTotal - fixedCost + beyond : l + 0.1 * (1.0 + std::fabs(l));
  const double level = std::min(target, best + theta * (target - best));
  const double gap = std::max(level - l, 1e-7 * (1.0 + std::fabs(l)));
  const double step = gap / norm;
  for (std::size_t j = k0; j < s_.table.customers; ++j) lam[j] += step * subgradient_[j];
}

void LagrangianBounds::dualAscent(double* lam) {
  const CandidateTable& t = s_.table;
  std::vector<double> freightLeft(t.freight);
  std::vector<double> levels(t.price);  // each customer's prices, sorted below
  std::vector<std::uint32_t> nextLevel(t.customers);
  for (std::size_t j = 0; j < t.customers; ++j) {
    const auto b = levels.begin() + t.first[j];
    const auto e = levels.begin() + t.first[j + 1];
    std::sort(b, e);
    lam[j] = *b;
    nextLevel[j] = t.first[j];
    while (nextLevel[j] < t.first[j + 1] && levels[nextLevel[j]] <= lam[j]) ++nextLevel[j];
  }
  for (int pass = 0; pass < 200; ++pass) {
    bool changed = false;
    for (std::size_t j = 0; j < t.customers; ++j) {
      changed =
          raiseOneLevel(j, lam, freightLeft.data(), levels.data(), nextLevel.data()) || changed;
    }
    if (!changed || s_.deadline.expired()) break;
  }
}

// Raises lam_j towards its next price level as far as the freight left of
// every supplier at or below lam_j allows; false when it cannot move.
bool LagrangianBounds::raiseOneLevel(std::size_t j, double* lam, double* freightLeft,
                                     const double* levels, std::uint32_t* nextLevel) const {
  const std::uint32_t begin = s_.table.first[j];
  const std::uint32_t end = s_.table.first[j + 1];
  const std::uint32_t* supplier = s_.table.supplier.data();
  const double* price = s_.table.price.data();
  const double level = lam[j];
  double room = kInf;
  for (std::uint32_t k = begin; k < end; ++k) {
    if (price[k] <= level) room = std::min(room, freightLeft[supplier[k]]);
  }
  if (!(room > 0)) return false;
  const double to = nextLevel[j] < end ? levels[nextLevel[j]] : kInf;
  const double raise = std::min(room, to - level);
  if (!(raise > 0) || raise == kInf) return false;
  for (std::uint32_t k = begin; k < end; ++k) {
    if (price[k] <= level) freightLeft[supplier[k]] -= raise;
  }
  lam[j] += raise;
  while (nextLevel[j] < end && levels[nextLevel[j]] <= lam[j]) ++nextLevel[j];
  return true;
}

void LagrangianBounds::walkOnlyRoot(RootBound& root) {
  const CandidateTable& t = s_.table;
  root.lam.assign(t.customers, 0.0);
  for (std::size_t j = 0; j < t.customers; ++j) {
    double best = kInf;
    for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k)
      best = std::min(best, t.cost(t.supplier[k], j));
    root.lam[j] = best;
  }
  const std::vector<std::uint8_t> allFree(t.suppliers, kFree);
  const BoundedSum b =
      ascend(0, allFree.data(), t.freight.data(), root.lam.data(), 400, {0.0, 0.0}, false);
  root.value = b.value;
  root.magnitude = b.magnitude;
  root.rho = reducedFreight_;
}

}  // namespace tarnwel::purchase::internal
