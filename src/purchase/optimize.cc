#include "purchase/optimize.h"

#include "purchase/best_cost.h"
#include "purchase/fastest.h"
#include "purchase/single_supplier.h"

namespace tarnwel::purchase {

bool isEmptyPurchase(const purchaseOptimizeReq& req) {
  return req.ItemsDemanded.empty() || req.SupplierQuotes.empty();
}

purchaseOptimizeResult optimizePurchase(const purchaseOptimizeReq& req,
                                        const BasketSearch& search) {
  purchaseOptimizeResult r;
  r.Consolidated = singleSupplierStrategy(req.ItemsDemanded, req.SupplierQuotes);
  const supplierIndex suppliers = buildSupplierTable(req.SupplierQuotes);
  r.BestCost = assembleBestCost(search(req.ItemsDemanded, suppliers), r.Consolidated);
  r.Speedy = fastestDeliveryStrategy(req.ItemsDemanded, suppliers);
  return r;
}

}  // namespace tarnwel::purchase
