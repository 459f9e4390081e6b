// POST /dispatch/score and POST /dispatch/rank.
//
// Each reads its body into a fresh request record (dispatch/records.h),
// answers an unreadable body (malformed JSON, a non-object at the top, a
// member of the wrong kind anywhere) with writeErr (400), scores every
// technician in request order with the context's clock, and replies 200 with
//   /dispatch/score  {"scored":[...]}  one record per technician, in order
//   /dispatch/rank   {"ranked":[...]}  filtered and ordered by rankTechnicians
// An empty list is written as []. A record holding a NaN distance makes the
// reply unwritable: 200 with an empty body.
#pragma once

#include "app/context.h"
#include "http/exchange.h"

namespace tarnwel::app {

void handleDispatchScore(const Context& ctx, http::ResponseWriter& w, http::Request& r);
void handleDispatchRank(const Context& ctx, http::ResponseWriter& w, http::Request& r);

}  // namespace tarnwel::app
