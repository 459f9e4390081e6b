#include "purchase/internal/local_search.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace tarnwel::purchase::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// About 60 ms of swap evaluation per round; a request of 300 suppliers and
// 3,000 customers costs four times that per round, over a hundred rounds.
constexpr double kSeedSwapCells = 1 << 26;

}  // namespace

LocalSearch::LocalSearch(const SearchShared& shared)
    : s_(shared),
      open_(shared.table.suppliers, 0),
      nearest_(shared.table.customers, 0.0),
      second_(shared.table.customers, 0.0),
      nearestBy_(shared.table.customers, 0),
      dropSaving_(shared.table.suppliers, 0.0),
      choice_(shared.table.customers, 0) {}

void LocalSearch::assign(std::size_t k0, const std::uint8_t* st, std::uint32_t* choice) {
  const CandidateTable& t = s_.table;
  for (std::size_t j = k0; j < t.customers; ++j) {
    double best = kInf;
    std::uint32_t who = UINT32_MAX;
    for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k) {
      const std::uint32_t s = t.supplier[k];
      if (open_[s] && t.price[k] < best) {
        best = t.price[k];
        who = s;
      }
    }
    if (who == UINT32_MAX) {
      for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k) {
        const std::uint32_t s = t.supplier[k];
        if (st[s] != kClosed && (who == UINT32_MAX || t.price[k] < best)) {
          best = t.price[k];
          who = s;
        }
      }
      assert(who != UINT32_MAX && "every customer must keep a supplier that is not closed");
      open_[who] = 1;
    }
    choice[j] = who;
  }
}

void LocalSearch::improve(std::size_t k0, const std::uint8_t* st, const double* fp, bool swaps) {
  const double tolerance = 1e-12 * (1 + s_.plan.magnitude);
  // A round reads every quote once more than the work bestAdd counts: on a
  // large request the sampled polls alone would let many rounds pass.
  const std::uint64_t unpolled = s_.table.supplier.size() + s_.table.suppliers;
  for (std::size_t round = 0; round < 4 * s_.table.suppliers + 16; ++round) {
    if (s_.deadline.expired() || s_.deadline.expiredAfter(unpolled)) return;
    findNearestTwo(k0);
    Move best{-tolerance};
    bestDrop(k0, st, fp, best);
    bestAdd(k0, st, fp, best);
    if (swaps) bestSwap(k0, st, fp, best);
    // A round the budget cut short may have missed the best move; it still
    // found an improving one, but the budget is spent.
    if (s_.deadline.hit()) return;
    if (best.in == UINT32_MAX && best.out == UINT32_MAX) return;
    if (best.in != UINT32_MAX) open_[best.in] = 1;
    if (best.out != UINT32_MAX) open_[best.out] = 0;
  }
}

// The two cheapest prices per customer within the open set; a customer with
// fewer is charged more than any total could cost.
void LocalSearch::findNearestTwo(std::size_t k0) {
  const CandidateTable& t = s_.table;
  const double unserved = 2 * s_.plan.magnitude + 1;
  for (std::size_t j = k0; j < t.customers; ++j) {
    double b1 = unserved, b2 = unserved;
    std::uint32_t w = UINT32_MAX;
    for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k) {
      if (!open_[t.supplier[k]]) continue;
      const double v = t.price[k];
      if (v < b1) {
        b2 = b1;
        b1 = v;
        w = t.supplier[k];
      } else if (v < b2) {
        b2 = v;
      }
    }
    nearest_[j] = b1;
    second_[j] = b2;
    nearestBy_[j] = w;
  }
}

void LocalSearch::bestDrop(std::size_t k0, const std::uint8_t* st, const double* fp, Move& best) {
  std::fill(dropSaving_.begin(), dropSaving_.end(), 0.0);
  for (std::size_t j = k0; j < s_.table.customers; ++j) {
    if (nearestBy_[j] != UINT32_MAX) dropSaving_[nearestBy_[j]] += second_[j] - nearest_[j];
  }
  for (std::size_t s = 0; s < s_.table.suppliers; ++s) {
    if (!open_[s] || st[s] != kFree) continue;
    const double gain = dropSaving_[s] - fp[s];
    if (gain < best.gain) best = {gain, UINT32_MAX, static_cast<std::uint32_t>(s)};
  }
}

void LocalSearch::bestAdd(std::size_t k0, const std::uint8_t* st, const double* fp,
                          Move& best) const {
  const std::size_t n = s_.table.customers;
  for (std::size_t s = 0; s < s_.table.suppliers; ++s) {
    if (open_[s] || st[s] == kClosed) continue;
    if (s_.deadline.expiredAfter(n - k0)) return;
    const double* row = &s_.table.denseCost[s * n];
    double gain = fp[s];
    for (std::size_t j = k0; j < n; ++j) gain += std::min(0.0, row[j] - nearest_[j]);
    if (gain < best.gain) best = {gain, static_cast<std::uint32_t>(s), UINT32_MAX};
  }
}

void LocalSearch::bestSwap(std::size_t k0, const std::uint8_t* st, const double* fp,
                           Move& best) const {
  const std::size_t n = s_.table.customers;
  const std::size_t m = s_.table.suppliers;
  for (std::size_t out = 0; out < m; ++out) {
    if (!open_[out] || st[out] != kFree) continue;
    for (std::size_t in = 0; in < m; ++in) {
      if (open_[in] || st[in] == kClosed) continue;
      if (s_.deadline.expiredAfter(n - k0)) return;
      const double* row = &s_.table.denseCost[in * n];
      double gain = fp[in] - fp[out];
      for (std::size_t j = k0; j < n; ++j) {
        const double keep = nearestBy_[j] == out ? second_[j] : nearest_[j];
        gain += std::min(row[j], keep) - nearest_[j];
      }
      if (gain < best.gain)
        best = {gain, static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(out)};
    }
  }
}

void LocalSearch::seed(bool polish) {
  const CandidateTable& t = s_.table;
  for (std::size_t s = 0; s < t.suppliers; ++s) {
    if (t.quoteCount[s] != t.customers) continue;
    std::fill(choice_.begin(), choice_.end(), static_cast<std::uint32_t>(s));
    s_.incumbent.offer(choice_.data(), s_.totals.of(choice_.data()));
  }
  const std::vector<std::uint8_t> allFree(t.suppliers, kFree);
  std::fill(open_.begin(), open_.end(), 1);
  assign(0, allFree.data(), choice_.data());
  s_.incumbent.offer(choice_.data(), s_.totals.of(choice_.data()));
  if (!polish) return;
  std::fill(open_.begin(), open_.end(), 0);
  const double m = static_cast<double>(t.suppliers);
  improve(0, allFree.data(), t.freight.data(),
          m * m * static_cast<double>(t.customers) <= kSeedSwapCells);
  assign(0, allFree.data(), choice_.data());
  s_.incumbent.offer(choice_.data(), s_.totals.of(choice_.data()));
}

}  // namespace tarnwel::purchase::internal
