#include "app/dispatch_handlers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "app/offload.h"
#include "app/refusal.h"
#include "app/reply.h"
#include "app/work_estimate.h"
#include "dispatch/dispatch_codec.h"
#include "dispatch/rank.h"
#include "dispatch/score.h"

namespace tarnwel::app {
namespace {

// Bodies below this are read as they come: counting costs more than growing.
constexpr std::size_t kReservedBodyBytes = 64 << 10;

// Every technician is an object, so the body's '{' bound their number from
// above (for the usual body, exactly, give or take the ticket and config).
// The room made for them is held to one body's worth of bytes, so a body of
// braces in strings costs no more than the body itself.
std::size_t technicianRoomFor(std::string_view body) {
  // memchr skips the long stretches between braces many bytes at a time.
  std::size_t braces = 0;
  const char* at = body.data();
  const char* const end = at + body.size();
  while (at < end) {
    const void* brace = std::memchr(at, '{', static_cast<std::size_t>(end - at));
    if (brace == nullptr) break;
    ++braces;
    at = static_cast<const char*>(brace) + 1;
  }
  return std::min(braces, body.size() / sizeof(dispatch::DispatchTechnician));
}

// What the reply takes per record besides its name: the member names, the
// numbers at their usual widths and the punctuation, rounded up.
constexpr std::size_t kScoredReplyRecordBytes = 200;

std::size_t scoredReplyBytes(const std::vector<dispatch::ScoredTechnician>& ranked) {
  std::size_t bytes = 16;
  for (const dispatch::ScoredTechnician& s : ranked)
    bytes += kScoredReplyRecordBytes + s.TechnicianName.size();
  return bytes;
}

}  // namespace

void handleDispatchScore(const Context& ctx, http::ResponseWriter& w, http::Request& r,
                         http::Done done) {
  auto req = std::make_shared<dispatch::DispatchScoreReq>();
  if (r.body.size() >= kReservedBodyBytes) req->Technicians.reserve(technicianRoomFor(r.body));
  if (!readBodyOrRefuse(w, r, *req)) return done(nullptr);
  computeWhereItFits(ctx.compute, estimatedWork(*req), w, r, std::move(done),
                     [ctx, req](http::ResponseWriter& out, http::Request&) {
                       const dispatch::DispatchScoreResult reply{dispatch::scoreTechnicians(
                           req->Ticket, std::move(req->Technicians), ctx.clock)};
                       // Freed before the reply is encoded.
                       std::vector<dispatch::DispatchTechnician>().swap(req->Technicians);
                       writeJSON(out, 200, reply, scoredReplyBytes(reply.Scored));
                     });
}

void handleDispatchRank(const Context& ctx, http::ResponseWriter& w, http::Request& r,
                        http::Done done) {
  auto req = std::make_shared<dispatch::DispatchRankReq>();
  // Room for every technician at once: the vector is not regrown (and its
  // records moved) as the list is read.
  if (r.body.size() >= kReservedBodyBytes) req->Technicians.reserve(technicianRoomFor(r.body));
  if (!readBodyOrRefuse(w, r, *req)) return done(nullptr);
  computeWhereItFits(ctx.compute, estimatedWork(*req), w, r, std::move(done),
                     [ctx, req](http::ResponseWriter& out, http::Request&) {
                       // Nothing reads the technicians after scoring: their
                       // names move into the scores, which are ranked in place.
                       std::vector<dispatch::ScoredTechnician> scored = dispatch::scoreTechnicians(
                           req->Ticket, std::move(req->Technicians), ctx.clock);
                       // Freed before ranking and encoding take their own room.
                       std::vector<dispatch::DispatchTechnician>().swap(req->Technicians);
                       const dispatch::DispatchRankResult reply{
                           dispatch::rankTechnicians(std::move(scored), req->Ticket, req->Config)};
                       writeJSON(out, 200, reply, scoredReplyBytes(reply.Ranked));
                     });
}

}  // namespace tarnwel::app
