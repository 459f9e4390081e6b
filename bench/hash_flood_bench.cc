// Hash flooding: requests whose names (or ids) all collide under the
// standard library's hash, against requests of random names of the same
// length and byte mix, decoded and computed side by side.
//
// The colliding names are 16 bytes long and share one 64-bit std::hash value
// (tests/support/colliding_names.h); the random names have the same length
// and byte mix, so both bodies have the same size give or take a few bytes.
//
// BM_PurchaseProductNames/<collide>/<n>: n demanded products, one supplier
//   quoting all of them.
// BM_PurchaseSupplierNames/<collide>/<m>: one product, m suppliers quoting it.
// BM_DispatchIds/<collide>/<n>: a ranking of n technicians whose ids and
//   skill ids are multiples of 2^20 * 1,000,003 (identity hashes that share
//   every bucket of a power-of-two or a prime table), or random ids.
// Each reports the body size ("MB"); the figure to read is the ratio of
// collide=1 to collide=0 at each size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch_handlers.h"
#include "json/reader.h"
#include "purchase/basket_service.h"
#include "purchase/optimize.h"
#include "purchase/purchase_codec.h"
#include "tests/support/colliding_names.h"

namespace tarnwel {
namespace {

constexpr std::size_t kBodyLimit = std::size_t{64} << 20;

void appendJSONString(std::string& out, const std::string& s) {
  out += '"';
  char esc[8];
  for (unsigned char c : s) {
    if (c < 0x20 || c == '"' || c == '\\') {
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string productNamesBody(const std::vector<std::string>& names) {
  std::string body = R"({"items_demanded":[)";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) body += ',';
    body += R"({"product_name":)";
    appendJSONString(body, names[i]);
    body += R"(,"qty":)";
    body += std::to_string(1 + i % 5) + "}";
  }
  body += R"(],"supplier_quotes":[{"supplier_name":"Alfa","freight":10,"delivery_days":3,)"
          R"("items":[)";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) body += ',';
    body += R"({"product_name":)";
    appendJSONString(body, names[i]);
    body += R"(,"price":)";
    body += std::to_string(1 + i % 7) + "}";
  }
  return body + "]}]}";
}

std::string supplierNamesBody(const std::vector<std::string>& names) {
  std::string body = R"({"items_demanded":[{"product_name":"Cabo","qty":3}],"supplier_quotes":[)";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) body += ',';
    body += R"({"supplier_name":)";
    appendJSONString(body, names[i]);
    body += R"(,"freight":)";
    body += std::to_string(5 + i % 11) + R"(,"delivery_days":)" + std::to_string(1 + i % 9) +
            R"(,"items":[{"product_name":"cabo","price":)" + std::to_string(2 + i % 13) + "}]}";
  }
  return body + "]}";
}

std::string rankBody(std::size_t n, bool collide) {
  std::mt19937_64 rng(7);
  constexpr std::int64_t step = (std::int64_t{1} << 20) * 1000003;
  auto id = [&](std::size_t k) {
    return collide ? static_cast<std::int64_t>(k + 1) * step
                   : static_cast<std::int64_t>(rng() >> 2);
  };
  std::string body = R"({"ticket":{"priority":"normal","category_skill_ids":[)";
  for (std::size_t k = 0; k < 64; ++k) {
    if (k) body += ',';
    body += std::to_string(id(k));
  }
  body += R"(],"location_latitude":-23.55,"location_longitude":-46.63},"technicians":[)";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) body += ',';
    body += R"({"id":)";
    body += std::to_string(id(i)) + R"(,"name":"T","skill_ids":[)";
    for (std::size_t k = 0; k < 8; ++k) {
      if (k) body += ',';
      body += std::to_string(id((i + k) % 64));
    }
    body += R"(],"load":)";
    body += std::to_string(i % 4) + "}";
  }
  return body + R"(],"config":{"specific_min_skills":2}})";
}

void decodeAndOptimize(benchmark::State& state, const std::string& body) {
  if (body.size() > kBodyLimit) {
    state.SkipWithError("body over 64 MiB");
    return;
  }
  const purchase::BasketSearch search =
      purchase::fastBasketSearch(std::chrono::seconds(10), nullptr, nullptr);
  for (auto _ : state) {
    purchase::PurchaseOptimizeReq req;
    if (json::readBody(body, req) != json::ReadError::None) {
      state.SkipWithError("unreadable body");
      return;
    }
    benchmark::DoNotOptimize(purchase::optimizePurchase(req, search));
  }
  state.counters["MB"] = static_cast<double>(body.size()) / 1e6;
}

void BM_PurchaseProductNames(benchmark::State& state) {
  const bool collide = state.range(0) != 0;
  const auto names = testing::collidingNames(static_cast<std::size_t>(state.range(1)), collide, 1);
  if (collide && !testing::allShareOneHash(names))
    return state.SkipWithError("names do not collide");
  decodeAndOptimize(state, productNamesBody(names));
}
BENCHMARK(BM_PurchaseProductNames)
    ->ArgsProduct({{0, 1}, {5000, 20000, 40000, 100000, 200000, 400000, 560000}})
    ->Unit(benchmark::kMillisecond);

void BM_PurchaseSupplierNames(benchmark::State& state) {
  const bool collide = state.range(0) != 0;
  const auto names = testing::collidingNames(static_cast<std::size_t>(state.range(1)), collide, 2);
  if (collide && !testing::allShareOneHash(names))
    return state.SkipWithError("names do not collide");
  decodeAndOptimize(state, supplierNamesBody(names));
}
BENCHMARK(BM_PurchaseSupplierNames)
    ->ArgsProduct({{0, 1}, {5000, 20000, 40000, 100000, 200000, 500000, 530000}})
    ->Unit(benchmark::kMillisecond);

struct NullWriter : http::ResponseWriter {
  http::Headers fields;
  int status = 0;
  http::Headers& headers() override { return fields; }
  void writeHeader(int s) override { status = s; }
  std::size_t write(std::string_view b) override { return b.size(); }
};

void BM_DispatchIds(benchmark::State& state) {
  const std::string body = rankBody(static_cast<std::size_t>(state.range(1)), state.range(0) != 0);
  const app::Context ctx;
  http::Request req;
  req.method = "POST";
  req.body = body;
  NullWriter w;
  for (auto _ : state) {
    w = NullWriter();
    app::handleDispatchRank(ctx, w, req, [](std::exception_ptr) {});
  }
  if (w.status != 200) state.SkipWithError("no 200 reply");
  state.counters["MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_DispatchIds)
    ->ArgsProduct({{0, 1}, {5000, 40000, 200000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwel

BENCHMARK_MAIN();
