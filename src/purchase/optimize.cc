/*
 * Answers one purchase request by running its strategies in turn, with the single-supplier result
 * feeding the best-cost assembly and one supplier table shared by the later two.
 */
#include "purchase/optimize.h"

#include "purchase/best_cost.h"
#include "purchase/fastest.h"
#include "purchase/single_supplier.h"

namespace tarnwel::purchase {

bool isEmptyPurchase(const PurchaseOptimizeReq& req) {
  return req.ItemsDemanded.empty() || req.SupplierQuotes.empty();
}

bool choicesAtMost(const PurchaseOptimizeReq& req, std::uint64_t bound) {
  const std::uint64_t perLine = req.SupplierQuotes.size();
  std::uint64_t choices = 1;
  for (std::size_t k = 0; k < req.ItemsDemanded.size(); ++k) {
    if (perLine == 0) return true;  // no choice at all
    // Dividing first avoids overflow: with bound 10 and 3 quotes, choices grows 1, 3, 9, then 9 >
    // 10 / 3 stops the third line.
    if (choices > bound / perLine) return false;
    choices *= perLine;
  }
  // Decides only when no line was demanded: choices is still 1, so bound 0 gives false.
  return choices <= bound;
}

PurchaseOptimizeResult optimizePurchase(const PurchaseOptimizeReq& req,
                                        const BasketSearch& search) {
  PurchaseOptimizeResult r;
  r.Consolidated = singleSupplierStrategy(req.ItemsDemanded, req.SupplierQuotes);
  const SupplierIndex suppliers = buildSupplierTable(req.SupplierQuotes);
  // Reads r.Consolidated, so that must be set first.
  r.BestCost = assembleBestCost(search(req.ItemsDemanded, suppliers), r.Consolidated);
  r.Speedy = fastestDeliveryStrategy(req.ItemsDemanded, suppliers);
  return r;
}

}  // namespace tarnwel::purchase
