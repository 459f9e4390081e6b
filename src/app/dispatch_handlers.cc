#include "app/dispatch_handlers.h"

#include <memory>
#include <utility>

#include "app/offload.h"
#include "app/refusal.h"
#include "app/reply.h"
#include "app/work_estimate.h"
#include "dispatch/dispatch_codec.h"
#include "dispatch/rank.h"
#include "dispatch/score.h"

namespace tarnwel::app {

void handleDispatchScore(const Context& ctx, http::ResponseWriter& w, http::Request& r,
                         http::Done done) {
  auto req = std::make_shared<dispatch::DispatchScoreReq>();
  if (!readBodyOrRefuse(w, r, *req)) return done(nullptr);
  computeWhereItFits(ctx.compute, estimatedWork(*req), w, r, std::move(done),
                     [ctx, req](http::ResponseWriter& out, http::Request&) {
                       const dispatch::DispatchScoreResult reply{
                           dispatch::scoreTechnicians(req->Ticket, req->Technicians, ctx.clock)};
                       writeJSON(out, 200, reply);
                     });
}

void handleDispatchRank(const Context& ctx, http::ResponseWriter& w, http::Request& r,
                        http::Done done) {
  auto req = std::make_shared<dispatch::DispatchRankReq>();
  if (!readBodyOrRefuse(w, r, *req)) return done(nullptr);
  computeWhereItFits(ctx.compute, estimatedWork(*req), w, r, std::move(done),
                     [ctx, req](http::ResponseWriter& out, http::Request&) {
                       const std::vector<dispatch::ScoredTechnician> scored =
                           dispatch::scoreTechnicians(req->Ticket, req->Technicians, ctx.clock);
                       const dispatch::DispatchRankResult reply{
                           dispatch::rankTechnicians(scored, req->Ticket, req->Config)};
                       writeJSON(out, 200, reply);
                     });
}

}  // namespace tarnwel::app
