#include "purchase/internal/local_search.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace tarnwel::purchase::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The start-up polishes with swaps up to this many suppliers^2 x customers;
// larger requests start from drops and adds alone, so that their start stays
// short and the same as it was.
constexpr double kSeedSwapCells = 1 << 26;

// Calls visit(k, price) on each candidate position k of customer j priced
// below `level`, by ascending price, skipping hidden ones (+infinity);
// returns how many candidates it read.
template <typename Visit>
std::uint32_t forVisibleBelow(const CandidateTable& t, std::size_t j, double level, Visit&& visit) {
  const std::uint32_t end = t.first[j + 1];
  std::uint32_t i = t.first[j];
  for (; i < end; ++i) {
    const std::uint32_t k = t.byPrice[i];
    const double v = t.price[k];
    if (v == kInf) continue;
    if (v >= level) break;
    visit(k, v);
  }
  return i - t.first[j] + 1;
}

}  // namespace

LocalSearch::LocalSearch(const SearchShared& shared)
    : s_(shared),
      open_(shared.table.suppliers, 0),
      nearest_(shared.table.customers, 0.0),
      second_(shared.table.customers, 0.0),
      nearestBy_(shared.table.customers, 0),
      dropSaving_(shared.table.suppliers, 0.0),
      addGain_(shared.table.suppliers, 0.0),
      swapExtra_(shared.table.suppliers, 0.0),
      servedStart_(shared.table.suppliers + 1, 0),
      servedList_(shared.table.customers, 0),
      choice_(shared.table.customers, 0) {}

