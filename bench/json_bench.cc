// Figures for the JSON reader and writer on a purchase-sized body.
//
// The body (about 1 MB) holds 60 supplier quotes of 150 items each, with
// Portuguese product names, some escapes, an unknown member per item and an
// ignored one per quote, in the shape the back office sends.
//
// BM_ReadRecords: readBody into typed records (fields bound while scanning).
// BM_ReadAnyValue: the same body kept whole as one any-value tree.
// BM_SkipUnknown: the same body under a member no field names (syntax only).
// BM_WriteRecords: encode of the records read from the body.
// Each reports bytes of JSON per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace tarnwel {
namespace {

// The generated items also carry "uom", and some carry "notes"; neither has a field here, so
// reading an item also exercises the unknown-member path.
struct BenchItem {
  std::string ProductName;
  double Price = 0;
  std::int64_t Qty = 0;
  std::string SKU;
};

struct BenchQuote {
  std::string SupplierName;
  std::string SupplierPhone;
  double Freight = 0;
  std::int64_t DeliveryDays = 0;
  // Two quotes in three send null and the others 0.05, so both the empty and the filled case are
  // read: 20 of the 60 quotes hold a value.
  std::optional<double> Discount;
  std::vector<BenchItem> Items;
};

struct BenchRequest {
  std::vector<BenchItem> ItemsDemanded;
  std::vector<BenchQuote> SupplierQuotes;
};

struct BenchAny {
  json::Value Body;
};

struct BenchSkip {
  std::int64_t Nothing = 0;
};

}  // namespace

template <>
struct json::Members<BenchItem> {
  using R = BenchItem;
  // The body sends sku, qty and price in that order after the name, which is not the order of this
  // list.
  static constexpr auto list =
      std::make_tuple(field("product_name", &R::ProductName), field("price", &R::Price),
                      field("qty", &R::Qty), field("sku", &R::SKU));
};

template <>
struct json::Members<BenchQuote> {
  using R = BenchQuote;
  // payment_terms is named here without a field: its nested object is present in every quote, but
  // nothing of it is kept in the record.
  static constexpr auto list = std::make_tuple(
      field("supplier_name", &R::SupplierName), field("supplier_phone", &R::SupplierPhone),
      field("freight", &R::Freight), field("delivery_days", &R::DeliveryDays),
      ignore("payment_terms"), field("discount", &R::Discount), field("items", &R::Items));
};

template <>
struct json::Members<BenchRequest> {
  using R = BenchRequest;
  static constexpr auto list = std::make_tuple(field("items_demanded", &R::ItemsDemanded),
                                               field("supplier_quotes", &R::SupplierQuotes));
};

template <>
struct json::Members<BenchAny> {
  static constexpr auto list = std::make_tuple(field("body", &BenchAny::Body));
};

template <>
struct json::Members<BenchSkip> {
  // The skip body has no member called "nothing", so the field keeps its 0 and the whole document
  // is passed over.
  static constexpr auto list = std::make_tuple(field("nothing", &BenchSkip::Nothing));
};

