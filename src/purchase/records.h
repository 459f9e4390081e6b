// Purchase records: the request of POST /purchase/optimize and the results of
// its three strategies. Plain values owned by one request.
//
// A member absent from the request leaves its field at the value given here.
// No value is validated: empty names, zero or negative quantities, prices,
// freight and delivery days are used as they come.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwel::purchase {

// Product name (exactly as demanded) -> supplier name. Ordered by the bytes of
// the product name, which is also the order in which the reply writes it.
using AllocationTable = std::map<std::string, std::string>;

// One demanded product line.
struct PurchaseItem {
  std::string ProductName;  // "product_name"
  std::int64_t Qty = 0;     // "qty"
  std::string SKU;          // "sku": accepted, no effect
};

// One priced line of a quote.
struct QuoteItem {
  std::string ProductName;  // "product_name"
  double Price = 0;         // "price": unit price in reais
  std::int64_t Qty = 0;     // "qty": accepted, no effect
  std::string SKU;          // "sku": accepted, no effect
};

// One supplier's quote.
struct SupplierQuote {
  std::string SupplierName;       // "supplier_name": compared byte for byte
  std::string SupplierPhone;      // "supplier_phone": accepted, no effect
  double Freight = 0;             // "freight": charged once per supplier used
  std::int64_t DeliveryDays = 0;  // "delivery_days"
  std::string PaymentTerms;       // "payment_terms": accepted, no effect
  std::vector<QuoteItem> Items;   // "items", in request order
};

// Body of POST /purchase/optimize.
struct PurchaseOptimizeReq {
  std::vector<PurchaseItem> ItemsDemanded;    // "items_demanded"
  std::vector<SupplierQuote> SupplierQuotes;  // "supplier_quotes"
};

// One strategy's answer, as written in the reply.
struct StrategyResult {
  std::string StrategyName;    // "strategy_name"
  std::string SupplierName;    // "supplier_name", omitted when empty
  double ItemsCost = 0;        // "items_cost"
  double Freight = 0;          // "freight"
  double TotalCost = 0;        // "total_cost"
  std::int64_t MaxDays = 0;    // "max_days"
  std::string Details;         // "details"
  AllocationTable Allocation;  // "allocation"
};

// What evaluateAllocation computes for one allocation; never written.
struct AllocationResult {
  double ItemsCost = 0;
  double Freight = 0;
  double TotalCost = 0;
  std::int64_t MaxDays = 0;
  AllocationTable Allocation;
  std::vector<std::string> SuppliersUsed;  // ascending byte order
};

// The reply of POST /purchase/optimize when both lists are non-empty.
// Members in byte order of their names, which is how the reply lists them.
struct PurchaseOptimizeResult {
  std::optional<StrategyResult> BestCost;      // "best_cost"
  std::optional<StrategyResult> Consolidated;  // "consolidated"
  std::optional<StrategyResult> Speedy;        // "speedy"
};

}  // namespace tarnwel::purchase
