// The phases of one purchase on generated worst-case shapes, each timed on
// its own: decoding, the single-supplier strategy, the supplier table, the
// cheapest-split search (10 s budget) and the fastest strategy. Read the
// per-phase counters (seconds per request) across doubling sizes: a phase
// that is near-linear doubles with the size, a quadratic one quadruples.
//
// Shapes (argument: the size s):
//   OneProductManySuppliers   1 product, s suppliers quoting it
//   ManyProductsTwoSuppliers  s products, 2 suppliers quoting all of them
//   ManyProductsManySuppliers s/8 products, s suppliers quoting one each
//   AllEqual                  1 product, s suppliers, same price, freight, days
//   DuplicateNames            s/64 lines of one name, 64 suppliers quoting it
//   CaseVariants              s/64 lines spelling one product in different
//                             letter case (distinct names, one product),
//                             64 suppliers quoting it
//   ManyLinesOneSupplier      1 product, one supplier quoting it on s lines
//   RepeatedEqualPrices       s/2 lines of one product, s/2 suppliers quoting
//                             it at one price and freight
//   RepeatedSpreadPrices      the same with prices and freights spread
//   RepeatedNearTies          s/2 lines of one product, s/2 suppliers quoting
//                             it at prices one unit in the last place apart,
//                             freights lowered to match: every total ties
//                             within rounding (sizes up to 100000 only)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "json/reader.h"
#include "purchase/basket_service.h"
#include "purchase/best_cost.h"
#include "purchase/fastest.h"
#include "purchase/optimize.h"
#include "purchase/purchase_codec.h"
#include "purchase/single_supplier.h"
#include "purchase/supplier_table.h"

namespace tarnwel {
namespace {

// Concatenates texts and numbers.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  auto add = [&out](const auto& p) {
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(p)>>) {
      out += std::to_string(p);
    } else {
      out += p;
    }
  };
  (add(parts), ...);
  return out;
}

std::string line(const std::string& name, const char* member, long value) {
  return cat(R"({"product_name":")", name, R"(",")", member, R"(":)", value, "}");
}

std::string quote(long s, long freight, long days, const std::string& items) {
  return cat(R"({"supplier_name":"Fornecedor )", s, R"(","freight":)", freight,
             R"(,"delivery_days":)", days, R"(,"items":[)", items, "]}");
}

template <class F>
std::string list(long n, F f) {
  std::string out;
  for (long i = 0; i < n; ++i) {
    if (i) out += ',';
    out += f(i);
  }
  return out;
}

std::string body(const std::string& demand, const std::string& quotes) {
  return cat(R"({"items_demanded":[)", demand, R"(],"supplier_quotes":[)", quotes, "]}");
}

// A name of n letters spelling "variant" number v in upper and lower case.
std::string caseVariant(long v) {
  std::string s(20, 'a');
  for (int i = 0; i < 20; ++i)
    if ((v >> i) & 1) s[static_cast<std::size_t>(i)] = 'A';
  return s;
}

