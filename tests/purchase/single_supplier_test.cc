#include "purchase/single_supplier.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "builders.h"
#include "purchase/names.h"

namespace tarnwel::purchase {
namespace {

using testing::items;
using testing::quote;

TEST(SingleSupplier, ReferenceExampleChoosesBeta) {
  testing::expectEverythingFromBeta(
      singleSupplierStrategy(testing::exampleItems(), testing::exampleQuotes()),
      "Fornecedor Único (Consolidado)");
}

TEST(SingleSupplier, Cases) {
  struct {
    const char* name;
    std::vector<PurchaseItem> demand;
    std::vector<SupplierQuote> quotes;
    bool found;
    double itemsCost, freight, total;
    std::int64_t days;
    AllocationTable allocation;
  } cases[] = {
      {"last line of a product wins: Cabo at 3 then CABO at 2",
       items({{"cabo", 10}}),
       {quote("A", 1, 1, {{"Cabo", 3}, {"CABO", 2}})},
       true,
       20,
       1,
       21,
       1,
       {{"cabo", "A"}}},
      {"a product on two lines is paid on both",
       items({{"x", 2}, {"x", 3}}),
       {quote("A", 0, 1, {{"X", 10}})},
       true,
       50,
       0,
       50,
       1,
       {{"x", "A"}}},
      {"two spellings of one product on two lines: two allocation entries",
       items({{"Cabo", 1}, {"CABO", 1}}),
       {quote("A", 0, 1, {{"cabo", 4}})},
       true,
       8,
       0,
       8,
       1,
       {{"CABO", "A"}, {"Cabo", "A"}}},
      {"two lines of one product do not stand in for a second product",
       items({{"x", 1}, {"y", 1}}),
       {quote("Twice", 0, 1, {{"x", 1}, {"X", 2}}), quote("Both", 40, 2, {{"x", 9}, {"y", 9}})},
       true,
       18,
       40,
       58,
       2,
       {{"x", "Both"}, {"y", "Both"}}},
      {"equal totals: the first quote stays",
       items({{"x", 1}}),
       {quote("A", 5, 3, {{"x", 5}}), quote("B", 0, 1, {{"x", 10}})},
       true,
       5,
       5,
       10,
       3,
       {{"x", "A"}}},
      {"two quotes under one name both compete",
       items({{"x", 1}}),
       {quote("A", 9, 4, {{"x", 5}}), quote("A", 1, 8, {{"x", 5}})},
       true,
       5,
       1,
       6,
       8,
       {{"x", "A"}}},
      {"negative delivery days are kept",
       items({{"x", 1}}),
       {quote("A", 0, -3, {{"x", 1}})},
       true,
       1,
       0,
       1,
       -3,
       {{"x", "A"}}},
      {"a quote lacking one product cannot be chosen",
       items({{"x", 1}, {"y", 1}}),
       {quote("Cheap", 0, 1, {{"x", 1}}), quote("Dear", 50, 1, {{"x", 9}, {"y", 9}})},
       true,
       18,
       50,
       68,
       1,
       {{"x", "Dear"}, {"y", "Dear"}}},
      {"a quote costed after an earlier one of other products keeps its own lines",
       items({{"y", 2}, {"x", 1}}),
       {quote("A", 0, 1, {{"x", 1}, {"z", 1}}), quote("B", 3, 4, {{"y", 5}, {"x", 7}})},
       true,
       17,
       3,
       20,
       4,
       {{"x", "B"}, {"y", "B"}}},
      {"nobody covers the demand",
       items({{"x", 1}, {"y", 1}}),
       {quote("A", 0, 1, {{"x", 1}}), quote("B", 0, 1, {{"y", 1}}), quote("C", 0, 1, {})},
       false,
       0,
       0,
       0,
       0,
       {}},
      {"accent differs: no match",
       items({{"cabô", 1}}),
       {quote("A", 0, 1, {{"cabo", 1}})},
       false,
       0,
       0,
       0,
       0,
       {}},
  };
  for (const auto& c : cases) {
    const auto r = singleSupplierStrategy(c.demand, c.quotes);
    ASSERT_EQ(r.has_value(), c.found) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->ItemsCost, c.itemsCost) << c.name;
    EXPECT_EQ(r->Freight, c.freight) << c.name;
    EXPECT_EQ(r->TotalCost, c.total) << c.name;
    EXPECT_EQ(r->MaxDays, c.days) << c.name;
    EXPECT_EQ(r->Allocation, c.allocation) << c.name;
  }
}

// The strategy as first written: every covering quote costed line by line.
std::optional<StrategyResult> referenceSingle(const std::vector<PurchaseItem>& items,
                                              const std::vector<SupplierQuote>& quotes) {
  double bestTotal = std::numeric_limits<double>::infinity(), bestItems = 0;
  const SupplierQuote* best = nullptr;
  for (const SupplierQuote& q : quotes) {
    double itemsCost = 0.0;
    bool covers = true;
    for (const PurchaseItem& item : items) {
      const QuoteItem* line = nullptr;
      for (const QuoteItem& l : q.Items)
        if (productNamesMatch(l.ProductName, item.ProductName)) line = &l;
      if (line == nullptr) {
        covers = false;
        break;
      }
      itemsCost += line->Price * static_cast<double>(item.Qty);
    }
    if (covers && q.Freight + itemsCost < bestTotal) {
      bestTotal = q.Freight + itemsCost;
      best = &q;
      bestItems = itemsCost;
    }
  }
  if (best == nullptr) return std::nullopt;
  StrategyResult r;
  r.SupplierName = best->SupplierName;
  r.ItemsCost = bestItems;
  r.TotalCost = bestTotal;
  return r;
}

// Demand that repeats products (where quotes are bounded before they are
// costed line by line, and equal price lists are costed once) against the
// reference, bit for bit: equal prices and freights, prices a few units in
// the last place apart (totals that tie or differ in their last bits),
// quantities of both signs and amounts that overflow.
TEST(SingleSupplier, RepeatedProductsGiveTheReferenceBits) {
  std::mt19937 rng(23);
  const double pools[][4] = {{2, 2, 2, 2}, {1, 2, 3, 0.1}, {1e308, 1, -1e308, 3}};
  for (int round = 0; round < 300; ++round) {
    const double* pool = pools[round % 3];
    std::vector<PurchaseItem> demand;
    const char* names[] = {"cabo", "CABO", "fita", "Disjuntor"};
    const int lines = 2 + static_cast<int>(rng() % 40);
    for (int k = 0; k < lines; ++k) {
      const std::int64_t qty = static_cast<std::int64_t>(rng() % 7) - (round % 5 == 0 ? 3 : 0);
      demand.push_back({names[rng() % 4], qty, ""});
    }
    std::vector<SupplierQuote> quotes;
    for (int s = 0; s < 30; ++s) {
      std::vector<testing::Priced> priced;
      for (const char* product : {"Cabo", "FITA", "disjuntor"}) {
        double price = pool[rng() % 4];
        for (unsigned ulps = rng() % 3; ulps > 0; --ulps) price = std::nextafter(price, 1e300);
        if (rng() % 8 != 0) priced.push_back({product, price});
      }
      quotes.push_back(quote(std::to_string(s), pool[rng() % 2] * 5, s, priced));
    }
    const auto want = referenceSingle(demand, quotes);
    const auto got = singleSupplierStrategy(demand, quotes);
    ASSERT_EQ(got.has_value(), want.has_value()) << round;
    if (!want) continue;
    EXPECT_EQ(got->SupplierName, want->SupplierName) << round;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->TotalCost),
              std::bit_cast<std::uint64_t>(want->TotalCost))
        << round;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->ItemsCost),
              std::bit_cast<std::uint64_t>(want->ItemsCost))
        << round;
  }
}

