/*
 * Reduces names to small integers so that demand and quotes are joined through arrays. The demand
 * is indexed first; a QuoteLineSlots built on that index then resolves quote lines, and
 * matchQuoteLines lays one quote out by slot. Passing the same resolver for successive quotes lets
 * later ones reuse the spellings already seen.
 */
#include "purchase/demand_index.h"

#include "purchase/names.h"

namespace tarnwel::purchase {

DemandIndex indexProductNames(const std::vector<std::string_view>& names) {
  DemandIndex d;
  d.slotOfLine.reserve(names.size());
  d.slotOfKey.reserve(names.size());
  for (std::string_view name : names) {
    // try_emplace leaves an existing entry alone, so the keys a, b, a give slots 0, 1, 0 and the
    // numbers stay dense.
    auto [it, inserted] = d.slotOfKey.try_emplace(productKey(name), d.slots);
    if (inserted) ++d.slots;
    d.slotOfLine.push_back(it->second);
  }
  return d;
}

DemandIndex indexDemand(const std::vector<PurchaseItem>& items) {
  std::vector<std::string_view> names;
  names.reserve(items.size());
  for (const PurchaseItem& item : items) names.push_back(item.ProductName);
  return indexProductNames(names);
}

int QuoteLineSlots::slotOf(std::string_view name) {
  auto known = bySpelling_.find(name);
  if (known != bySpelling_.end()) return known->second;
  auto it = demand_.slotOfKey.find(productKey(name));
  const int slot = it == demand_.slotOfKey.end() ? -1 : it->second;
  // Misses are remembered as -1 too, so an undemanded spelling is also lower-cased only once.
  bySpelling_.emplace(name, slot);
  return slot;
}

std::vector<const QuoteItem*> matchQuoteLines(const SupplierQuote& quote, QuoteLineSlots& slots,
                                              LineRule rule) {
  std::vector<const QuoteItem*> lines(static_cast<std::size_t>(slots.slots()), nullptr);
  for (const QuoteItem& line : quote.Items) {
    const int slot = slots.slotOf(line.ProductName);
    if (slot < 0) continue;
    const QuoteItem*& chosen = lines[static_cast<std::size_t>(slot)];
    if (chosen == nullptr || rule == LineRule::Last) chosen = &line;
  }
  return lines;
}

}  // namespace tarnwel::purchase
