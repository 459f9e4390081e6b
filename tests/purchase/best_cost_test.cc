/*
 * Checks how the cheapest split of a purchase across suppliers is turned into a reported result.
 * Most cases run small demands through an exhaustive allocation search and the single-supplier
 * calculation, then let assembleBestCost choose between the two. A separate test feeds hand-built
 * results straight into that choice, so its threshold is pinned without any search. The last test
 * covers the two-decimal text used for the savings in Details.
 */
#include "purchase/best_cost.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "builders.h"
#include "purchase/single_supplier.h"
#include "purchase/supplier_table.h"
#include "support/exhaustive_basket.h"

namespace tarnwel::purchase {
namespace {

using testing::items;
using testing::quote;
using testing::searchAllocationsExhaustive;

// Demand goes to both calculations, but the quotes reach them differently: the search works from
// the table built out of them, while the single-supplier side gets the raw list. With two quotes
// named A, at 1 and then 9, the basket costs 9 and the single supplier 1, so savings can be
// negative.
std::optional<StrategyResult> bestCost(const std::vector<PurchaseItem>& demand,
                                       const std::vector<SupplierQuote>& quotes) {
  return assembleBestCost(searchAllocationsExhaustive(demand, buildSupplierTable(quotes)),
                          singleSupplierStrategy(demand, quotes));
}

// Cabo from Gama costs 10 x 1 and Disjuntor from Beta 2 x 45, so items come to 100. Both freights
// are paid, 5 + 10, giving 115. Beta alone costs 130, hence the savings of 15.00. MaxDays is the
// slower of the two deliveries, 9 against 2.
TEST(BasketSearch, ReferenceExampleSplitsBetweenBetaAndGama) {
  const auto r = bestCost(testing::exampleItems(), testing::exampleQuotes());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->StrategyName, "Melhor Custo (Cesta Otimizada)");
  EXPECT_EQ(r->SupplierName, "");
  EXPECT_EQ(r->ItemsCost, 100);
  EXPECT_EQ(r->Freight, 15);
  EXPECT_EQ(r->TotalCost, 115);
  EXPECT_EQ(r->MaxDays, 9);
  EXPECT_EQ(r->Details,
            "Divisão inteligente entre Beta, Gama. Economia de R$ 15.00 comparado a comprar de "
            "um único fornecedor.");
  EXPECT_EQ(r->Allocation, (AllocationTable{{"Cabo", "Gama"}, {"Disjuntor", "Beta"}}));
}

// With Alfa and Beta only, splitting pays both freights: the better split, Cabo from Beta and
// Disjuntor from Alfa, costs 30 + 80 + 40 = 150. Beta alone at 130 is then also the cheapest
// basket, so savings are zero and the consolidated copy is expected.
TEST(BasketSearch, WithoutGamaTheSingleSupplierCopyIsReported) {
  testing::expectEverythingFromBeta(
      bestCost(testing::exampleItems(), testing::exampleQuotes(false)),
      "Melhor Custo (Consolidado)");
}

// Where no single supplier covers the demand, as in the first case, the basket is still reported,
// with savings of 0.00. In the byte order case Zeta precedes beta because capital letters have
// lower byte values. In the rounding case 2.125 - 2 leaves exactly 0.125, printed as 0.12.
TEST(BasketSearch, Cases) {
  struct {
    const char* name;
    std::vector<PurchaseItem> demand;
    std::vector<SupplierQuote> quotes;
    // When false, the remaining expectations are placeholders that the loop does not read.
    bool found;
    const char* strategy;
    // Keys use the demand's spelling, not the quote's: CONEXÃO stays in capitals although A quotes
    // conexão.
    AllocationTable allocation;
    double total;
    const char* details;
  } cases[] = {
      {"equal totals: the supplier listed first wins",
       items({{"x", 1}, {"y", 1}}),
       {quote("B", 2, 1, {{"x", 5}}), quote("A", 2, 1, {{"x", 5}}), quote("C", 0, 1, {{"y", 1}})},
       true,
       "Melhor Custo (Cesta Otimizada)",
       {{"x", "B"}, {"y", "C"}},
       8,
       "Divisão inteligente entre B, C. Economia de R$ 0.00 comparado a comprar de um único "
       "fornecedor."},
      {"a product nobody quotes: no result",
       items({{"x", 1}, {"y", 1}}),
       {quote("A", 0, 1, {{"x", 1}})},
       false,
       "",
       {},
       0,
       ""},
      {"one supplier used: no separator",
       items({{"x", 2}, {"x", 3}}),
       {quote("A", 0, 1, {{"x", 10}}), quote("B", 100, 1, {{"x", 1}})},
       true,
       "Melhor Custo (Cesta Otimizada)",
       {{"x", "A"}},
       20,
       // the basket pays x once at the first line's quantity (2 x 10), the
       // single supplier pays both lines (50): savings 30
       "Divisão inteligente entre A. Economia de R$ 30.00 comparado a comprar de um único "
       "fornecedor."},
      {"suppliers used in byte order, not demand order",
       items({{"p", 1}, {"q", 1}}),
       {quote("beta", 0, 1, {{"p", 1}}), quote("Zeta", 0, 1, {{"q", 1}}),
        quote("All", 5, 1, {{"p", 1}, {"q", 1}})},
       true,
       "Melhor Custo (Cesta Otimizada)",
       {{"p", "beta"}, {"q", "Zeta"}},
       2,
       "Divisão inteligente entre Zeta, beta. Economia de R$ 5.00 comparado a comprar de um "
       "único fornecedor."},
      {"a name on two lines keeps the last line's choice",
       items({{"x", 1}, {"y", 1}, {"x", 1}}),
       {quote("A", 0, 1, {{"x", 3}, {"y", 1}}), quote("B", 0, 1, {{"x", 2}})},
       true,
       "Melhor Custo (Cesta Otimizada)",
       {{"x", "B"}, {"y", "A"}},
       3,
       "Divisão inteligente entre A, B. Economia de R$ 4.00 comparado a comprar de um único "
       "fornecedor."},
      {"only the last quote under a name is searched",
       items({{"x", 1}}),
       {quote("A", 0, 1, {{"x", 1}}), quote("B", 0, 1, {{"x", 5}}), quote("A", 0, 1, {{"x", 9}})},
       true,
       "Melhor Custo (Consolidado)",
       {{"x", "A"}},
       1,
       "Comprar tudo de A. Simplifica o recebimento e faturamento."},
      {"negative savings give the single-supplier copy",
       items({{"x", 1}}),
       {quote("A", 0, 1, {{"x", 1}}), quote("A", 0, 1, {{"x", 9}})},
       true,
       "Melhor Custo (Consolidado)",
       {{"x", "A"}},
       1,
       "Comprar tudo de A. Simplifica o recebimento e faturamento."},
      {"savings rounded to even cents",
       items({{"x", 1}, {"y", 1}}),
       {quote("A", 0, 1, {{"x", 1}, {"y", 1.125}}), quote("B", 0, 1, {{"y", 1}})},
       true,
       "Melhor Custo (Cesta Otimizada)",
       {{"x", "A"}, {"y", "B"}},
       2,
       "Divisão inteligente entre A, B. Economia de R$ 0.12 comparado a comprar de um único "
       "fornecedor."},
      {"case-insensitive names, non-ASCII capitals",
       items({{"CONEXÃO", 2}, {"Cabo", 1}}),
       {quote("A", 0, 1, {{"conexão", 3}}), quote("B", 0, 1, {{"CABO", 4}, {"Conexão", 5}})},
       true,
       "Melhor Custo (Cesta Otimizada)",
       {{"CONEXÃO", "A"}, {"Cabo", "B"}},
       10,
       "Divisão inteligente entre A, B. Economia de R$ 4.00 comparado a comprar de um único "
       "fornecedor."},
      {"every total overflows: no result",
       items({{"x", 10}}),
       {quote("A", 0, 1, {{"x", 1e308}})},
       false,
       "",
       {},
       0,
       ""},
  };
  for (const auto& c : cases) {
    const auto r = bestCost(c.demand, c.quotes);
    // A mismatch ends the whole test, so the cases after it do not run.
    ASSERT_EQ(r.has_value(), c.found) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->StrategyName, c.strategy) << c.name;
    EXPECT_EQ(r->Allocation, c.allocation) << c.name;
    // The comparison is exact, with no tolerance, so prices in new cases should add up without
    // binary rounding error.
    EXPECT_EQ(r->TotalCost, c.total) << c.name;
    EXPECT_EQ(r->Details, c.details) << c.name;
  }
}