// A number written so that it reads back to the same double.
std::string exact(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string nearTiesBody(long s) {
  long qtySum = 0;
  const std::string demand = list(s / 2, [&qtySum](long j) {
    qtySum += 1 + j % 3;
    return line("Cabo", "qty", 1 + j % 3);
  });
  double price = 0.7;
  const double step = std::nextafter(price, 1e300) - price;
  return body(demand, list(s / 2, [&](long i) {
                const std::string q = cat(R"({"supplier_name":"Fornecedor )", i, R"(","freight":)",
                                          exact(500 - step * static_cast<double>(qtySum * i)),
                                          R"(,"delivery_days":3,"items":[{"product_name":"cabo",)",
                                          R"("price":)", exact(price), "}]}");
                price = std::nextafter(price, 1e300);
                return q;
              }));
}

std::string shapeBody(int shape, long s) {
  if (shape == 9) return nearTiesBody(s);
  switch (shape) {
    case 0:
      return body(line("Cabo", "qty", 3), list(s, [](long i) {
                    return quote(i, 5 + i % 11, 1 + i % 9, line("cabo", "price", 2 + i % 13));
                  }));
    case 1: {
      const std::string demand =
          list(s, [](long j) { return line(cat("P", j), "qty", 1 + j % 4); });
      return body(demand, list(2, [s](long i) {
                    return quote(i, 10, 3 + i, list(s, [i](long j) {
                                   return line(cat("p", j), "price", 1 + (j + i) % 7);
                                 }));
                  }));
    }
    case 2: {
      const long n = s / 8;
      const std::string demand = list(n, [](long j) { return line(cat("P", j), "qty", 1); });
      return body(demand, list(s, [n](long i) {
                    return quote(i, 5 + i % 11, 1 + i % 9,
                                 line(cat("p", i % n), "price", 2 + i % 13));
                  }));
    }
    case 3:
      return body(line("Cabo", "qty", 3),
                  list(s, [](long i) { return quote(i, 5, 4, line("cabo", "price", 7)); }));
    case 4:
      return body(list(s / 64, [](long) { return line("Cabo", "qty", 2); }), list(64, [](long i) {
                    return quote(i, 5 + i % 11, 1 + i % 9, line("cabo", "price", 2 + i % 13));
                  }));
    case 5:
      return body(list(s / 64, [](long j) { return line(caseVariant(j), "qty", 1 + j % 3); }),
                  list(64, [](long i) {
                    return quote(i, 5 + i % 11, 1 + i % 9,
                                 line(std::string(20, 'a'), "price", 2 + i % 13));
                  }));
    case 6:
      return body(
          line("Cabo", "qty", 3),
          quote(0, 5, 4, list(s, [](long i) { return line("cabo", "price", 2 + i % 13); })));
    default: {
      const bool spread = shape == 8;
      return body(list(s / 2, [](long j) { return line("Cabo", "qty", 1 + j % 3); }),
                  list(s / 2, [spread](long i) {
                    return quote(i, spread ? 5 + i % 11 : 5, 1 + i % 9,
                                 line("cabo", "price", spread ? 2 + i % 13 : 7));
                  }));
    }
  }
}

using Clock = std::chrono::steady_clock;

void timePhases(benchmark::State& state, int shape) {
  const std::string text = shapeBody(shape, static_cast<long>(state.range(0)));
  const purchase::BasketSearch search =
      purchase::fastBasketSearch(std::chrono::seconds(10), nullptr, nullptr);
  double decode = 0, single = 0, table = 0, cheapest = 0, fastest = 0;
  auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    purchase::PurchaseOptimizeReq req;
    if (json::readBody(text, req) != json::ReadError::None)
      return state.SkipWithError("unreadable");
    const auto t1 = Clock::now();
    auto consolidated = purchase::singleSupplierStrategy(req.ItemsDemanded, req.SupplierQuotes);
    const auto t2 = Clock::now();
    const purchase::SupplierIndex suppliers = purchase::buildSupplierTable(req.SupplierQuotes);
    const auto t3 = Clock::now();
    auto best = purchase::assembleBestCost(search(req.ItemsDemanded, suppliers), consolidated);
    const auto t4 = Clock::now();
    auto speedy = purchase::fastestDeliveryStrategy(req.ItemsDemanded, suppliers);
    const auto t5 = Clock::now();
    benchmark::DoNotOptimize(best);
    benchmark::DoNotOptimize(speedy);
    decode += seconds(t0, t1);
    single += seconds(t1, t2);
    table += seconds(t2, t3);
    cheapest += seconds(t3, t4);
    fastest += seconds(t4, t5);
  }
  const auto avg = benchmark::Counter::kAvgIterations;
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["decode_s"] = benchmark::Counter(decode, avg);
  state.counters["single_s"] = benchmark::Counter(single, avg);
  state.counters["table_s"] = benchmark::Counter(table, avg);
  state.counters["search_s"] = benchmark::Counter(cheapest, avg);
  state.counters["fastest_s"] = benchmark::Counter(fastest, avg);
}

void BM_OneProductManySuppliers(benchmark::State& s) { timePhases(s, 0); }
void BM_ManyProductsTwoSuppliers(benchmark::State& s) { timePhases(s, 1); }
void BM_ManyProductsManySuppliers(benchmark::State& s) { timePhases(s, 2); }
void BM_AllEqual(benchmark::State& s) { timePhases(s, 3); }
void BM_DuplicateNames(benchmark::State& s) { timePhases(s, 4); }
void BM_CaseVariants(benchmark::State& s) { timePhases(s, 5); }
void BM_ManyLinesOneSupplier(benchmark::State& s) { timePhases(s, 6); }
void BM_RepeatedEqualPrices(benchmark::State& s) { timePhases(s, 7); }
void BM_RepeatedSpreadPrices(benchmark::State& s) { timePhases(s, 8); }
void BM_RepeatedNearTies(benchmark::State& s) { timePhases(s, 9); }

#define TARNWEL_SIZES \
  Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_OneProductManySuppliers)->TARNWEL_SIZES;
BENCHMARK(BM_ManyProductsTwoSuppliers)->TARNWEL_SIZES;
BENCHMARK(BM_ManyProductsManySuppliers)->TARNWEL_SIZES;
BENCHMARK(BM_AllEqual)->TARNWEL_SIZES;
BENCHMARK(BM_DuplicateNames)->TARNWEL_SIZES;
BENCHMARK(BM_CaseVariants)->TARNWEL_SIZES;
BENCHMARK(BM_ManyLinesOneSupplier)->TARNWEL_SIZES;
BENCHMARK(BM_RepeatedEqualPrices)->TARNWEL_SIZES;
BENCHMARK(BM_RepeatedSpreadPrices)->TARNWEL_SIZES;
BENCHMARK(BM_RepeatedNearTies)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwel

BENCHMARK_MAIN();
