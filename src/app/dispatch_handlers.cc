#include "app/dispatch_handlers.h"

#include "app/refusal.h"
#include "app/reply.h"
#include "dispatch/dispatch_codec.h"
#include "dispatch/rank.h"
#include "dispatch/score.h"
#include "json/reader.h"

namespace tarnwel::app {

void handleDispatchScore(const Context& ctx, http::ResponseWriter& w, http::Request& r) {
  dispatch::DispatchScoreReq req;
  std::string why;
  if (const json::ReadError e = json::readBody(r.body, req, &why); e != json::ReadError::None) {
    return refuseBody(w, r, e, why);
  }
  const dispatch::DispatchScoreResult reply{
      dispatch::scoreTechnicians(req.Ticket, req.Technicians, ctx.clock)};
  writeJSON(w, 200, reply);
}

void handleDispatchRank(const Context& ctx, http::ResponseWriter& w, http::Request& r) {
  dispatch::DispatchRankReq req;
  std::string why;
  if (const json::ReadError e = json::readBody(r.body, req, &why); e != json::ReadError::None) {
    return refuseBody(w, r, e, why);
  }
  const std::vector<dispatch::ScoredTechnician> scored =
      dispatch::scoreTechnicians(req.Ticket, req.Technicians, ctx.clock);
  const dispatch::DispatchRankResult reply{
      dispatch::rankTechnicians(scored, req.Ticket, req.Config)};
  writeJSON(w, 200, reply);
}

}  // namespace tarnwel::app
