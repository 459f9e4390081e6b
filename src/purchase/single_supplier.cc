/*
 * Prices the whole demand at each quote in turn and keeps a pointer to the cheapest that covers
 * it. The demand is indexed once, before the loop, so each demanded line finds its price by slot
 * number. The result is built only after the loop, from the winner.
 */
#include "purchase/single_supplier.h"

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

  for (const SupplierQuote& quote : quotes) {
    const std::vector<const QuoteItem*> lines = matchQuoteLines(quote, lineSlots, LineRule::Last);
    double itemsCost = 0.0;
    // Stays true for an empty demand, whose total is then the freight alone.
    bool covers = true;
    for (std::size_t k = 0; k < items.size(); ++k) {
      const QuoteItem* line = lines[static_cast<std::size_t>(demand.slotOfLine[k])];
      if (line == nullptr) {
        covers = false;
        break;
      }
      itemsCost += line->Price * static_cast<double>(items[k].Qty);
    }
    if (!covers) continue;
    const double total = quote.Freight + itemsCost;
    // Starting from infinity, the first finite total is taken; a NaN total compares false and
    // never wins.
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
