// The fast basket search against the exhaustive reference on small purchase
// requests decoded from the input: both must give the same allocation and
// the same cost bits, or both none. The decoding draws names, quantities,
// prices and freights from small pools (so names repeat exactly and in other
// letter cases, suppliers repeat and totals tie exactly), with raw doubles
// mixed in; the exhaustive search is kept to a few hundred choices, so that runs stay
// fast under the sanitizers.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "purchase/basket_service.h"
#include "purchase/names.h"
#include "purchase/supplier_table.h"
#include "support/exhaustive_basket.h"

namespace {

using namespace tarnwel::purchase;

constexpr double kMaxChoices = 256;

const char* const kProducts[] = {"cabo", "Cabo", "CABO",  "disjuntor", "Fita",    "ção",
                                 "ÇÃO",  "",     "cabo ", "ſ",         "parafuso"};
const char* const kSuppliers[] = {"Alfa", "Beta", "Gama", "alfa", "Delta", ""};
const std::int64_t kQuantities[] = {1, 2, 3, 0, -1, 10, 4'000'000'000'000'000'000, INT64_MIN};
const double kAmounts[] = {0, 1, 2.5, 3, 0.1, 0.2, 0.3, -4, 1e308, -1.7e308, 5e-324, -0.0};

template <class T, std::size_t N>
const T& pick(FuzzedDataProvider& in, const T (&pool)[N]) {
  return pool[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

double amount(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return pick(in, kAmounts);
  const double raw = in.ConsumeFloatingPoint<double>();
  // The request reader never yields a NaN or an infinity.
  return std::isfinite(raw) ? raw : 0;
}

std::vector<PurchaseItem> demand(FuzzedDataProvider& in) {
  std::vector<PurchaseItem> out(in.ConsumeIntegralInRange<std::size_t>(1, 6));
  for (PurchaseItem& line : out) {
    line.ProductName = pick(in, kProducts);
    line.Qty = pick(in, kQuantities);
  }
  return out;
}

std::vector<SupplierQuote> quotes(FuzzedDataProvider& in) {
  std::vector<SupplierQuote> out(in.ConsumeIntegralInRange<std::size_t>(1, 5));
  for (SupplierQuote& q : out) {
    q.SupplierName = pick(in, kSuppliers);
    q.Freight = amount(in);
    q.DeliveryDays = in.ConsumeIntegralInRange<std::int64_t>(-2, 9);
    q.Items.resize(in.ConsumeIntegralInRange<std::size_t>(0, 6));
    for (QuoteItem& item : q.Items) {
      item.ProductName = pick(in, kProducts);
      if (in.ConsumeBool()) item.ProductName = productKey(item.ProductName);
      item.Price = amount(in);
    }
  }
  return out;
}
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

bool same(const std::optional<AllocationResult>& a, const std::optional<AllocationResult>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->Allocation == b->Allocation && bits(a->ItemsCost) == bits(b->ItemsCost) &&
         bits(a->Freight) == bits(b->Freight) && bits(a->TotalCost) == bits(b->TotalCost) &&
         a->MaxDays == b->MaxDays && a->SuppliersUsed == b->SuppliersUsed;
}

void print(const char* label, const std::optional<AllocationResult>& r) {
  if (!r) {
    std::fprintf(stderr, "%s: none\n", label);
    return;
  }
  std::fprintf(stderr, "%s: items %a freight %a total %a days %lld\n", label, r->ItemsCost,
               r->Freight, r->TotalCost, static_cast<long long>(r->MaxDays));
  for (const auto& [product, supplier] : r->Allocation) {
    std::fprintf(stderr, "  [%s] -> [%s]\n", product.c_str(), supplier.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::vector<PurchaseItem> lines = demand(in);
  const std::vector<SupplierQuote> offers = quotes(in);
  const SupplierIndex index = buildSupplierTable(offers);
  if (testing::exhaustiveChoices(lines, index) > kMaxChoices) return 0;
  const std::optional<AllocationResult> want = testing::searchAllocationsExhaustive(lines, index);
  BasketSearchReport report;
  const std::optional<AllocationResult> got = searchAllocationsFast(lines, index, {}, &report);
  if (report.budgetReached || !same(want, got)) {
    std::fprintf(stderr, "fast search differs from the exhaustive one%s\n",
                 report.budgetReached ? " (its budget ran out)" : "");
    print("exhaustive", want);
    print("fast", got);
    std::abort();
  }
  return 0;
}
