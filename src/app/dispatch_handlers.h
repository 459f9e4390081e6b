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
//
// Each decodes where it is called and then computes there, or on the
// context's compute pool when the decoded technicians ask for more work than
// the offload rule lets a connection thread do (offload.h,
// work_estimate.h); done is called once the reply is written.
#pragma once

#include "app/context.h"
#include "http/exchange.h"

namespace tarnwel::app {

void handleDispatchScore(const Context& ctx, http::ResponseWriter& w, http::Request& r,
                         http::Done done);
void handleDispatchRank(const Context& ctx, http::ResponseWriter& w, http::Request& r,
                        http::Done done);

}  // namespace tarnwel::app
