#include "purchase/single_supplier.h"

#include <gtest/gtest.h>

#include "builders.h"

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

}  // namespace
}  // namespace tarnwel::purchase
