// Costing of one allocation (a choice of one supplier per product name).
//
// evaluateAllocation(allocation, items, table):
//   Items cost: starts at +0.0; the allocation's entries (P, S) are visited in
//   the map's order, ascending byte order of P, and each adds
//       double(qty) * price
//   where qty is the Qty of the FIRST demanded line whose ProductName equals P
//   byte for byte (0 when none does), and price is the Price of the FIRST line
//   of the quote stored under S whose ProductName satisfies productNamesMatch
//   with P. When S has no such line (or S is not in the table) the entry adds
//   nothing at all, and S still counts as used.
//   SuppliersUsed: the distinct values of the allocation, ascending byte order.
//   Freight: starts at +0.0 and adds the Freight of each supplier used, once,
//   in SuppliersUsed order (a name absent from the table adds nothing).
//   MaxDays: starts at 0 and takes the DeliveryDays of a used supplier when it
//   is greater, so it is never below 0 (absent names count 0).
//   TotalCost = ItemsCost + Freight.
//   Allocation: a copy of the input, owned by the result.
//
// The summation order above is part of the contract: every caller that ranks
// allocations by TotalCost (the exhaustive search, any faster exact search)
// must produce these exact bits for the same allocation, so an equivalent
// costing elsewhere must add the same terms in the same order, one IEEE
// double operation at a time (no reassociation, no fused multiply-add).
//
// Pure, never fails, reads its arguments only.
#pragma once

#include <vector>

#include "purchase/records.h"
#include "purchase/supplier_table.h"

namespace tarnwel::purchase {

AllocationResult evaluateAllocation(const AllocationTable& allocation,
                                    const std::vector<PurchaseItem>& items,
                                    const SupplierTable& table);

}  // namespace tarnwel::purchase
