#include "app/dispatch_handlers.h"

#include "app/reply.h"
#include "dispatch/dispatch_codec.h"
#include "dispatch/rank.h"
#include "dispatch/score.h"
#include "json/reader.h"

namespace tarnwel::app {

void handleDispatchScore(const Context& ctx, http::ResponseWriter& w, http::Request& r) {
  dispatch::dispatchScoreReq req;
  if (json::readBody(r.body, req) != json::ReadError::none) return writeErr(w);
  const dispatch::dispatchScoreResult reply{
      dispatch::scoreTechnicians(req.Ticket, req.Technicians, ctx.clock)};
  writeJSON(w, 200, reply);
}

void handleDispatchRank(const Context& ctx, http::ResponseWriter& w, http::Request& r) {
  dispatch::dispatchRankReq req;
  if (json::readBody(r.body, req) != json::ReadError::none) return writeErr(w);
  const std::vector<dispatch::ScoredTechnician> scored =
      dispatch::scoreTechnicians(req.Ticket, req.Technicians, ctx.clock);
  const dispatch::dispatchRankResult reply{
      dispatch::rankTechnicians(scored, req.Ticket, req.Config)};
  writeJSON(w, 200, reply);
}

}  // namespace tarnwel::app
