// The exhaustive reference for the cheapest basket: the oracle the served
// search (purchase/basket_service.h) and any other exact search are checked
// against. Test and benchmark support only; the service never runs it.
//
// searchAllocationsExhaustive(items, suppliers) tries every complete choice
// that gives each demanded line (in request order) a supplier whose quote has
// a line matching the line's product (productNamesMatch). Choices are visited
// depth-first: line 0 decided first, and on each line the suppliers in
// `suppliers.names` order (first appearance in the request). Each complete
// choice becomes an allocation (line i's ProductName, exactly as written ->
// the supplier chosen for line i; for a name on several lines the LAST line's
// choice stays) and is costed as evaluateAllocation costs it (evaluate.h,
// same bits). A choice replaces the best so far only when its TotalCost is
// strictly less, so among equally cheap choices the first reached wins.
// Returns the evaluateAllocation result of the winner, or nullopt when some
// line is quoted by no supplier (no complete choice exists) or no choice has
// a TotalCost strictly below +infinity (overflowing or NaN totals).
//
// There is no pruning, no cap and no time check: the number of choices is the
// product over the lines of the number of suppliers quoting each line. This
// is the reference against which faster exact searches are checked; the
// depth of its explicit stack equals the number of lines.
#pragma once

#include <optional>
#include <vector>

#include "purchase/records.h"
#include "purchase/supplier_table.h"

namespace tarnwel::purchase::testing {

std::optional<AllocationResult> searchAllocationsExhaustive(const std::vector<PurchaseItem>& items,
                                                            const SupplierIndex& suppliers);

// How many complete choices searchAllocationsExhaustive will cost (a line
// nobody quotes counts as one), so that callers can skip requests too large
// to enumerate.
double exhaustiveChoices(const std::vector<PurchaseItem>& items, const SupplierIndex& suppliers);

}  // namespace tarnwel::purchase::testing
