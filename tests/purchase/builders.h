// Short builders for purchase test cases:
//   quote("Alfa", 30, 5, {{"cabo", 2.5}, {"disjuntor", 40}})
//   items({{"Cabo", 10}, {"Disjuntor", 2}})
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "purchase/records.h"

namespace tarnwel::purchase::testing {

struct priced {
  std::string name;
  double price;
};

inline SupplierQuote quote(std::string supplier, double freight, std::int64_t days,
                           std::vector<priced> lines) {
  SupplierQuote q;
  q.SupplierName = std::move(supplier);
  q.Freight = freight;
  q.DeliveryDays = days;
  for (auto& l : lines) q.Items.push_back(QuoteItem{std::move(l.name), l.price, 0, ""});
  return q;
}

struct wanted {
  std::string name;
  std::int64_t qty;
};

inline std::vector<PurchaseItem> items(std::vector<wanted> lines) {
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

}  // namespace tarnwel::purchase::testing