void LocalSearch::assign(std::size_t k0, const std::uint8_t* st, std::uint32_t* choice) {
  const CandidateTable& t = s_.table;
  const bool byPrice = !t.byPrice.empty();
  for (std::size_t j = k0; j < t.customers; ++j) {
    double best = kInf;
    std::uint32_t who = UINT32_MAX;
    if (byPrice) {
      // The first open candidate in price order is the cheapest, the lowest
      // supplier among equal prices; a hidden one reads +infinity.
      for (std::uint32_t i = t.first[j]; i < t.first[j + 1]; ++i) {
        const std::uint32_t k = t.byPrice[i];
        if (open_[t.supplier[k]] && t.price[k] < kInf) {
          who = t.supplier[k];
          break;
        }
      }
    } else {
      for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k) {
        const std::uint32_t s = t.supplier[k];
        if (open_[s] && t.price[k] < best) {
          best = t.price[k];
          who = s;
        }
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
  const std::uint64_t perDrop = s_.table.customers - k0 + s_.table.suppliers;
  for (std::size_t round = 0; round < 4 * s_.table.suppliers + 16; ++round) {
    if (s_.deadline.expired()) return;
    if (s_.deadline.expiredAfter(findNearestTwo(k0) + perDrop)) return;
    Move best{-tolerance};
    bestDrop(k0, st, fp, best);
    bestAdd(k0, st, fp, best);
    if (swaps && !s_.deadline.hit()) bestSwap(k0, st, fp, best);
    // A round the budget cut short may have missed the best move; it still
    // found an improving one, but the budget is spent.
    if (s_.deadline.hit()) return;
    if (best.in == UINT32_MAX && best.out == UINT32_MAX) return;
    if (best.in != UINT32_MAX) open_[best.in] = 1;
    if (best.out != UINT32_MAX) open_[best.out] = 0;
  }
}

// The two cheapest prices per customer within the open set; a customer with
// fewer is charged more than any total could cost. Walks each customer's
// candidates by price up to its second open one, skipping hidden ones: the
// first open one is the lowest index among equal prices. Returns the
// candidates read.
std::uint64_t LocalSearch::findNearestTwo(std::size_t k0) {
  const CandidateTable& t = s_.table;
  const double unserved = 2 * s_.plan.magnitude + 1;
  std::uint64_t read = 0;
  for (std::size_t j = k0; j < t.customers; ++j) {
    double b1 = unserved, b2 = unserved;
    std::uint32_t w = UINT32_MAX;
    const std::uint32_t end = t.first[j + 1];
    std::uint32_t i = t.first[j];
    for (; i < end; ++i) {
      const std::uint32_t k = t.byPrice[i];
      if (!open_[t.supplier[k]] || t.price[k] == kInf) continue;
      if (w == UINT32_MAX) {
        b1 = t.price[k];
        w = t.supplier[k];
      } else {
        b2 = t.price[k];
        break;
      }
    }
    read += i - t.first[j];
    nearest_[j] = b1;
    second_[j] = b2;
    nearestBy_[j] = w;
  }
  return read;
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

// Adding s saves, per customer, what s is cheaper than the nearest open
// supplier: only the candidates priced below nearest_ count. They are summed
// per supplier in customer order onto its freight, as a row sum would.
void LocalSearch::bestAdd(std::size_t k0, const std::uint8_t* st, const double* fp, Move& best) {
  const CandidateTable& t = s_.table;
  std::copy(fp, fp + t.suppliers, addGain_.begin());
  for (std::size_t j = k0; j < t.customers; ++j) {
    const double nearest = nearest_[j];
    const std::uint32_t read = forVisibleBelow(
        t, j, nearest, [&](std::uint32_t k, double v) { addGain_[t.supplier[k]] += v - nearest; });
    if (s_.deadline.expiredAfter(read)) return;
  }
  for (std::size_t s = 0; s < t.suppliers; ++s) {
    if (open_[s] || st[s] == kClosed) continue;
    if (addGain_[s] < best.gain) best = {addGain_[s], static_cast<std::uint32_t>(s), UINT32_MAX};
  }
}

// Lists the customers of [k0, n) by the free supplier nearest them (the
// ones a swap can take it from), in ascending customer order per supplier.
void LocalSearch::groupByNearest(std::size_t k0, const std::uint8_t* st) {
  const std::size_t m = s_.table.suppliers;
  std::fill(servedStart_.begin(), servedStart_.end(), 0);
  for (std::size_t j = k0; j < s_.table.customers; ++j) {
    const std::uint32_t w = nearestBy_[j];
    if (w != UINT32_MAX && st[w] == kFree) ++servedStart_[w + 1];
  }
  for (std::size_t s = 0; s < m; ++s) servedStart_[s + 1] += servedStart_[s];
  for (std::size_t j = k0; j < s_.table.customers; ++j) {
    const std::uint32_t w = nearestBy_[j];
    if (w != UINT32_MAX && st[w] == kFree)
      servedList_[servedStart_[w]++] = static_cast<std::uint32_t>(j);
  }
  // The fill advanced each start to the next one's: shift them back.
  for (std::size_t s = m; s > 0; --s) servedStart_[s] = servedStart_[s - 1];
  servedStart_[0] = 0;
}

// Swapping `in` for `out` gains what adding `in` and dropping `out` gain
// apart, plus, on each customer `out` is nearest to, what `in` saves there
// against the second nearest beyond what the add counted against the
// nearest: nonzero only where `in` is priced below second_. Those cells are
// gathered per leaving supplier into swapExtra_, then every entering one is
// scanned in index order.
void LocalSearch::bestSwap(std::size_t k0, const std::uint8_t* st, const double* fp, Move& best) {
  const CandidateTable& t = s_.table;
  const std::size_t m = t.suppliers;
  groupByNearest(k0, st);
  if (s_.deadline.expiredAfter(t.customers - k0 + m)) return;
  for (std::size_t out = 0; out < m; ++out) {
    if (!open_[out] || st[out] != kFree) continue;
    std::uint64_t read = m;
    for (std::uint32_t at = servedStart_[out]; at < servedStart_[out + 1]; ++at) {
      const std::uint32_t j = servedList_[at];
      const double nearest = nearest_[j], second = second_[j];
      read += forVisibleBelow(t, j, second, [&](std::uint32_t k, double v) {
        swapExtra_[t.supplier[k]] += (v < nearest ? nearest : v) - second;
      });
    }
    const double dropGain = dropSaving_[out] - fp[out];
    for (std::size_t in = 0; in < m; ++in) {
      const double extra = swapExtra_[in];
      swapExtra_[in] = 0.0;
      if (open_[in] || st[in] == kClosed) continue;
      const double gain = addGain_[in] + dropGain + extra;
      if (gain < best.gain)
        best = {gain, static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(out)};
    }
    if (s_.deadline.expiredAfter(read)) return;
  }
}

void LocalSearch::seed(bool polish) {
  const CandidateTable& t = s_.table;
  for (std::size_t s = 0; s < t.suppliers; ++s) {
    if (t.quoteCount[s] != t.customers) continue;
    if (s_.deadline.expiredAfter(t.customers)) break;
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
