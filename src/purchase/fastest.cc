/*
 * Picks a supplier for each distinct product, then prices the picks as one allocation. The choice
 * works on slots, so demanded lines differing only in letter case share a supplier, while the
 * allocation is keyed by the name as written. Prices play no part until evaluateAllocation runs at
 * the end.
 */
#include "purchase/fastest.h"

#include <limits>
#include <string>
#include <utility>

#include "purchase/demand_index.h"
#include "purchase/evaluate.h"

namespace tarnwel::purchase {

std::optional<StrategyResult> fastestDeliveryStrategy(const std::vector<PurchaseItem>& items,
                                                      const SupplierIndex& suppliers) {
  const DemandIndex demand = indexDemand(items);
  QuoteLineSlots lineSlots(demand);
  const auto slots = static_cast<std::size_t>(demand.slots);
  std::vector<double> bestDays(slots, std::numeric_limits<double>::infinity());
  std::vector<const std::string*> chosen(slots, nullptr);

  // Suppliers in supplierNames order with a strict comparison: of several
  // suppliers tied on the fewest days, the first listed keeps the product.
  for (const std::string& name : suppliers.names) {
    // Each listed name must be a key of the table, since at() throws otherwise.
    const SupplierQuote& quote = *suppliers.table.at(name);
    const auto days = static_cast<double>(quote.DeliveryDays);
    const std::vector<const QuoteItem*> lines = matchQuoteLines(quote, lineSlots, LineRule::First);
    for (std::size_t slot = 0; slot < slots; ++slot) {
      if (lines[slot] != nullptr && days < bestDays[slot]) {
        bestDays[slot] = days;
        // Points into suppliers.names, which outlives this call, so no name is copied until the
        // allocation is filled.
        chosen[slot] = &name;
      }
    }
  }

  AllocationTable fast;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const std::string* name = chosen[static_cast<std::size_t>(demand.slotOfLine[k])];
    if (name != nullptr && !name->empty()) fast[items[k].ProductName] = *name;
  }
  // Two lines both named Arroz leave one key, 1 != 2, and give no result; Arroz and arroz are two
  // keys and pass. An empty demand passes as well, 0 == 0.
  if (fast.size() != items.size()) return std::nullopt;

  AllocationResult a = evaluateAllocation(fast, items, suppliers.table);
  StrategyResult r;
  r.StrategyName = "Prazo Mínimo (Urgência)";
  r.ItemsCost = a.ItemsCost;
  r.Freight = a.Freight;
  r.TotalCost = a.TotalCost;
  r.MaxDays = a.MaxDays;
  r.Details =
      "Foco total em prazo. Recebimento acelerado em " + std::to_string(a.MaxDays) + " dias.";
  r.Allocation = std::move(fast);
  return r;
}

}  // namespace tarnwel::purchase
