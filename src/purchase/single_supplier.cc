#include "purchase/single_supplier.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "purchase/demand_index.h"
#include "text/keyed_hash.h"

namespace tarnwel::purchase {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Per slot, the quote's last line naming it, found in one walk of its lines.
// Returns whether every slot has one. seenIn tells which quote set a slot,
// so nothing per slot is reset between quotes.
bool pickLines(const SupplierQuote& quote, std::size_t q, QuoteLineSlots& lineSlots,
               std::vector<const QuoteItem*>& lines, std::vector<std::size_t>& seenIn) {
  std::size_t covered = 0;
  for (const QuoteItem& line : quote.Items) {
    const int slot = lineSlots.slotOf(line.ProductName);
    if (slot < 0) continue;
    const auto k = static_cast<std::size_t>(slot);
    if (seenIn[k] != q) {
      seenIn[k] = q;
      ++covered;
    }
    lines[k] = &line;
  }
  return covered == lines.size();
}

// The items cost as charged: every demanded line in request order.
double itemsCostOf(const std::vector<PurchaseItem>& items, const DemandIndex& demand,
                   const std::vector<const QuoteItem*>& lines) {
  double itemsCost = 0.0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const QuoteItem* line = lines[static_cast<std::size_t>(demand.slotOfLine[k])];
    itemsCost += line->Price * static_cast<double>(items[k].Qty);
  }
  return itemsCost;
}

struct Winner {
  const SupplierQuote* quote = nullptr;
  double total = kInf;
  double itemsCost = 0;
  std::size_t index = SIZE_MAX;  // of quote in the request

  // The smallest total wins, and only one below infinity; a tie keeps the
  // earlier quote, in whatever order the quotes are offered.
  void offer(const SupplierQuote& q, std::size_t at, double cost) {
    const double t = q.Freight + cost;
    if (t < total || (quote != nullptr && t == total && at < index)) *this = {&q, t, cost, at};
  }
};

// Where each product is demanded on one line, costing a covering quote reads
// no more demanded lines than the quote has lines.
Winner cheapestPerLine(const std::vector<PurchaseItem>& items,
                       const std::vector<SupplierQuote>& quotes, const DemandIndex& demand) {
  QuoteLineSlots lineSlots(demand);
  const auto slots = static_cast<std::size_t>(demand.slots);
  std::vector<const QuoteItem*> lines(slots, nullptr);
  std::vector<std::size_t> seenIn(slots, SIZE_MAX);
  Winner w;
  for (std::size_t q = 0; q < quotes.size(); ++q) {
    if (pickLines(quotes[q], q, lineSlots, lines, seenIn))
      w.offer(quotes[q], q, itemsCostOf(items, demand, lines));
  }
  return w;
}

