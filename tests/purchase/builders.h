// Short builders for purchase test cases:
//   quote("Alfa", 30, 5, {{"cabo", 2.5}, {"disjuntor", 40}})
//   items({{"Cabo", 10}, {"Disjuntor", 2}})
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "purchase/records.h"

namespace tarnwel::purchase::testing {

struct Priced {
  std::string name;
  double price;
};

inline SupplierQuote quote(std::string supplier, double freight, std::int64_t days,
                           std::vector<Priced> lines) {
  SupplierQuote q;
  q.SupplierName = std::move(supplier);
  q.Freight = freight;
  q.DeliveryDays = days;
  for (auto& l : lines) q.Items.push_back(QuoteItem{std::move(l.name), l.price, 0, ""});
  return q;
}

struct Wanted {
  std::string name;
  std::int64_t qty;
};

inline std::vector<PurchaseItem> items(std::vector<Wanted> lines) {
  std::vector<PurchaseItem> out;
  for (auto& l : lines) out.push_back(PurchaseItem{std::move(l.name), l.qty, ""});
  return out;
}

// The demand and quotes of the reference example: Gama is cheapest for Cabo,
// Beta covers everything at the lowest single total, Beta is fastest.
inline std::vector<PurchaseItem> exampleItems() { return items({{"Cabo", 10}, {"Disjuntor", 2}}); }

inline std::vector<SupplierQuote> exampleQuotes(bool withGama = true) {
  std::vector<SupplierQuote> q = {
      quote("Alfa", 30, 5, {{"cabo", 2.5}, {"disjuntor", 40}}),
      quote("Beta", 10, 2, {{"CABO", 3}, {"Disjuntor", 45}}),
  };
  if (withGama) q.push_back(quote("Gama", 5, 9, {{"Cabo", 1}}));
  return q;
}

// The worked example's single-supplier answer (everything from Beta), under
// the strategy name given: the consolidated result and its copy as the best
// cost must both read exactly so.
inline void expectEverythingFromBeta(const std::optional<StrategyResult>& r,
                                     const std::string& strategy) {
  ASSERT_TRUE(r.has_value()) << strategy;
  EXPECT_EQ(r->StrategyName, strategy);
  EXPECT_EQ(r->SupplierName, "Beta");
  EXPECT_EQ(r->ItemsCost, 120);
  EXPECT_EQ(r->Freight, 10);
  EXPECT_EQ(r->TotalCost, 130);
  EXPECT_EQ(r->MaxDays, 2);
  EXPECT_EQ(r->Details, "Comprar tudo de Beta. Simplifica o recebimento e faturamento.");
  EXPECT_EQ(r->Allocation, (AllocationTable{{"Cabo", "Beta"}, {"Disjuntor", "Beta"}}));
}

}  // namespace tarnwel::purchase::testing
