// Decoding large request bodies into their records, beside simdjson's DOM
// parse of the same bytes (built only when libsimdjson is installed; it
// builds a generic tree, not our records, so it is a yardstick for the
// scanning, not a like-for-like decoder).
//
// BM_DecodeRank: the POST /dispatch/rank body of 200,000 technicians
// (bench/rank_body.h, about 52 MB) into a DispatchRankReq.
// BM_DecodePurchase: a POST /purchase/optimize body of 250 suppliers quoting
// 2,000 lines each (bench/purchase_body.h, about 21 MB) into a
// PurchaseOptimizeReq.
// BM_SimdjsonRank / BM_SimdjsonPurchase: simdjson's DOM parse of the same
// bodies, with a parser reused across iterations as its documentation
// advises.
//
// Only the read is timed: the records are freed with the clock paused, as
// the handler frees them after its reply. A fresh record's memory is new to
// the process each time, and first touches of its pages (the kernel's page
// faults) take a large share of the time; the *Reused variants read into
// one record again and again, whose lists keep their capacity, to show the
// reading itself. Each reports bytes of JSON per second; run each benchmark
// in its own process when comparing builds, since what ran before changes
// the heap a benchmark starts from.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/purchase_body.h"
#include "bench/rank_body.h"
#include "dispatch/dispatch_codec.h"
#include "json/reader.h"
#include "purchase/purchase_codec.h"

#if TARNWEL_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace tarnwel {
namespace {

const std::string& rankBody() {
  static const std::string body = bench::rankBody(200000);
  return body;
}

const std::string& purchaseBody() {
  static const std::string body = bench::purchaseBody(2000, 250, 1, false);
  return body;
}

template <class R>
void decodeInto(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto* req = new R;
    if (json::readBody(body, *req) != json::ReadError::None) state.SkipWithError("refused");
    benchmark::DoNotOptimize(req);
    state.PauseTiming();
    delete req;
    state.ResumeTiming();
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

template <class R>
void decodeReused(benchmark::State& state, const std::string& body) {
  R req;
  for (auto _ : state) {
    if (json::readBody(body, req) != json::ReadError::None) state.SkipWithError("refused");
    benchmark::DoNotOptimize(req);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_DecodeRank(benchmark::State& state) {
  decodeInto<dispatch::DispatchRankReq>(state, rankBody());
}
BENCHMARK(BM_DecodeRank)->Unit(benchmark::kMillisecond);

void BM_DecodePurchase(benchmark::State& state) {
  decodeInto<purchase::PurchaseOptimizeReq>(state, purchaseBody());
}
BENCHMARK(BM_DecodePurchase)->Unit(benchmark::kMillisecond);

void BM_DecodeRankReused(benchmark::State& state) {
  decodeReused<dispatch::DispatchRankReq>(state, rankBody());
}
BENCHMARK(BM_DecodeRankReused)->Unit(benchmark::kMillisecond);

void BM_DecodePurchaseReused(benchmark::State& state) {
  decodeReused<purchase::PurchaseOptimizeReq>(state, purchaseBody());
}
BENCHMARK(BM_DecodePurchaseReused)->Unit(benchmark::kMillisecond);

#if TARNWEL_HAVE_SIMDJSON
void simdjsonDom(benchmark::State& state, const std::string& body) {
  const simdjson::padded_string padded(body);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) state.SkipWithError("refused");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_SimdjsonRank(benchmark::State& state) { simdjsonDom(state, rankBody()); }
BENCHMARK(BM_SimdjsonRank)->Unit(benchmark::kMillisecond);

void BM_SimdjsonPurchase(benchmark::State& state) { simdjsonDom(state, purchaseBody()); }
BENCHMARK(BM_SimdjsonPurchase)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace tarnwel

BENCHMARK_MAIN();
