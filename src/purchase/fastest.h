// The fastest-delivery strategy ("speedy"): each demanded line goes to the
// supplier that delivers soonest among those quoting its product, whatever
// the price.
//
// fastestDeliveryStrategy(items, suppliers) sees suppliers through the
// supplier table (only the last quote under each name). For each demanded
// line, in request order, the chosen supplier is the one with the fewest
// DeliveryDays (compared as doubles) among those whose quote has a line
// matching the product (names.h); among tied suppliers the first in
// `suppliers.names` order is chosen. The line's name, exactly as written, is
// mapped to the chosen name, replacing an entry of an earlier line with the
// same name. A line is left unassigned when nobody quotes its product or the
// chosen supplier's name is empty.
//
// The result exists only when the allocation ends with one entry per demanded
// line, so an unquoted product, an empty fastest name or one product name on
// two lines gives nullopt. Otherwise the allocation is costed by
// evaluateAllocation (first matching line's price, freight once per supplier,
// MaxDays never below 0): "Prazo Mínimo (Urgência)", no supplier name, and
// the details "Foco total em prazo. Recebimento acelerado em <MaxDays> dias.".
//
// Quote lines are indexed by lower-cased name and only the lines each quote
// has are visited, so the cost is linear in the request size.
//
// Pure and thread-safe.
#pragma once

#include <optional>
#include <vector>

#include "purchase/records.h"
#include "purchase/supplier_table.h"

namespace tarnwel::purchase {

std::optional<StrategyResult> fastestDeliveryStrategy(const std::vector<PurchaseItem>& items,
                                                      const SupplierIndex& suppliers);

}  // namespace tarnwel::purchase
