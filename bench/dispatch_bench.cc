// Figures for technician dispatch.
//
// BM_RankRequest: POST /dispatch/rank with 1,000 technicians through the
// handler, as the server runs it: decode the body, score every technician,
// rank, encode the reply (writeJSON into an in-memory writer). The ticket is
// urgent and lists three skills, so the specialist filter and sort run.
// BM_Decode / BM_ScoreAndRank / BM_Encode time the three stages alone on the
// same body. BM_EncodeLarge encodes the reply to 200,000 technicians (tens
// of MB, into a buffer reused across iterations, as the handler's is) and
// reports bytes of JSON per second. BM_LongTicket/<skills>/<technicians>
// scores and ranks technicians for a ticket listing many skill ids and a long
// deadline text, which are worked out once per request, not per technician.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "app/dispatch_handlers.h"
#include "bench/rank_body.h"
#include "dispatch/dispatch_codec.h"
#include "dispatch/rank.h"
#include "dispatch/score.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tarnwel {
namespace {

using bench::rankBody;

struct NullWriter : http::ResponseWriter {
  http::Headers fields;
  std::size_t bytes = 0;
  http::Headers& headers() override { return fields; }
  void writeHeader(int) override {}
  std::size_t write(std::string_view b) override {
    bytes += b.size();
    return b.size();
  }
};

const std::string& body1000() {
  static const std::string body = rankBody(1000);
  return body;
}

void BM_RankRequest(benchmark::State& state) {
  app::Context ctx;
  http::Request req;
  req.method = "POST";
  req.body = body1000();
  std::size_t replyBytes = 0;
  for (auto _ : state) {
    NullWriter w;
    app::handleDispatchRank(ctx, w, req, [](std::exception_ptr) {});
    replyBytes = w.bytes;
  }
  if (replyBytes == 0) state.SkipWithError("empty reply");
  state.counters["body_bytes"] = static_cast<double>(req.body.size());
  state.counters["reply_bytes"] = static_cast<double>(replyBytes);
}
BENCHMARK(BM_RankRequest)->Unit(benchmark::kMicrosecond);

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) {
    dispatch::DispatchRankReq req;
    if (json::readBody(body1000(), req) != json::ReadError::None) state.SkipWithError("refused");
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMicrosecond);

void BM_ScoreAndRank(benchmark::State& state) {
  dispatch::DispatchRankReq req;
  if (json::readBody(body1000(), req) != json::ReadError::None) state.SkipWithError("refused");
  const dispatch::Clock clock = [] { return std::chrono::system_clock::now(); };
  for (auto _ : state) {
    auto ranked = dispatch::rankTechnicians(
        dispatch::scoreTechnicians(req.Ticket, req.Technicians, clock), req.Ticket, req.Config);
    benchmark::DoNotOptimize(ranked);
  }
}
BENCHMARK(BM_ScoreAndRank)->Unit(benchmark::kMicrosecond);

void BM_LongTicket(benchmark::State& state) {
  dispatch::DispatchRankReq req;
  for (std::int64_t k = 0; k < state.range(0); ++k) req.Ticket.CategorySkillIDs.push_back(k * 7);
  req.Ticket.SLAResponseDeadline = "2099-01-01 10:00:00";
  req.Ticket.SLAResponseDeadline.append(10000, '0');
  for (std::int64_t t = 0; t < state.range(1); ++t) {
    dispatch::DispatchTechnician tech;
    tech.ID = t;
    tech.SkillIDs = {t * 7, t * 7 + 1};
    req.Technicians.push_back(tech);
  }
  const dispatch::Clock clock = [] { return std::chrono::system_clock::now(); };
  for (auto _ : state) {
    auto ranked = dispatch::rankTechnicians(
        dispatch::scoreTechnicians(req.Ticket, req.Technicians, clock), req.Ticket, req.Config);
    benchmark::DoNotOptimize(ranked);
  }
}
BENCHMARK(BM_LongTicket)
    ->Args({60000, 1000})
    ->Args({60000, 2000})
    ->Args({60000, 4000})
    ->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  dispatch::DispatchRankReq req;
  if (json::readBody(body1000(), req) != json::ReadError::None) state.SkipWithError("refused");
  const dispatch::Clock clock = [] { return std::chrono::system_clock::now(); };
  const dispatch::DispatchRankResult reply{dispatch::rankTechnicians(
      dispatch::scoreTechnicians(req.Ticket, req.Technicians, clock), req.Ticket, req.Config)};
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!json::encode(out, reply)) state.SkipWithError("unwritable");
    benchmark::DoNotOptimize(out);
  }
  state.counters["ranked"] = static_cast<double>(reply.Ranked.size());
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMicrosecond);

void BM_EncodeLarge(benchmark::State& state) {
  dispatch::DispatchRankReq req;
  if (json::readBody(rankBody(200000), req) != json::ReadError::None) {
    state.SkipWithError("refused");
  }
  const dispatch::Clock clock = [] { return std::chrono::system_clock::now(); };
  const dispatch::DispatchRankResult reply{dispatch::rankTechnicians(
      dispatch::scoreTechnicians(req.Ticket, req.Technicians, clock), req.Ticket, req.Config)};
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!json::encode(out, reply)) state.SkipWithError("unwritable");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.counters["reply_bytes"] = static_cast<double>(out.size());
  state.counters["ranked"] = static_cast<double>(reply.Ranked.size());
}
BENCHMARK(BM_EncodeLarge)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwel

BENCHMARK_MAIN();
