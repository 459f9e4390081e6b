// The cheapest-basket strategy: the exhaustive reference search, and the
// assembly of its "best_cost" result.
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
//
// round2Str(x) writes x in fixed notation with exactly two decimals,
// correctly rounded from the exact binary value, exact ties to the even digit
// (0.125 -> "0.12", 0.375 -> "0.38", 15 -> "15.00"); no grouping, no exponent.
//
// assembleBestCost(best, single) builds "best_cost" from the search's winner
// and the single-supplier result:
//   - no winner: nullopt;
//   - savings = single->TotalCost - best->TotalCost, or 0 without `single`;
//   - savings <= 0 with a `single`: a copy of *single whose StrategyName is
//     "Melhor Custo (Consolidado)" (supplier, costs, days, details and
//     allocation unchanged);
//   - otherwise the basket: "Melhor Custo (Cesta Otimizada)", no supplier
//     name, the winner's costs, days and allocation, and the details
//     "Divisão inteligente entre <SuppliersUsed joined by ", ">. Economia de
//     R$ <round2Str(savings)> comparado a comprar de um único fornecedor."
//
// All pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "purchase/records.h"
#include "purchase/supplier_table.h"

namespace tarnwel::purchase {

std::optional<allocationResult> searchAllocationsExhaustive(const std::vector<PurchaseItem>& items,
                                                            const supplierIndex& suppliers);

std::string round2Str(double x);

std::optional<strategyResult> assembleBestCost(const std::optional<allocationResult>& best,
                                               const std::optional<strategyResult>& single);

}  // namespace tarnwel::purchase
