/*
 * Takes each dispatch request from body to reply within one call: decode, score, for ranking also
 * filter and order, then encode. Both handlers share the scoring step and keep no state between
 * calls.
 */
#include "app/dispatch_handlers.h"

#include "app/reply.h"
#include "dispatch/dispatch_codec.h"
#include "dispatch/rank.h"
#include "dispatch/score.h"
#include "json/reader.h"

namespace tarnwel::app {

void handleDispatchScore(const Context& ctx, http::ResponseWriter& w, http::Request& r) {
  dispatch::DispatchScoreReq req;
  // The return matters: writeErr has already sent a status, and going on would send a second
  // reply.
  if (json::readBody(r.body, req) != json::ReadError::None) return writeErr(w);
  const dispatch::DispatchScoreResult reply{
      dispatch::scoreTechnicians(req.Ticket, req.Technicians, ctx.clock)};
  writeJSON(w, 200, reply);
}

void handleDispatchRank(const Context& ctx, http::ResponseWriter& w, http::Request& r) {
  dispatch::DispatchRankReq req;
  if (json::readBody(r.body, req) != json::ReadError::None) return writeErr(w);
  const std::vector<dispatch::ScoredTechnician> scored =
      dispatch::scoreTechnicians(req.Ticket, req.Technicians, ctx.clock);
  const dispatch::DispatchRankResult reply{
      dispatch::rankTechnicians(scored, req.Ticket, req.Config)};
  writeJSON(w, 200, reply);
}

}  // namespace tarnwel::app
