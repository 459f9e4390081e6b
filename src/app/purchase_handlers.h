// POST /purchase/optimize.
//
// Reads the body into a fresh PurchaseOptimizeReq (purchase/records.h) and
// answers:
//   - an unreadable body (malformed JSON, a non-object at the top, a member of
//     the wrong kind anywhere, such as a "qty" with a fraction): writeErr (400);
//   - "items_demanded" or "supplier_quotes" empty (absent, null or []): 200
//     with {};
//   - otherwise 200 with {"best_cost":..,"consolidated":..,"speedy":..}, each
//     a strategy object or null (purchase/optimize.h). A reply holding an
//     infinite amount goes out as 200 with an empty body.
//
// Where the work runs: the handler decodes where it is called (the route
// hands large bodies to a worker first, offload.h). A request whose search
// has at most kInlineSearchChoices complete choices (purchase::choicesAtMost)
// never waits behind budget-long searches: even tried exhaustively its search
// takes microseconds. It is answered right there, or on the context's compute
// pool when its lines, quotes and names ask for more work than the offload
// rule lets a connection thread do (offload.h, work_estimate.h: a reply of
// tens of MB from a 32 KiB body). Any other request goes through
// runSearch (admission.h): it is queued on the context's search pool, or
// turned away with 503 when too many searches already wait; its reply is
// written from the worker, and Done called there.
//
// A client that goes away (r.clientGone) stops its search at the next budget
// check; the search's result is then dropped: nothing is written, no budget
// notice is logged, and Done is called as usual.
#pragma once

#include <cstdint>

#include "app/context.h"
#include "http/exchange.h"

namespace tarnwel::app {

inline constexpr std::uint64_t kInlineSearchChoices = 1024;

void handlePurchaseOptimize(const Context& ctx, http::ResponseWriter& w, http::Request& r,
                            http::Done done);

}  // namespace tarnwel::app
