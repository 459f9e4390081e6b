// Figures for technician dispatch.
//
// BM_RankRequest: POST /dispatch/rank with 1,000 technicians through the
// handler, as the server runs it: decode the body, score every technician,
// rank, encode the reply (writeJSON into an in-memory writer). The ticket is
// urgent and lists three skills, so the specialist filter and sort run.
// BM_Decode / BM_ScoreAndRank / BM_Encode time the three stages alone on the
// same body.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/dispatch_handlers.h"
#include "dispatch/dispatch_codec.h"
#include "dispatch/rank.h"
#include "dispatch/score.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tarnwel {
namespace {

// A deterministic body: technicians spread over 0.5 degrees around the
// ticket, varied skills, loads, experience and write dates (some stale).
std::string rankBody(int technicians) {
  std::string body =
      R"({"ticket":{"id":1,"name":"Poste caído na Rua A","priority":"High","category_id":[3,"Rede"],)"
      R"("category_skill_ids":[1,2,3],"location_latitude":-23.55,"location_longitude":-46.63,)"
      R"("sla_response_deadline":"2099-01-01 10:00:00"},"technicians":[)";
  char buf[512];
  for (int i = 0; i < technicians; ++i) {
    std::snprintf(buf, sizeof buf,
                  R"(%s{"id":%d,"name":"Técnico %d","skill_ids":[%d,%d,%d],)"
                  R"("current_latitude":%.6f,"current_longitude":%.6f,"write_date":"%s",)"
                  R"("work_radius_km":%d,"max_concurrent_tickets":%d,"tickets_today":%d,)"
                  R"("max_daily_tickets":6,"experience_years":%.1f,"load":%d})",
                  i == 0 ? "" : ",", 1000 + i, i, i % 5, (i * 7) % 6, (i * 3) % 4,
                  -23.55 + ((i * 37) % 100 - 50) / 200.0, -46.63 + ((i * 53) % 100 - 50) / 200.0,
                  i % 4 == 0 ? "2020-01-01 00:00:00" : "", 10 + i % 40, 1 + i % 3, i % 5,
                  (i * 13 % 150) / 10.0, i % 4);
    body += buf;
  }
  body += R"(],"config":{"specific_min_skills":2}})";
  return body;
}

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
    app::handleDispatchRank(ctx, w, req);
    replyBytes = w.bytes;
  }
  if (replyBytes == 0) state.SkipWithError("empty reply");
  state.counters["body_bytes"] = static_cast<double>(req.body.size());
  state.counters["reply_bytes"] = static_cast<double>(replyBytes);
}
BENCHMARK(BM_RankRequest)->Unit(benchmark::kMicrosecond);

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) {
    dispatch::dispatchRankReq req;
    if (json::readBody(body1000(), req) != json::ReadError::none) state.SkipWithError("refused");
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMicrosecond);

void BM_ScoreAndRank(benchmark::State& state) {
  dispatch::dispatchRankReq req;
  if (json::readBody(body1000(), req) != json::ReadError::none) state.SkipWithError("refused");
  const dispatch::Clock clock = [] { return std::chrono::system_clock::now(); };
  for (auto _ : state) {
    auto ranked = dispatch::rankTechnicians(
        dispatch::scoreTechnicians(req.Ticket, req.Technicians, clock), req.Ticket, req.Config);
    benchmark::DoNotOptimize(ranked);
  }
}
BENCHMARK(BM_ScoreAndRank)->Unit(benchmark::kMicrosecond);

void BM_Encode(benchmark::State& state) {
  dispatch::dispatchRankReq req;
  if (json::readBody(body1000(), req) != json::ReadError::none) state.SkipWithError("refused");
  const dispatch::Clock clock = [] { return std::chrono::system_clock::now(); };
  const dispatch::dispatchRankResult reply{dispatch::rankTechnicians(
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

}  // namespace
}  // namespace tarnwel

BENCHMARK_MAIN();
