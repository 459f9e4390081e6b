#include "purchase/single_supplier.h"

#include <cstdint>
#include <limits>

#include "purchase/demand_index.h"

namespace tarnwel::purchase {

std::optional<StrategyResult> singleSupplierStrategy(const std::vector<PurchaseItem>& items,
                                                     const std::vector<SupplierQuote>& quotes) {
  const DemandIndex demand = indexDemand(items);
  QuoteLineSlots lineSlots(demand);
  double bestTotal = std::numeric_limits<double>::infinity();
  const SupplierQuote* best = nullptr;
  double bestItemsCost = 0;

  // Per slot, the quote's last line naming it; seenIn tells which quote set
  // it, so nothing per slot is reset between quotes.
  const auto slots = static_cast<std::size_t>(demand.slots);
  std::vector<const QuoteItem*> lines(slots, nullptr);
  std::vector<std::size_t> seenIn(slots, SIZE_MAX);
  for (std::size_t q = 0; q < quotes.size(); ++q) {
    const SupplierQuote& quote = quotes[q];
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
    if (covered != slots) continue;
    double itemsCost = 0.0;
    for (std::size_t k = 0; k < items.size(); ++k) {
      const QuoteItem* line = lines[static_cast<std::size_t>(demand.slotOfLine[k])];
      itemsCost += line->Price * static_cast<double>(items[k].Qty);
    }
    const double total = quote.Freight + itemsCost;
    if (total < bestTotal) {
      bestTotal = total;
      best = &quote;
      bestItemsCost = itemsCost;
    }
  }
  if (best == nullptr) return std::nullopt;

  StrategyResult r;
  r.StrategyName = "Fornecedor Único (Consolidado)";
  r.SupplierName = best->SupplierName;
  r.ItemsCost = bestItemsCost;
  r.Freight = best->Freight;
  r.TotalCost = bestTotal;
  r.MaxDays = best->DeliveryDays;
  r.Details = "Comprar tudo de " + best->SupplierName + ". Simplifica o recebimento e faturamento.";
  for (const PurchaseItem& item : items) r.Allocation[item.ProductName] = best->SupplierName;
  return r;
}

}  // namespace tarnwel::purchase
