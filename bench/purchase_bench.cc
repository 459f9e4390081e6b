// Figures for the purchase strategies.
//
// BM_ExhaustiveSearch: 10 demanded lines, 4 suppliers quoting every product,
// so 4^10 = 1,048,576 complete choices are costed.
// BM_SingleSupplier / BM_FastestDelivery / BM_SingleAndFastest: 100 suppliers
// each quoting 1,000 products, demand for all 1,000 products; names differ in
// letter case between demand and quotes so that every match goes through the
// lower-case form.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "purchase/fastest.h"
#include "purchase/single_supplier.h"
#include "purchase/supplier_table.h"
#include "support/exhaustive_basket.h"

namespace tarnwel::purchase {
namespace {

std::string productName(int i, bool capital) {
  char buf[32];
  std::snprintf(buf, sizeof buf, capital ? "Conexão-%04d" : "conexão-%04d", i);
  return buf;
}

PurchaseOptimizeReq makeRequest(int nSuppliers, int nProducts) {
  PurchaseOptimizeReq req;
  for (int p = 0; p < nProducts; ++p)
    req.ItemsDemanded.push_back({productName(p, true), 1 + p % 7, ""});
  for (int s = 0; s < nSuppliers; ++s) {
    SupplierQuote q;
    q.SupplierName = "Fornecedor " + std::to_string(s);
    q.Freight = 10 + (s * 37) % 50;
    q.DeliveryDays = 1 + (s * 13) % 20;
    for (int p = 0; p < nProducts; ++p) {
      // Deterministic, varied prices so no one supplier is cheapest overall.
      q.Items.push_back({productName(p, false), 1.0 + ((s * 31 + p * 17) % 97) / 8.0, 0, ""});
    }
    req.SupplierQuotes.push_back(std::move(q));
  }
  return req;
}

void BM_ExhaustiveSearch(benchmark::State& state) {
  const PurchaseOptimizeReq req = makeRequest(4, 10);
  const SupplierIndex suppliers = buildSupplierTable(req.SupplierQuotes);
  for (auto _ : state) {
    auto best = testing::searchAllocationsExhaustive(req.ItemsDemanded, suppliers);
    benchmark::DoNotOptimize(best);
  }
  state.counters["choices"] = 1048576;
}
BENCHMARK(BM_ExhaustiveSearch)->Unit(benchmark::kMillisecond);

void BM_SingleSupplier(benchmark::State& state) {
  const PurchaseOptimizeReq req = makeRequest(100, 1000);
  for (auto _ : state) {
    auto r = singleSupplierStrategy(req.ItemsDemanded, req.SupplierQuotes);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SingleSupplier)->Unit(benchmark::kMillisecond);

void BM_FastestDelivery(benchmark::State& state) {
  const PurchaseOptimizeReq req = makeRequest(100, 1000);
  for (auto _ : state) {
    const SupplierIndex suppliers = buildSupplierTable(req.SupplierQuotes);
    auto r = fastestDeliveryStrategy(req.ItemsDemanded, suppliers);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FastestDelivery)->Unit(benchmark::kMillisecond);

// The fastest supplier differs from product to product: supplier s (of 100)
// delivers in 100 - s days and quotes the products p with p % 100 >= s, those
// with p % 100 == s last. Product p is fastest at supplier p % 100, so the
// fastest allocation is spread over all suppliers and costing it walks every
// quote to its end.
void BM_FastestDeliverySpread(benchmark::State& state) {
  PurchaseOptimizeReq req = makeRequest(100, 1000);
  for (int s = 0; s < 100; ++s) {
    SupplierQuote& q = req.SupplierQuotes[static_cast<std::size_t>(s)];
    q.DeliveryDays = 100 - s;
    std::vector<QuoteItem> mine, others;
    for (int p = 0; p < 1000; ++p) {
      QuoteItem& line = q.Items[static_cast<std::size_t>(p)];
      if (p % 100 == s) {
        mine.push_back(line);
      } else if (p % 100 > s) {
        others.push_back(line);  // faster suppliers never quote these
      }
    }
    others.insert(others.end(), mine.begin(), mine.end());
    q.Items = std::move(others);
  }
  for (auto _ : state) {
    const SupplierIndex suppliers = buildSupplierTable(req.SupplierQuotes);
    auto r = fastestDeliveryStrategy(req.ItemsDemanded, suppliers);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FastestDeliverySpread)->Unit(benchmark::kMillisecond);

void BM_SingleAndFastest(benchmark::State& state) {
  const PurchaseOptimizeReq req = makeRequest(100, 1000);
  for (auto _ : state) {
    auto single = singleSupplierStrategy(req.ItemsDemanded, req.SupplierQuotes);
    const SupplierIndex suppliers = buildSupplierTable(req.SupplierQuotes);
    auto fast = fastestDeliveryStrategy(req.ItemsDemanded, suppliers);
    benchmark::DoNotOptimize(single);
    benchmark::DoNotOptimize(fast);
  }
}
BENCHMARK(BM_SingleAndFastest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwel::purchase

BENCHMARK_MAIN();
