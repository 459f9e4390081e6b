#include "purchase/fastest.h"

#include <limits>
#include <string>
#include <utility>

#include "purchase/demand_index.h"
#include "purchase/evaluate.h"
#include "text/keyed_hash.h"

namespace tarnwel::purchase {
namespace {

// Whether two demanded lines carry the same name, byte for byte: they share
// one allocation entry, so the allocation cannot have one per line.
bool repeatsAName(const std::vector<PurchaseItem>& items) {
  text::TextViewMap<char> seen;
  seen.reserve(items.size());
  for (const PurchaseItem& item : items) {
    if (!seen.try_emplace(item.ProductName, 0).second) return true;
  }
  return false;
}

}  // namespace

std::optional<StrategyResult> fastestDeliveryStrategy(const std::vector<PurchaseItem>& items,
                                                      const SupplierIndex& suppliers) {
  if (repeatsAName(items)) return std::nullopt;  // the allocation would be short
  const DemandIndex demand = indexDemand(items);
  QuoteLineSlots lineSlots(demand);
  const auto slots = static_cast<std::size_t>(demand.slots);
  std::vector<double> bestDays(slots, std::numeric_limits<double>::infinity());
  std::vector<const std::string*> chosen(slots, nullptr);

  // Suppliers in supplierNames order with a strict comparison: of several
  // suppliers tied on the fewest days, the first listed keeps the product.
  // Only the lines a quote has are visited: a second line of one product
  // in one quote finds its days no longer below.
  for (const std::string& name : suppliers.names) {
    const SupplierQuote& quote = *suppliers.table.at(name);
    const auto days = static_cast<double>(quote.DeliveryDays);
    for (const QuoteItem& line : quote.Items) {
      const int slot = lineSlots.slotOf(line.ProductName);
      if (slot < 0) continue;
      const auto k = static_cast<std::size_t>(slot);
      if (days < bestDays[k]) {
        bestDays[k] = days;
        chosen[k] = &name;
      }
    }
  }

  AllocationTable fast;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const std::string* name = chosen[static_cast<std::size_t>(demand.slotOfLine[k])];
    if (name != nullptr && !name->empty()) fast[items[k].ProductName] = *name;
  }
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
