#include "purchase/single_supplier.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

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

  // The smallest total wins; a tie keeps the earlier quote.
  void offer(const SupplierQuote& q, double cost) {
    const double t = q.Freight + cost;
    if (t < total) *this = {&q, t, cost};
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
      w.offer(quotes[q], itemsCostOf(items, demand, lines));
  }
  return w;
}

// Where the demand repeats products, costing every covering quote line by
// line would cost the demanded lines times the covering quotes. A first
// walk bounds each covering quote's total from its price per product
// (quantities summed per product): the float total, summed line by line,
// lies within (lines + products + 4) * 2^-51 of the magnitude of its terms
// from that estimate. Only quotes whose lower end does not pass the least
// upper end can win; those are costed line by line, in order, and a price
// list costed once is not costed again (equal prices give equal bits).
Winner cheapestRepeated(const std::vector<PurchaseItem>& items,
                        const std::vector<SupplierQuote>& quotes, const DemandIndex& demand) {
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
  std::vector<std::size_t> covering;
  std::vector<double> low;
  double leastHigh = kInf;
  for (std::size_t q = 0; q < quotes.size(); ++q) {
    if (!pickLines(quotes[q], q, lineSlots, lines, seenIn)) continue;
    double estimate = quotes[q].Freight, magnitude = std::fabs(quotes[q].Freight);
    for (std::size_t s = 0; s < slots; ++s) {
      estimate += lines[s]->Price * qtySum[s];
      magnitude += std::fabs(lines[s]->Price) * qtyMagnitude[s];
    }
    const double slack = magnitude * relative;
    covering.push_back(q);
    if (std::isfinite(estimate) && std::isfinite(slack)) {
      low.push_back(estimate - slack);
      leastHigh = std::min(leastHigh, estimate + slack);
    } else {
      low.push_back(-kInf);  // no bound: costed line by line
    }
  }

  text::TextMap<double> costOfPrices;
  std::string key;
  Winner w;
  for (std::size_t c = 0; c < covering.size(); ++c) {
    if (low[c] > leastHigh) continue;
    const std::size_t q = covering[c];
    pickLines(quotes[q], q, lineSlots, lines, seenIn);
    key.resize(slots * sizeof(double));
    for (std::size_t s = 0; s < slots; ++s)
      std::memcpy(key.data() + s * sizeof(double), &lines[s]->Price, sizeof(double));
    auto [it, fresh] = costOfPrices.try_emplace(key, 0.0);
    if (fresh) it->second = itemsCostOf(items, demand, lines);
    w.offer(quotes[q], it->second);
  }
  return w;
}

}  // namespace

std::optional<StrategyResult> singleSupplierStrategy(const std::vector<PurchaseItem>& items,
                                                     const std::vector<SupplierQuote>& quotes) {
  const DemandIndex demand = indexDemand(items);
  const Winner w = items.size() > static_cast<std::size_t>(demand.slots)
                       ? cheapestRepeated(items, quotes, demand)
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