namespace {

const char* const kProducts[] = {
    "Parafuso sextavado M8 a\xC3\xA7o inox",
    "Cabo flex\xC3\xADvel 2,5mm\xC2\xB2 (rolo 100m)",
    "Disjuntor bipolar 32A",
    "Lumin\xC3\xA1ria LED 18W \\\"slim\\\"",
    "Fita isolante 19mm x 20m",
    "Conector de emenda \\u00e0 prova d'\xC3\xA1gua",
    "Tomada 2P+T 10A branca",
    "Eletroduto corrugado 3/4\\\" (50m)",
};

// All values derive from i, so every run measures the same text. For i = 1: SKU-00001, qty 2, and
// price 3.5 + 7919 / 100 = 82.69. Prices stay between 3.50 and 1003.49, quantities between 1 and
// 40.
std::string item(int i, bool quoted) {
  char buf[512];
  // snprintf cuts off text beyond the buffer, which would leave broken JSON; longer product names
  // or extra members must still fit in 512 bytes.
  std::snprintf(buf, sizeof buf,
                R"({"product_name":"%s %d","sku":"SKU-%05d","qty":%d,"price":%.2f,"uom":"un"%s})",
                kProducts[i % 8], i % 97, i, 1 + i % 40, 3.5 + (i * 7919 % 100000) / 100.0,
                quoted ? R"(,"notes":["urgente",{"by":"compras"}])" : "");
  return buf;
}

std::string purchaseBody() {
  std::string body = R"({"items_demanded":[)";
  for (int i = 0; i < 150; ++i) {
    if (i > 0) body += ',';
    body += item(i, false);
  }
  body += R"(],"supplier_quotes":[)";
  for (int q = 0; q < 60; ++q) {
    char head[512];
    // The two letters keep supplier names distinct: q = 0 gives "AA", q = 27 gives "BB" and q = 59
    // gives "HC".
    std::snprintf(
        head, sizeof head,
        R"(%s{"supplier_name":"Distribuidora %c%c Ltda.","supplier_phone":"+55 11 9%04d-%04d",)"
        R"("freight":%.2f,"delivery_days":%d,"payment_terms":{"days":[30,60,90],"pix":true},)"
        R"("discount":%s,"items":[)",
        q ? "," : "", 'A' + q % 26, 'A' + q / 26, q * 37 % 10000, q * 91 % 10000, 20 + q * 3.25,
        1 + q % 15, q % 3 ? "null" : "0.05");
    body += head;
    for (int i = 0; i < 150; ++i) {
      if (i > 0) body += ',';
      // Numbering runs on across quotes, from 0 to 8999, so only the first quote repeats the
      // demanded SKUs. Every tenth item has notes, 15 per quote.
      body += item(q * 150 + i, i % 10 == 0);
    }
    body += "]}";
  }
  body += "]}";
  return body;
}

// Built on the first call and kept until exit, so the benchmarks share the same bytes and may hold
// the reference.
const std::string& body() {
  static const std::string b = purchaseBody();
  return b;
}

void BM_ReadRecords(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh record per iteration makes each read allocate its strings and vectors anew; freeing
    // them is timed too.
    BenchRequest req;
    if (json::readBody(body(), req) != json::ReadError::None) state.SkipWithError("refused");
    benchmark::DoNotOptimize(req);
  }
  state.counters["body_bytes"] = static_cast<double>(body().size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMicrosecond);

void BM_ReadAnyValue(benchmark::State& state) {
  // Wrapped before the loop so that the copy is not timed. The wrapper adds 9 bytes, which the
  // rate below includes.
  const std::string wrapped = "{\"body\":" + body() + "}";
  for (auto _ : state) {
    BenchAny any;
    if (json::readBody(wrapped, any) != json::ReadError::None) state.SkipWithError("refused");
    benchmark::DoNotOptimize(any);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wrapped.size()));
}
BENCHMARK(BM_ReadAnyValue)->Unit(benchmark::kMicrosecond);

void BM_SkipUnknown(benchmark::State& state) {
  const std::string wrapped = "{\"unknown\":" + body() + "}";
  for (auto _ : state) {
    BenchSkip skip;
    if (json::readBody(wrapped, skip) != json::ReadError::None) state.SkipWithError("refused");
    benchmark::DoNotOptimize(skip);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wrapped.size()));
}
BENCHMARK(BM_SkipUnknown)->Unit(benchmark::kMicrosecond);

void BM_WriteRecords(benchmark::State& state) {
  // Read once, outside the loop, so that only encoding is timed.
  BenchRequest req;
  if (json::readBody(body(), req) != json::ReadError::None) state.SkipWithError("refused");
  std::string out;
  std::size_t written = 0;
  for (auto _ : state) {
    // Clearing rather than recreating the string keeps its capacity in practice, so later
    // iterations mostly avoid regrowing it.
    out.clear();
    if (!json::encode(out, req)) state.SkipWithError("unwritable");
    written = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["out_bytes"] = static_cast<double>(written);
  // The rate counts the text produced, not the body read: the records hold no uom, notes or
  // payment_terms.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwel

BENCHMARK_MAIN();