// The basket is fixed at 100 and only the single supplier's total varies. The basket is reported
// when that total is higher or absent; at 100 or below, the single-supplier result is copied under
// a new strategy name.
TEST(AssembleBestCost, SavingsRule) {
  AllocationResult basket;
  basket.ItemsCost = 90;
  basket.Freight = 10;
  basket.TotalCost = 100;
  basket.MaxDays = 4;
  basket.Allocation = {{"x", "A"}, {"y", "B"}};
  basket.SuppliersUsed = {"A", "B"};
  StrategyResult single;
  single.StrategyName = "Fornecedor Único (Consolidado)";
  single.SupplierName = "S";
  single.Details = "Comprar tudo de S. Simplifica o recebimento e faturamento.";
  // Differs from the basket's 4 days, so a field taken from the wrong source shows up.
  single.MaxDays = 7;
  single.Allocation = {{"x", "S"}, {"y", "S"}};

  struct {
    const char* name;
    std::optional<double> singleTotal;
    const char* strategy;
    const char* savingsText;  // null when the copy is reported
  } cases[] = {
      {"no single result: savings 0.00", std::nullopt, "Melhor Custo (Cesta Otimizada)", "0.00"},
      {"equal totals: copy", 100, "Melhor Custo (Consolidado)", nullptr},
      {"single cheaper: copy", 99.5, "Melhor Custo (Consolidado)", nullptr},
      {"basket cheaper", 100.125, "Melhor Custo (Cesta Otimizada)", "0.12"},
      {"basket cheaper, tie rounds up to even", 100.375, "Melhor Custo (Cesta Otimizada)", "0.38"},
  };
  for (const auto& c : cases) {
    std::optional<StrategyResult> s;
    if (c.singleTotal) {
      s = single;
      // The template has no total of its own; it is filled in here on a fresh copy for each case
      // that has one.
      s->TotalCost = *c.singleTotal;
    }
    const auto r = assembleBestCost(basket, s);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->StrategyName, c.strategy) << c.name;
    if (c.savingsText == nullptr) {
      // Dereferencing is valid because the one case without a single result has a savings text and
      // takes the other branch.
      StrategyResult expected = *s;
      expected.StrategyName = "Melhor Custo (Consolidado)";
      EXPECT_EQ(r->SupplierName, expected.SupplierName) << c.name;
      EXPECT_EQ(r->TotalCost, expected.TotalCost) << c.name;
      EXPECT_EQ(r->MaxDays, expected.MaxDays) << c.name;
      EXPECT_EQ(r->Details, expected.Details) << c.name;
      EXPECT_EQ(r->Allocation, expected.Allocation) << c.name;
      // The rename must apply to the returned copy only and leave the caller's result as it was.
      EXPECT_EQ(s->StrategyName, "Fornecedor Único (Consolidado)") << c.name;
    } else {
      EXPECT_EQ(r->SupplierName, "") << c.name;
      EXPECT_EQ(r->ItemsCost, 90) << c.name;
      EXPECT_EQ(r->Freight, 10) << c.name;
      EXPECT_EQ(r->TotalCost, 100) << c.name;
      EXPECT_EQ(r->MaxDays, 4) << c.name;
      EXPECT_EQ(r->Allocation, basket.Allocation) << c.name;
      EXPECT_EQ(r->Details, std::string("Divisão inteligente entre A, B. Economia de R$ ") +
                                c.savingsText + " comparado a comprar de um único fornecedor.")
          << c.name;
    }
  }
  // Without a basket there is no result, even though a single-supplier answer is available.
  EXPECT_FALSE(assembleBestCost(std::nullopt, single).has_value());
}

// Rounding follows the exact binary value, so ties to even arise only for doubles lying precisely
// halfway: 0.125 goes down to 0.12 and 0.375 up to 0.38. A value such as 1.005 is stored slightly
// below the half and simply rounds down.
TEST(Round2Str, CorrectlyRoundedTiesToEven) {
  struct {
    double x;
    const char* text;
  } cases[] = {
      {0.125, "0.12"},
      {0.375, "0.38"},
      {15, "15.00"},
      {0, "0.00"},
      {0.005, "0.01"},  // the double is slightly above 0.005
      {2.675, "2.67"},  // the double is slightly below 2.675
      {1.005, "1.00"},
      {0.625, "0.62"},
      {0.875, "0.88"},
      {1234567.891, "1234567.89"},
      {1e21, "1000000000000000000000.00"},
      {-0.125, "-0.12"},
  };
  for (const auto& c : cases) EXPECT_EQ(round2Str(c.x), c.text) << c.x;
  // The largest double has 309 digits before the point; the point and two decimals add 3. The text
  // must be neither cut short nor switched to exponent form.
  EXPECT_EQ(round2Str(std::numeric_limits<double>::max()).size(), 309u + 3u);
}

}  // namespace
}  // namespace tarnwel::purchase
