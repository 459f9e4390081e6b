/*
 * Chooses between the basket search's winner and the single-supplier result by the sign of the
 * unrounded difference of their totals; round2Str only turns that difference into text afterwards.
 */
#include "purchase/best_cost.h"

#include <charconv>
#include <system_error>

namespace tarnwel::purchase {

std::string round2Str(double x) {
  // Fixed notation of the largest double takes 309 digits before the point.
  char buf[400];
  // The longest output is a sign, 309 digits, the point and two decimals, 313 characters, so it
  // fits. to_chars writes no terminator, hence the string is cut at end.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

std::optional<StrategyResult> assembleBestCost(const std::optional<AllocationResult>& best,
                                               const std::optional<StrategyResult>& single) {
  if (!best) return std::nullopt;
  const double savings = single ? single->TotalCost - best->TotalCost : 0.0;
  // A tie goes to the single supplier: 100 - 100 = 0 returns its copy. A saving of 0.004 still
  // picks the basket, though the text then reads 0.00.
  if (single && savings <= 0) {
    StrategyResult copy = *single;
    copy.StrategyName = "Melhor Custo (Consolidado)";
    return copy;
  }
  StrategyResult r;
  r.StrategyName = "Melhor Custo (Cesta Otimizada)";
  r.ItemsCost = best->ItemsCost;
  r.Freight = best->Freight;
  r.TotalCost = best->TotalCost;
  r.MaxDays = best->MaxDays;
  r.Allocation = best->Allocation;
  std::string joined;
  for (std::size_t i = 0; i < best->SuppliersUsed.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += best->SuppliersUsed[i];
  }
  r.Details = "Divisão inteligente entre " + joined + ". Economia de R$ " + round2Str(savings) +
              " comparado a comprar de um único fornecedor.";
  return r;
}

}  // namespace tarnwel::purchase
