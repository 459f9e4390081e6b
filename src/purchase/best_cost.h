// The cheapest-basket strategy's result: "best_cost", assembled from the
// winning allocation of a basket search (basket_service.h serves one) and the
// single-supplier result.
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

#include "purchase/records.h"

namespace tarnwel::purchase {

std::string round2Str(double x);

std::optional<StrategyResult> assembleBestCost(const std::optional<AllocationResult>& best,
                                               const std::optional<StrategyResult>& single);

}  // namespace tarnwel::purchase
