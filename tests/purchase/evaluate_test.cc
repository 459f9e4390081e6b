/*
 * Prices fixed allocations of products to suppliers and checks the totals. Quotes go through
 * buildSupplierTable, whose table points into the caller's quote vector, and evaluateAllocation
 * then reads that table together with the allocation and the demand. The quote vector must
 * therefore stay alive and unmoved while the table is in use. Sums are compared exactly, so the
 * order in which items and freights are added is part of the expected result.
 */
#include "purchase/evaluate.h"

#include <gtest/gtest.h>

#include "builders.h"
#include "purchase/supplier_table.h"

namespace tarnwel::purchase {
namespace {

using testing::items;
using testing::quote;

TEST(EvaluateAllocation, Cases) {
  struct {
    const char* name;
    // Quantities come from here by exact name, while quoted lines match without regard to case. A
    // repeated product counts only its first line: cabo at 2 and then 3, priced 10, costs 20 and
    // not 50.
    std::vector<PurchaseItem> demand;
    std::vector<SupplierQuote> quotes;
    // May name a supplier that has no quote, or a product nobody demands; neither is an error, and
    // neither adds to the cost.
    AllocationTable allocation;
    // A product its supplier does not quote costs 0, yet that supplier's freight is still charged,
    // once however many products it serves.
    double itemsCost, freight;
    // The largest days among the suppliers used, never below 0: -4 and 0 together give 0.
    std::int64_t maxDays;
    // Sorted by byte, so capitals precede small letters, and a supplier missing from the table is
    // still listed.
    std::vector<std::string> used;
  } cases[] = {
      {"capitals match small letters, first matching line's price",
       items({{"CABO", 10}}),
       {quote("A", 5, 3, {{"cabo", 3}, {"Cabo", 2}})},
       {{"CABO", "A"}},
       30,
       5,
       3,
       {"A"}},
      {"non-ASCII capitals match",
       items({{"CONEXÃO", 2}}),
       {quote("A", 0, 1, {{"conexão", 4}})},
       {{"CONEXÃO", "A"}},
       8,
       0,
       1,
       {"A"}},
      {"trailing space or accent: no match, supplier still counts",
       items({{"cabo", 2}, {"tubo", 1}}),
       {quote("A", 5, 4, {{"cabo ", 1}}), quote("B", 6, 7, {{"tubô", 1}})},
       {{"cabo", "A"}, {"tubo", "B"}},
       0,
       11,
       7,
       {"A", "B"}},
      {"product on two lines costed once at the first line's quantity",
       items({{"cabo", 2}, {"cabo", 3}}),
       {quote("A", 0, 0, {{"cabo", 10}})},
       {{"cabo", "A"}},
       20,
       0,
       0,
       {"A"}},
      {"two products from one supplier: freight once",
       items({{"x", 1}, {"y", 2}}),
       {quote("A", 7, 1, {{"x", 1}, {"y", 1}})},
       {{"x", "A"}, {"y", "A"}},
       3,
       7,
       1,
       {"A"}},
      {"two suppliers: both freights, largest days",
       items({{"x", 1}, {"y", 1}}),
       {quote("A", 7, 1, {{"x", 1}}), quote("B", 3, 9, {{"y", 2}})},
       {{"x", "A"}, {"y", "B"}},
       3,
       10,
       9,
       {"A", "B"}},
      {"days 0 or negative give 0",
       items({{"x", 1}, {"y", 1}}),
       {quote("A", 0, -4, {{"x", 1}}), quote("B", 0, 0, {{"y", 1}})},
       {{"x", "A"}, {"y", "B"}},
       2,
       0,
       0,
       {"A", "B"}},
      {"suppliers used in byte order: Beta before alpha",
       items({{"x", 1}, {"y", 1}}),
       {quote("alpha", 1, 1, {{"x", 1}}), quote("Beta", 1, 1, {{"y", 1}})},
       {{"x", "alpha"}, {"y", "Beta"}},
       2,
       2,
       1,
       {"Beta", "alpha"}},
      {"supplier absent from the table adds nothing",
       items({{"x", 1}, {"y", 1}}),
       {quote("A", 4, 2, {{"x", 5}})},
       {{"x", "A"}, {"y", "Ghost"}},
       5,
       4,
       2,
       {"A", "Ghost"}},
      {"allocation entry that no demanded line names has quantity 0",
       items({{"x", 3}}),
       {quote("A", 0, 1, {{"x", 5}, {"Y", 7}})},
       {{"x", "A"}, {"y", "A"}},
       15,
       0,
       1,
       {"A"}},
      {"quantity comes from the exact name only",
       items({{"X", 4}, {"x", 9}}),
       {quote("A", 0, 1, {{"x", 2}})},
       {{"x", "A"}},
       18,
       0,
       1,
       {"A"}},
      {"the last quote under a name is the one used",
       items({{"x", 1}}),
       {quote("A", 100, 50, {{"x", 100}}), quote("A", 1, 2, {{"x", 3}})},
       {{"x", "A"}},
       3,
       1,
       2,
       {"A"}},
      // 1 + -1e16 rounds to -1e16, so only summing in byte order of the
      // names (a and b cancel first, then c) gives exactly 1; request order
      // (c, b, a) would give 0. The same for freights (Z, a, b).
      {"items summed in byte order of product names",
       items({{"c", 1}, {"b", 1}, {"a", 1}}),
       {quote("S", 0, 0, {{"c", 1}, {"b", -1e16}, {"a", 1e16}})},
       {{"c", "S"}, {"b", "S"}, {"a", "S"}},
       1,
       0,
       0,
       {"S"}},
      {"freight summed in byte order of supplier names",
       items({{"p", 0}, {"q", 0}, {"r", 0}}),
       {quote("b", 1, 0, {{"p", 1}}), quote("a", -1e16, 0, {{"q", 1}}),
        quote("Z", 1e16, 0, {{"r", 1}})},
       {{"p", "b"}, {"q", "a"}, {"r", "Z"}},
       0,
       1,
       0,
       {"Z", "a", "b"}},
  };
  for (const auto& c : cases) {
    const SupplierIndex s = buildSupplierTable(c.quotes);
    const AllocationResult r = evaluateAllocation(c.allocation, c.demand, s.table);
    // EXPECT_EQ on doubles has no tolerance, so an expected value must be exactly what the rounded
    // sum gives.
    EXPECT_EQ(r.ItemsCost, c.itemsCost) << c.name;
    EXPECT_EQ(r.Freight, c.freight) << c.name;
    EXPECT_EQ(r.TotalCost, c.itemsCost + c.freight) << c.name;
    EXPECT_EQ(r.MaxDays, c.maxDays) << c.name;
    EXPECT_EQ(r.SuppliersUsed, c.used) << c.name;
    EXPECT_EQ(r.Allocation, c.allocation) << c.name;
  }
}

// The result must hold its own copy: a reference to the caller's table would show both the changed
// entry and the added one.
TEST(EvaluateAllocation, ResultOwnsItsAllocation) {
  const auto quotes = std::vector<SupplierQuote>{quote("A", 0, 0, {{"x", 1}})};
  const SupplierIndex s = buildSupplierTable(quotes);
  AllocationTable allocation = {{"x", "A"}};
  const AllocationResult r = evaluateAllocation(allocation, items({{"x", 1}}), s.table);
  allocation["x"] = "B";
  allocation["y"] = "A";
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(r.Allocation, (AllocationTable{{"x", "A"}}));
}

// Position and content follow different rules: Beta keeps its first place among the names but
// resolves to its later quote. Names are compared exactly, so beta is a separate supplier, and the
// empty name is a key like the others.
TEST(SupplierTable, LastQuoteUnderANameFirstAppearanceOrder) {
  const std::vector<SupplierQuote> quotes = {quote("Beta", 1, 1, {}), quote("Alfa", 2, 2, {}),
                                             quote("Beta", 3, 3, {}), quote("", 4, 4, {}),
                                             quote("beta", 5, 5, {})};
  const SupplierIndex s = buildSupplierTable(quotes);
  EXPECT_EQ(s.names, (std::vector<std::string>{"Beta", "Alfa", "", "beta"}));
  ASSERT_EQ(s.table.size(), 4u);
  // Comparing addresses shows that the table refers to the caller's elements and not to copies of
  // them.
  EXPECT_EQ(s.table.at("Beta"), &quotes[2]);
  EXPECT_EQ(s.table.at("Alfa"), &quotes[1]);
  EXPECT_EQ(s.table.at(""), &quotes[3]);
  EXPECT_EQ(s.table.at("beta"), &quotes[4]);
}

}  // namespace
}  // namespace tarnwel::purchase
