/*
 * Builds the supplier index in one pass over the quotes.
 */
#include "purchase/supplier_table.h"

namespace tarnwel::purchase {

SupplierIndex buildSupplierTable(const std::vector<SupplierQuote>& quotes) {
  SupplierIndex index;
  index.table.reserve(quotes.size());
  for (const SupplierQuote& q : quotes) {
    // One look-up both finds a repeated name and inserts a new one.
    auto [it, inserted] = index.table.try_emplace(q.SupplierName, &q);
    if (inserted) {
      index.names.push_back(q.SupplierName);
    } else {
      it->second = &q;
    }
  }
  return index;
}

}  // namespace tarnwel::purchase
