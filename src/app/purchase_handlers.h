// POST /purchase/optimize.
//
// Reads the body into a fresh purchaseOptimizeReq (purchase/records.h) and
// answers:
//   - an unreadable body (malformed JSON, a non-object at the top, a member of
//     the wrong kind anywhere, such as a "qty" with a fraction): writeErr (400);
//   - "items_demanded" or "supplier_quotes" empty (absent, null or []): 200
//     with {};
//   - otherwise 200 with {"best_cost":..,"consolidated":..,"speedy":..}, each
//     a strategy object or null (purchase/optimize.h). A reply holding an
//     infinite amount goes out as 200 with an empty body.
//
// The basket search can take long, so the whole request (decoding included)
// is handled on the context's worker pool, never on the connection's thread;
// the reply is written from the worker and Done is called there, with the
// failure if the work threw. Without a pool (tests) it runs inline.
#pragma once

#include "app/context.h"
#include "http/exchange.h"

namespace tarnwel::app {

void handlePurchaseOptimize(const Context& ctx, http::ResponseWriter& w, http::Request& r,
                            http::Done done);

}  // namespace tarnwel::app
