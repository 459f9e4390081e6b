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
// choicesAtMost(req, bound) is true when the basket search of req has at
// most `bound` complete choices to weigh even if it had to try every one:
// (supplier quotes)^(demanded lines) <= bound, computed without overflow.
// Lines sharing a name and quotes sharing a supplier only shrink the true
// count. Such a request is answered in time proportional to its size.
//
// Pure and thread-safe; runs as long as the search takes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "purchase/records.h"
#include "purchase/supplier_table.h"

namespace tarnwel::purchase {

using BasketSearch = std::function<std::optional<AllocationResult>(const std::vector<PurchaseItem>&,
                                                                   const SupplierIndex&)>;

bool isEmptyPurchase(const PurchaseOptimizeReq& req);

bool choicesAtMost(const PurchaseOptimizeReq& req, std::uint64_t bound);

PurchaseOptimizeResult optimizePurchase(const PurchaseOptimizeReq& req, const BasketSearch& search);

}  // namespace tarnwel::purchase
