#include "purchase/internal/pair_exchange.h"

#include <algorithm>

namespace tarnwel::purchase::internal {

PairExchange::PairExchange(const SearchShared& shared, LocalSearch& local)
    : s_(shared),
      local_(local),
      nearest_(3 * shared.table.customers, 0.0),
      nearestBy_(3 * shared.table.customers, UINT32_MAX),
      keep_(shared.table.customers, 0.0) {}

bool PairExchange::improve(const double* fp) {
  const std::size_t m = s_.table.suppliers;
  const std::size_t n = s_.table.customers;
  const double tolerance = 1e-12 * (1 + s_.plan.magnitude);
  std::vector<std::uint8_t>& open = local_.openSet();
  bool applied = false;
  // Every move closes at least one supplier more than it opens.
  for (std::size_t round = 0; round < m; ++round) {
    openList_.clear();
    for (std::size_t s = 0; s < m; ++s)
      if (open[s]) openList_.push_back(static_cast<std::uint32_t>(s));
    const std::uint64_t k = openList_.size();
    if (k < 2 || k * (k - 1) / 2 * (m + 1) * n > kMaxScanCells) return applied;
    findNearestThree();
    Move best{-tolerance};
    for (std::size_t i = 0; i < k; ++i) {
      for (std::size_t l = i + 1; l < k; ++l) {
        const std::uint32_t a = openList_[i], b = openList_[l];
        const double closing = keepWithout(a, b) - fp[a] - fp[b];
        if (closing < best.gain) best = {closing, a, b, UINT32_MAX};
        bestAddFor(a, b, closing, fp, best);
        if (s_.deadline.expiredAfter((m + 1) * n)) return applied;
      }
    }
    if (best.out1 == UINT32_MAX) return applied;
    open[best.out1] = 0;
    open[best.out2] = 0;
    if (best.in != UINT32_MAX) open[best.in] = 1;
    applied = true;
  }
  return applied;
}

// The three cheapest prices per customer within the open set, cheapest
// first; a missing one is priced above any total and given by nobody.
void PairExchange::findNearestThree() {
  const CandidateTable& t = s_.table;
  const std::vector<std::uint8_t>& open = local_.openSet();
  const double unserved = 2 * s_.plan.magnitude + 1;
  for (std::size_t j = 0; j < t.customers; ++j) {
    double* v = &nearest_[3 * j];
    std::uint32_t* by = &nearestBy_[3 * j];
    std::fill(v, v + 3, unserved);
    std::fill(by, by + 3, UINT32_MAX);
    for (std::uint32_t q = t.first[j]; q < t.first[j + 1]; ++q) {
      const std::uint32_t s = t.supplier[q];
      if (!open[s]) continue;
      double price = t.price[q];
      std::uint32_t who = s;
      for (int slot = 0; slot < 3; ++slot) {
        if (price < v[slot]) {
          std::swap(price, v[slot]);
          std::swap(who, by[slot]);
        }
      }
    }
  }
}

// Leaves in keep_ each customer's cheapest open price once `a` and `b` are
// closed, and returns what the customers pay more for it.
double PairExchange::keepWithout(std::uint32_t a, std::uint32_t b) {
  double more = 0;
  for (std::size_t j = 0; j < s_.table.customers; ++j) {
    const std::uint32_t* by = &nearestBy_[3 * j];
    const int slot = by[0] != a && by[0] != b ? 0 : (by[1] != a && by[1] != b ? 1 : 2);
    keep_[j] = nearest_[3 * j + static_cast<std::size_t>(slot)];
    more += keep_[j] - nearest_[3 * j];
  }
  return more;
}

// The best supplier to open once `a` and `b` are closed (which changes the
// cost by `closing`).
void PairExchange::bestAddFor(std::uint32_t a, std::uint32_t b, double closing, const double* fp,
                              Move& best) {
  const std::size_t n = s_.table.customers;
  const std::vector<std::uint8_t>& open = local_.openSet();
  for (std::size_t c = 0; c < s_.table.suppliers; ++c) {
    if (open[c]) continue;
    const double* row = &s_.table.denseCost[c * n];
    double gain = closing + fp[c];
    for (std::size_t j = 0; j < n; ++j) gain += std::min(0.0, row[j] - keep_[j]);
    if (gain < best.gain) best = {gain, a, b, static_cast<std::uint32_t>(c)};
  }
}

}  // namespace tarnwel::purchase::internal