// Quotes crafted to tie within rounding: one product demanded on many lines,
// each quote's price a unit in the last place above the one before and its
// freight lowered to match, so the exact totals agree and only the float
// sums, line by line, tell the quotes apart (or tie them, the earlier
// winning). `decoy`, when set, is a quote clearly cheaper than all of them,
// placed last.
struct NearTies {
  std::vector<PurchaseItem> demand;
  std::vector<SupplierQuote> quotes;
};

NearTies nearTies(std::mt19937& rng, int lines, int quoteCount, bool decoy) {
  NearTies t;
  std::int64_t qtySum = 0;
  for (int k = 0; k < lines; ++k) {
    const std::int64_t qty = 1 + static_cast<std::int64_t>(rng() % 7);
    t.demand.push_back({k % 2 ? "Cabo" : "CABO", qty, ""});
    qtySum += qty;
  }
  double price = 0.1 + 0.001 * static_cast<double>(rng() % 1000);
  const double step = std::nextafter(price, 1e300) - price;
  for (int j = 0; j < quoteCount; ++j) {
    const double freight = 500 - step * static_cast<double>(qtySum) * j;
    t.quotes.push_back(quote(std::string("F") + std::to_string(j), freight, j, {{"cabo", price}}));
    price = std::nextafter(price, 1e300);
  }
  if (decoy) t.quotes.push_back(quote("Decoy", 400, 1, {{"cabo", price}}));
  return t;
}

