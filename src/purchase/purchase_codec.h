// Wire binding of the purchase records (records.h): the JSON member of each
// field, declared once for both the reader and the writer (json/fields.h).
//
// Reading: members not named here are skipped; "sku", "supplier_phone",
// "payment_terms" and a quote line's "qty" are read (and so must suit their
// kind: "qty" takes integers only) but change nothing. Writing: a
// StrategyResult lists its members in declared order, leaves "supplier_name"
// out when empty, and writes "allocation" in byte order of the product names;
// an absent strategy is null.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "json/fields.h"
#include "purchase/records.h"

namespace tarnwel::purchase {

// The reply to a request whose item list or quote list is empty: {}.
using EmptyPurchaseResult = std::map<std::string, int>;

}  // namespace tarnwel::purchase

namespace tarnwel::json {

template <>
struct Members<purchase::PurchaseItem> {
  using R = purchase::PurchaseItem;
  static constexpr auto list = std::make_tuple(field("product_name", &R::ProductName),
                                               field("qty", &R::Qty), field("sku", &R::SKU));
};

template <>
struct Members<purchase::QuoteItem> {
  using R = purchase::QuoteItem;
  static constexpr auto list =
      std::make_tuple(field("product_name", &R::ProductName), field("price", &R::Price),
                      field("qty", &R::Qty), field("sku", &R::SKU));
};

template <>
struct Members<purchase::SupplierQuote> {
  using R = purchase::SupplierQuote;
  static constexpr auto list = std::make_tuple(
      field("supplier_name", &R::SupplierName), field("supplier_phone", &R::SupplierPhone),
      field("freight", &R::Freight), field("delivery_days", &R::DeliveryDays),
      field("payment_terms", &R::PaymentTerms), field("items", &R::Items));
};

template <>
struct Members<purchase::PurchaseOptimizeReq> {
  using R = purchase::PurchaseOptimizeReq;
  static constexpr auto list = std::make_tuple(field("items_demanded", &R::ItemsDemanded),
                                               field("supplier_quotes", &R::SupplierQuotes));
};

template <>
struct Members<purchase::StrategyResult> {
  using R = purchase::StrategyResult;
  static constexpr auto list = std::make_tuple(
      field("strategy_name", &R::StrategyName), field("supplier_name", &R::SupplierName, omitEmpty),
      field("items_cost", &R::ItemsCost), field("freight", &R::Freight),
      field("total_cost", &R::TotalCost), field("max_days", &R::MaxDays),
      field("details", &R::Details), field("allocation", &R::Allocation));
};

// Declared in byte order of the member names, which is the order the reply
// must show them in.
template <>
struct Members<purchase::PurchaseOptimizeResult> {
  using R = purchase::PurchaseOptimizeResult;
  static constexpr auto list =
      std::make_tuple(field("best_cost", &R::BestCost), field("consolidated", &R::Consolidated),
                      field("speedy", &R::Speedy));
};

}  // namespace tarnwel::json