// Where the demand repeats products, costing every covering quote line by
// line would cost the demanded lines times the covering quotes. A first
// walk bounds each covering quote's total from its price per product
// (quantities summed per product): the float total, summed line by line,
// lies within (lines + products + 4) * 2^-51 of the magnitude of its terms
// from that estimate. Only quotes whose lower end does not pass the least
// upper end can win; those are costed line by line, and a price list costed
// once is not costed again (equal prices give equal bits).
//
// Quotes crafted to tie within that margin with all different prices would
// each be costed, the demanded lines times their number. So the costing
// stops at costedLineLimit lines and, when quotes are left, starts again
// from the likeliest (the one with the least upper end, then by lower end)
// with as much again: what is left then can be cheaper than the winner by
// no more than the rounding margin.
Winner cheapestRepeated(const std::vector<PurchaseItem>& items,
                        const std::vector<SupplierQuote>& quotes, const DemandIndex& demand,
                        std::size_t costedLineLimit) {
  QuoteLineSlots lineSlots(demand);
  const auto slots = static_cast<std::size_t>(demand.slots);
  std::vector<double> qtySum(slots, 0.0), qtyMagnitude(slots, 0.0);
  for (std::size_t k = 0; k < items.size(); ++k) {
    const auto s = static_cast<std::size_t>(demand.slotOfLine[k]);
    const auto qty = static_cast<double>(items[k].Qty);
    qtySum[s] += qty;
    qtyMagnitude[s] += std::fabs(qty);
  }
  const double relative = static_cast<double>(items.size() + slots + 4) * std::ldexp(1.0, -51);

  std::vector<const QuoteItem*> lines(slots, nullptr);
  std::vector<std::size_t> seenIn(slots, SIZE_MAX);
  struct Covering {
    std::size_t quote;
    double low;
  };
  std::vector<Covering> covering;
  double leastHigh = kInf;
  std::size_t leastHighAt = SIZE_MAX;  // in covering
  for (std::size_t q = 0; q < quotes.size(); ++q) {
    if (!pickLines(quotes[q], q, lineSlots, lines, seenIn)) continue;
    double estimate = quotes[q].Freight, magnitude = std::fabs(quotes[q].Freight);
    for (std::size_t s = 0; s < slots; ++s) {
      estimate += lines[s]->Price * qtySum[s];
      magnitude += std::fabs(lines[s]->Price) * qtyMagnitude[s];
    }
    const double slack = magnitude * relative;
    if (std::isfinite(estimate) && std::isfinite(slack)) {
      covering.push_back({q, estimate - slack});
      if (estimate + slack < leastHigh) {
        leastHigh = estimate + slack;
        leastHighAt = covering.size() - 1;
      }
    } else {
      covering.push_back({q, -kInf});  // no bound: costed line by line
    }
  }

  // The quotes that can win.
  std::vector<Covering> candidates;
  std::size_t first = SIZE_MAX;
  for (std::size_t c = 0; c < covering.size(); ++c) {
    if (covering[c].low > leastHigh) continue;
    if (c == leastHighAt) first = candidates.size();
    candidates.push_back(covering[c]);
  }

  // The demanded lines as the costing reads them, packed: the same
  // products and sums as itemsCostOf, in the same order.
  std::vector<std::pair<std::size_t, double>> packed(items.size());
  for (std::size_t k = 0; k < items.size(); ++k) {
    packed[k] = {static_cast<std::size_t>(demand.slotOfLine[k]), static_cast<double>(items[k].Qty)};
  }
  std::vector<double> prices(slots);
  text::TextMap<double> costOfPrices;
  std::string key;

  // Offers every candidate costed now or before, costing new price lists
  // until `allowance` lines have been costed; false when some were left.
  const auto costCandidates = [&](Winner& w, std::size_t allowance) {
    std::size_t costedLines = 0;
    bool all = true;
    for (const Covering& c : candidates) {
      const std::size_t q = c.quote;
      pickLines(quotes[q], q, lineSlots, lines, seenIn);
      for (std::size_t s = 0; s < slots; ++s) prices[s] = lines[s]->Price;
      key.resize(slots * sizeof(double));
      std::memcpy(key.data(), prices.data(), slots * sizeof(double));
      auto it = costOfPrices.find(key);
      if (it == costOfPrices.end()) {
        if (costedLines >= allowance) {
          all = false;
          continue;
        }
        double itemsCost = 0.0;
        for (const auto& [slot, qty] : packed) itemsCost += prices[slot] * qty;
        it = costOfPrices.try_emplace(key, itemsCost).first;
        costedLines += items.size();
      }
      w.offer(quotes[q], q, it->second);
    }
    return all;
  };

  Winner w;
  if (costCandidates(w, costedLineLimit)) return w;
  // The limit was reached: cost once more from the likeliest, the quote
  // with the least upper end first, then by lower end, with as much again.
  auto rest = candidates.begin();
  if (first != SIZE_MAX) std::swap(*rest++, candidates[first]);
  std::sort(rest, candidates.end(), [](const Covering& a, const Covering& b) {
    return a.low != b.low ? a.low < b.low : a.quote < b.quote;
  });
  w = Winner();
  costCandidates(w, costedLineLimit);
  return w;
}

}  // namespace

std::optional<StrategyResult> singleSupplierStrategy(const std::vector<PurchaseItem>& items,
                                                     const std::vector<SupplierQuote>& quotes,
                                                     std::size_t costedLineLimit) {
  const DemandIndex demand = indexDemand(items);
  const Winner w = items.size() > static_cast<std::size_t>(demand.slots)
                       ? cheapestRepeated(items, quotes, demand, costedLineLimit)
                       : cheapestPerLine(items, quotes, demand);
  if (w.quote == nullptr) return std::nullopt;
  const SupplierQuote* best = w.quote;

  StrategyResult r;
  r.StrategyName = "Fornecedor Único (Consolidado)";
  r.SupplierName = best->SupplierName;
  r.ItemsCost = w.itemsCost;
  r.Freight = best->Freight;
  r.TotalCost = w.total;
  r.MaxDays = best->DeliveryDays;
  r.Details = "Comprar tudo de " + best->SupplierName + ". Simplifica o recebimento e faturamento.";
  for (const PurchaseItem& item : items) r.Allocation[item.ProductName] = best->SupplierName;
  return r;
}

}  // namespace tarnwel::purchase
