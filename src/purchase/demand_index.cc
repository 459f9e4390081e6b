#include "purchase/demand_index.h"

#include "purchase/names.h"

namespace tarnwel::purchase {

demandIndex indexDemand(const std::vector<PurchaseItem>& items) {
  demandIndex d;
  d.slotOfLine.reserve(items.size());
  d.slotOfKey.reserve(items.size());
  for (const PurchaseItem& item : items) {
    auto [it, inserted] = d.slotOfKey.try_emplace(productKey(item.ProductName), d.slots);
    if (inserted) ++d.slots;
    d.slotOfLine.push_back(it->second);
  }
  return d;
}

std::vector<const QuoteItem*> matchQuoteLines(const SupplierQuote& quote, const demandIndex& demand,
                                              lineRule rule) {
  std::vector<const QuoteItem*> lines(static_cast<std::size_t>(demand.slots), nullptr);
  for (const QuoteItem& line : quote.Items) {
    auto it = demand.slotOfKey.find(productKey(line.ProductName));
    if (it == demand.slotOfKey.end()) continue;
    const QuoteItem*& slot = lines[static_cast<std::size_t>(it->second)];
    if (slot == nullptr || rule == lineRule::last) slot = &line;
  }
  return lines;
}

}  // namespace tarnwel::purchase
