// What a connection thread would spend on a request it handles itself: each
// body-reading route through its handler (decode, compute, encode into an
// in-memory writer), for growing bodies. The counter "per_KiB" is the time
// per KiB of body; the inline body limit (app/offload.h) is chosen from it so
// that an inline request costs well under a millisecond.
//
// BM_TinyPurchase times the purchase requests the handler answers inline
// (app/purchase_handlers.h): lines x quotes at kInlineSearchChoices complete
// choices, with amounts near the top of the double range so that the search
// has no bound and must weigh every choice.
#include <benchmark/benchmark.h>

#include <cmath>
#include <exception>
#include <string>

#include "app/context.h"
#include "app/dispatch_handlers.h"
#include "app/geo_handlers.h"
#include "app/purchase_handlers.h"
#include "bench/rank_body.h"
#include "json/reader.h"
#include "purchase/optimize.h"
#include "purchase/purchase_codec.h"

namespace tarnwel {
namespace {

struct NullWriter : http::ResponseWriter {
  http::Headers fields;
  int status = 0;
  std::size_t bytes = 0;
  http::Headers& headers() override { return fields; }
  void writeHeader(int s) override { status = s; }
  std::size_t write(std::string_view b) override {
    bytes += b.size();
    return b.size();
  }
};

// Runs handler on body once per iteration; fails the run unless it answers
// 200 with a body.
template <class Handler>
void timeHandler(benchmark::State& state, const std::string& body, Handler handler) {
  http::Request req;
  req.method = "POST";
  req.body = body;
  NullWriter w;
  for (auto _ : state) {
    w = NullWriter();
    handler(w, req);
  }
  if (w.status != 200 || w.bytes == 0) state.SkipWithError("no 200 reply");
  const double kib = static_cast<double>(body.size()) / 1024;
  state.counters["KiB"] = kib;
  state.counters["per_KiB"] = benchmark::Counter(
      kib, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DispatchRank(benchmark::State& state) {
  const app::Context ctx;
  timeHandler(state, bench::rankBody(static_cast<int>(state.range(0))),
              [&](http::ResponseWriter& w, http::Request& r) {
                app::handleDispatchRank(ctx, w, r, [](std::exception_ptr) {});
              });
}
BENCHMARK(BM_DispatchRank)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_DispatchScore(benchmark::State& state) {
  const app::Context ctx;
  timeHandler(state, bench::rankBody(static_cast<int>(state.range(0))),
              [&](http::ResponseWriter& w, http::Request& r) {
                app::handleDispatchScore(ctx, w, r, [](std::exception_ptr) {});
              });
}
BENCHMARK(BM_DispatchScore)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

// A distance request padded with an unread member of n escaped characters.
void BM_GeoDistance(benchmark::State& state) {
  std::string body = R"({"lat1":-23.55,"lng1":-46.63,"lat2":-22.9,"lng2":-43.2,"note":")";
  for (std::int64_t i = 0; i < state.range(0); ++i) body += (i % 8 == 0) ? "\\u00e9" : "a";
  body += "\"}";
  timeHandler(state, body, app::handleGeoDistance);
}
BENCHMARK(BM_GeoDistance)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

std::string purchaseBody(int lines, int quotes, bool huge) {
  std::string body = R"({"items_demanded":[)";
  for (int j = 0; j < lines; ++j) {
    if (j) body += ',';
    body += R"({"product_name":"Produto )" + std::to_string(j) + R"(","qty":)" +
            std::to_string(1 + j % 5) + "}";
  }
  body += R"(],"supplier_quotes":[)";
  for (int s = 0; s < quotes; ++s) {
    if (s) body += ',';
    body += R"({"supplier_name":"Fornecedor )" + std::to_string(s) + R"(","freight":)" +
            (huge ? "1e290" : std::to_string(5 + s % 11)) + R"(,"delivery_days":)" +
            std::to_string(1 + s % 9) + R"(,"items":[)";
    for (int j = 0; j < lines; ++j) {
      if (j) body += ',';
      body += R"({"product_name":"produto )" + std::to_string(j) + R"(","price":)" +
              std::to_string(1 + (j * 7 + s * 3) % 13) + (huge ? "e299" : "") + "}";
    }
    body += "]}";
  }
  return body + "]}";
}

// The purchase handler on a request it answers inline: (lines, quotes, huge).
void BM_TinyPurchase(benchmark::State& state) {
  const app::Context ctx;
  const int lines = static_cast<int>(state.range(0));
  const int quotes = static_cast<int>(state.range(1));
  timeHandler(state, purchaseBody(lines, quotes, state.range(2) != 0),
              [&](http::ResponseWriter& w, http::Request& r) {
                app::handlePurchaseOptimize(ctx, w, r, [](std::exception_ptr) {});
              });
  state.counters["choices"] = std::pow(quotes, lines);
}
BENCHMARK(BM_TinyPurchase)
    ->ArgsProduct({{2}, {3, 32}, {0, 1}})
    ->ArgsProduct({{5}, {4}, {0, 1}})
    ->ArgsProduct({{10}, {2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The purchase handler's decoding alone, on bodies that it would hand to the
// search pool: the request fails the inline choice bound, so only decoding
// and that check run here (the benchmark stops there by reading the body the
// same way the handler does).
void BM_PurchaseDecode(benchmark::State& state) {
  const std::string body = purchaseBody(static_cast<int>(state.range(0)), 20, false);
  for (auto _ : state) {
    purchase::PurchaseOptimizeReq req;
    benchmark::DoNotOptimize(json::readBody(body, req));
    benchmark::DoNotOptimize(purchase::choicesAtMost(req, app::kInlineSearchChoices));
  }
  const double kib = static_cast<double>(body.size()) / 1024;
  state.counters["KiB"] = kib;
  state.counters["per_KiB"] = benchmark::Counter(
      kib, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PurchaseDecode)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwel

BENCHMARK_MAIN();
