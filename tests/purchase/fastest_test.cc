/*
 * Pins down how fastestDeliveryStrategy allots each product to the supplier with the fewest
 * delivery days, whatever it costs, and when it gives no result. Quotes first go through
 * buildSupplierTable, so the tests also fix how repeated supplier names and their listing order
 * reach the strategy. One test checks a full result field by field; the other runs a table of
 * small baskets through the same two calls and compares what varies between them.
 */
#include "purchase/fastest.h"

#include <gtest/gtest.h>

#include "builders.h"

namespace tarnwel::purchase {
namespace {

using testing::items;
using testing::quote;

TEST(FastestDelivery, ReferenceExampleAllFromBeta) {
  const auto quotes = testing::exampleQuotes();
  const auto r = fastestDeliveryStrategy(testing::exampleItems(), buildSupplierTable(quotes));
  // Stops the test here on an empty result, since the lines below dereference it.
  ASSERT_TRUE(r.has_value());
  // The strategy name and the blank supplier name are checked in this test alone; the table below
  // leaves them out.
  EXPECT_EQ(r->StrategyName, "Prazo Mínimo (Urgência)");
  // Stays empty even when one supplier takes both products: who supplies what is told by
  // Allocation.
  EXPECT_EQ(r->SupplierName, "");
  EXPECT_EQ(r->ItemsCost, 120);
  EXPECT_EQ(r->Freight, 10);
  EXPECT_EQ(r->TotalCost, 130);
  EXPECT_EQ(r->MaxDays, 2);
  EXPECT_EQ(r->Details, "Foco total em prazo. Recebimento acelerado em 2 dias.");
  EXPECT_EQ(r->Allocation, (AllocationTable{{"Cabo", "Beta"}, {"Disjuntor", "Beta"}}));
}

TEST(FastestDelivery, Cases) {
  struct {
    const char* name;
    // Quantities multiply the unit price: 2 of x at 1 and 1 of y at 4 make an items cost of 6.
    std::vector<PurchaseItem> demand;
    // Order matters. With A at 9 days, B at 2, then A again at 2, the last quote replaces A's
    // content but A keeps its first place, so it wins the tie with B and x costs 3.
    std::vector<SupplierQuote> quotes;
    // False where a product is repeated under the same spelling, has no quote, or has a nameless
    // supplier as its fastest, even if a slower named one quotes it. The fields after it are then
    // fillers that are not compared.
    bool found;
    AllocationTable allocation;
    // Freight is charged once per supplier used, not per product: A serving both x and y adds its
    // 7 a single time, for a total of 6 + 7 = 13.
    double itemsCost, freight;
    // The slowest supplier used sets this: x from B at -2 days and y from A at 0 give 0.
    std::int64_t days;
    const char* details;
  } cases[] = {
      {"fewest days wins even when dearest",
       items({{"x", 1}}),
       {quote("A", 0, 5, {{"x", 1}}), quote("B", 3, 2, {{"x", 100}}), quote("C", 0, 9, {{"x", 1}})},
       true,
       {{"x", "B"}},
       100,
       3,
       2,
       "Foco total em prazo. Recebimento acelerado em 2 dias."},
      {"negative days beat 0, reported days never below 0",
       items({{"x", 1}, {"y", 1}}),
       {quote("A", 0, 0, {{"x", 1}, {"y", 1}}), quote("B", 0, -2, {{"x", 2}})},
       true,
       {{"x", "B"}, {"y", "A"}},
       3,
       0,
       0,
       "Foco total em prazo. Recebimento acelerado em 0 dias."},
      {"two products at one supplier: freight once",
       items({{"x", 2}, {"y", 1}}),
       {quote("A", 7, 1, {{"x", 1}, {"y", 4}}), quote("B", 0, 3, {{"x", 1}, {"y", 1}})},
       true,
       {{"x", "A"}, {"y", "A"}},
       6,
       7,
       1,
       "Foco total em prazo. Recebimento acelerado em 1 dias."},
      {"names matched without regard to case, first matching line priced",
       items({{"Cabo", 2}}),
       {quote("A", 0, 4, {{"CABO", 3}, {"cabo", 1}})},
       true,
       {{"Cabo", "A"}},
       6,
       0,
       4,
       "Foco total em prazo. Recebimento acelerado em 4 dias."},
      {"ties go to the first supplier listed",
       items({{"x", 1}}),
       {quote("B", 0, 2, {{"x", 1}}), quote("A", 0, 2, {{"x", 2}})},
       true,
       {{"x", "B"}},
       1,
       0,
       2,
       "Foco total em prazo. Recebimento acelerado em 2 dias."},
      {"listing order is first appearance, the quote is the last",
       items({{"x", 1}}),
       {quote("A", 0, 9, {{"x", 1}}), quote("B", 0, 2, {{"x", 2}}), quote("A", 0, 2, {{"x", 3}})},
       true,
       {{"x", "A"}},
       3,
       0,
       2,
       "Foco total em prazo. Recebimento acelerado em 2 dias."},
      {"an earlier quote under the same name is not seen",
       items({{"x", 1}}),
       {quote("A", 0, 1, {{"x", 1}}), quote("B", 0, 5, {{"x", 2}}), quote("A", 0, 9, {{"x", 3}})},
       true,
       {{"x", "B"}},
       2,
       0,
       5,
       "Foco total em prazo. Recebimento acelerado em 5 dias."},
      {"a quote naming the product twice keeps it; an equally fast later one does not take it",
       items({{"x", 1}}),
       {quote("A", 1, 2, {{"x", 4}, {"X", 1}}), quote("B", 0, 2, {{"x", 1}})},
       true,
       {{"x", "A"}},
       4,
       1,
       2,
       "Foco total em prazo. Recebimento acelerado em 2 dias."},
      {"one product spelt two ways on two lines: both entries",
       items({{"Cabo", 1}, {"CABO", 2}}),
       {quote("A", 5, 3, {{"cabo", 2}}), quote("B", 0, 1, {{"x", 1}})},
       true,
       {{"CABO", "A"}, {"Cabo", "A"}},
       6,
       5,
       3,
       "Foco total em prazo. Recebimento acelerado em 3 dias."},
      {"a repeated name gives none however many suppliers quote it",
       items({{"x", 1}, {"y", 1}, {"x", 1}}),
       {quote("A", 0, 1, {{"x", 1}, {"y", 1}}), quote("B", 0, 2, {{"x", 1}, {"y", 1}})},
       false,
       {},
       0,
       0,
       0,
       ""},
      {"a product on two lines: no result",
       items({{"x", 1}, {"x", 2}}),
       {quote("A", 0, 1, {{"x", 1}})},
       false,
       {},
       0,
       0,
       0,
       ""},
      {"a product nobody quotes: no result",
       items({{"x", 1}, {"y", 1}}),
       {quote("A", 0, 1, {{"x", 1}})},
       false,
       {},
       0,
       0,
       0,
       ""},
      {"fastest supplier has an empty name: no result",
       items({{"x", 1}}),
       {quote("A", 0, 3, {{"x", 1}}), quote("", 0, 1, {{"x", 1}})},
       false,
       {},
       0,
       0,
       0,
       ""},
      {"a slower supplier with an empty name is harmless",
       items({{"x", 1}}),
       {quote("", 0, 3, {{"x", 1}}), quote("A", 0, 1, {{"x", 1}})},
       true,
       {{"x", "A"}},
       1,
       0,
       1,
       "Foco total em prazo. Recebimento acelerado em 1 dias."},
  };
  for (const auto& c : cases) {
    const auto r = fastestDeliveryStrategy(c.demand, buildSupplierTable(c.quotes));
    // A mismatch ends the whole test, so later cases do not run; the checks below carry on after a
    // failure and show every field that differs.
    ASSERT_EQ(r.has_value(), c.found) << c.name;
    // Cases that rightly give no result end here, before anything is dereferenced.
    if (!r) continue;
    EXPECT_EQ(r->Allocation, c.allocation) << c.name;
    EXPECT_EQ(r->ItemsCost, c.itemsCost) << c.name;
    EXPECT_EQ(r->Freight, c.freight) << c.name;
    // Exact comparison of doubles holds because the prices, quantities and freights in the table
    // are small whole numbers, whose sums do not round.
    EXPECT_EQ(r->TotalCost, c.itemsCost + c.freight) << c.name;
    EXPECT_EQ(r->MaxDays, c.days) << c.name;
    EXPECT_EQ(r->Details, c.details) << c.name;
  }
}

}  // namespace
}  // namespace tarnwel::purchase
