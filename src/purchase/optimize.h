// The purchase optimisation as a whole: the three strategies of one request.
//
// isEmptyPurchase(req) is true when either list of the request is empty
// (absent, null or []); such a request is answered with an empty object and
// no strategy runs.
//
// optimizePurchase(req, search) runs, in this order:
//   1. singleSupplierStrategy over the raw quotes          -> Consolidated
//   2. buildSupplierTable over the quotes
//   3. search(items, suppliers), then assembleBestCost with the result of 1
//                                                          -> BestCost
//   4. fastestDeliveryStrategy over the supplier table     -> Speedy
// Each member is nullopt when its strategy finds nothing. The basket search
// is a parameter so that any exact search (the exhaustive reference or a
// faster one giving the same winner) can serve.
// REQUIRES: !isEmptyPurchase(req).
//
// Pure and thread-safe; runs as long as the search takes.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "purchase/records.h"
#include "purchase/supplier_table.h"

namespace tarnwel::purchase {

using BasketSearch = std::function<std::optional<allocationResult>(
    const std::vector<PurchaseItem>&, const supplierIndex&)>;

bool isEmptyPurchase(const purchaseOptimizeReq& req);

purchaseOptimizeResult optimizePurchase(const purchaseOptimizeReq& req, const BasketSearch& search);

}  // namespace tarnwel::purchase
