#include "purchase/evaluate.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "purchase/demand_index.h"
#include "text/keyed_hash.h"

namespace tarnwel::purchase {
namespace {

const SupplierQuote* findQuote(const SupplierTable& table, std::string_view name) {
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

// For every entry of the allocation, in map order, the price that its
// supplier charges (the first matching line of the supplier's quote), or none.
// Each used supplier's quote is scanned once, until all the products it
// supplies are priced; each distinct spelling of a quote line is lower-cased
// once for the whole allocation, so a large allocation is priced in time
// linear in its size plus the quote lines scanned.
std::vector<std::optional<double>> entryPrices(const AllocationTable& allocation,
                                               const SupplierTable& table) {
  std::vector<std::string_view> products;
  products.reserve(allocation.size());
  text::TextViewMap<std::vector<std::size_t>> entriesOf;  // by supplier
  for (const auto& [product, supplier] : allocation) {
    entriesOf[supplier].push_back(products.size());
    products.push_back(product);
  }
  const DemandIndex keys = indexProductNames(products);
  QuoteLineSlots slots(keys);

  std::vector<std::optional<double>> prices(allocation.size());
  text::KeyedMap<int, std::vector<std::size_t>> wanted;  // slot -> entries still unpriced
  for (const auto& [supplier, entries] : entriesOf) {
    const SupplierQuote* quote = findQuote(table, supplier);
    if (quote == nullptr) continue;
    wanted.clear();
    for (std::size_t e : entries) wanted[keys.slotOfLine[e]].push_back(e);
    for (const QuoteItem& line : quote->Items) {
      if (wanted.empty()) break;
      auto it = wanted.find(slots.slotOf(line.ProductName));
      if (it == wanted.end()) continue;
      for (std::size_t e : it->second) prices[e] = line.Price;
      wanted.erase(it);  // the first matching line is the one charged
    }
  }
  return prices;
}

}  // namespace

AllocationResult evaluateAllocation(const AllocationTable& allocation,
                                    const std::vector<PurchaseItem>& items,
                                    const SupplierTable& table) {
  AllocationResult r;
  r.Allocation = allocation;

  text::TextViewMap<std::int64_t> firstQty;
  firstQty.reserve(items.size());
  for (const PurchaseItem& item : items) firstQty.try_emplace(item.ProductName, item.Qty);

  const std::vector<std::optional<double>> prices = entryPrices(allocation, table);
  double itemsCost = 0.0;
  std::size_t e = 0;
  for (const auto& entry : allocation) {
    const std::optional<double>& price = prices[e++];
    if (!price) continue;
    auto q = firstQty.find(entry.first);
    const std::int64_t qty = q == firstQty.end() ? 0 : q->second;
    itemsCost += static_cast<double>(qty) * *price;
  }

  r.SuppliersUsed.reserve(allocation.size());
  for (const auto& entry : allocation) r.SuppliersUsed.push_back(entry.second);
  std::sort(r.SuppliersUsed.begin(), r.SuppliersUsed.end());
  r.SuppliersUsed.erase(std::unique(r.SuppliersUsed.begin(), r.SuppliersUsed.end()),
                        r.SuppliersUsed.end());

  double freight = 0.0;
  std::int64_t maxDays = 0;
  for (const std::string& name : r.SuppliersUsed) {
    const SupplierQuote* quote = findQuote(table, name);
    if (quote == nullptr) continue;
    freight += quote->Freight;
    if (quote->DeliveryDays > maxDays) maxDays = quote->DeliveryDays;
  }

  r.ItemsCost = itemsCost;
  r.Freight = freight;
  r.TotalCost = itemsCost + freight;
  r.MaxDays = maxDays;
  return r;
}

}  // namespace tarnwel::purchase