TEST(SingleSupplier, NearTiesCraftedWithinRoundingGiveTheReferenceBits) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    const NearTies t = nearTies(rng, 50 + round * 17, 40 + round * 11, false);
    const auto want = referenceSingle(t.demand, t.quotes);
    const auto got = singleSupplierStrategy(t.demand, t.quotes);
    ASSERT_TRUE(want && got) << round;
    EXPECT_EQ(got->SupplierName, want->SupplierName) << round;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->TotalCost),
              std::bit_cast<std::uint64_t>(want->TotalCost))
        << round;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->ItemsCost),
              std::bit_cast<std::uint64_t>(want->ItemsCost))
        << round;
  }
}

// Past the limit of lines costed, the winner is one of the quotes costed:
// its figures are its own line-by-line sums, it is never below the true
// winner and above it by rounding only; a quote clearly cheaper than the
// near-ties still wins, however small the limit.
TEST(SingleSupplier, NearTiesPastTheCostingLimitStayWithinRounding) {
  std::mt19937 rng(11);
  for (std::size_t limit : {std::size_t{1}, std::size_t{500}, std::size_t{5000}}) {
    for (bool decoy : {false, true}) {
      const NearTies t = nearTies(rng, 400, 300, decoy);
      const auto want = referenceSingle(t.demand, t.quotes);
      const auto got = singleSupplierStrategy(t.demand, t.quotes, limit);
      ASSERT_TRUE(want && got) << limit;
      if (decoy) {
        EXPECT_EQ(got->SupplierName, "Decoy") << limit;
        EXPECT_EQ(got->SupplierName, want->SupplierName) << limit;
      }
      const SupplierQuote* chosen = nullptr;
      for (const SupplierQuote& q : t.quotes) {
        if (q.SupplierName == got->SupplierName) chosen = &q;
      }
      ASSERT_NE(chosen, nullptr);
      const auto alone = referenceSingle(t.demand, {*chosen});
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got->TotalCost),
                std::bit_cast<std::uint64_t>(alone->TotalCost))
          << limit;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got->ItemsCost),
                std::bit_cast<std::uint64_t>(alone->ItemsCost))
          << limit;
      EXPECT_GE(got->TotalCost, want->TotalCost) << limit;
      EXPECT_LE(got->TotalCost - want->TotalCost, 1e-12 * want->TotalCost) << limit;
    }
  }
}

}  // namespace
}  // namespace tarnwel::purchase
