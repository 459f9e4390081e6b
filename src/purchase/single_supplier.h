// The single-supplier strategy ("consolidated"): buy everything from one
// quote.
//
// singleSupplierStrategy(items, quotes) walks the RAW quote list in request
// order, so two quotes under one supplier name are two candidates. Per quote,
// each product is priced by the LAST of its lines whose name has the same
// lower-case form (names.h) as the demanded name; a quote covers the demand
// when every demanded line finds a price. Every demanded line is paid on its
// own (a product on two lines is paid twice, each with its own quantity):
//   items cost = sum over demanded lines, in request order, of price * qty;
//   total      = Freight + items cost.
// The covering quote with the smallest total wins; a tie keeps the earlier.
// The result: "Fornecedor Único (Consolidado)", the quote's supplier name,
// freight and DeliveryDays (negative values kept), the details
// "Comprar tudo de <name>. Simplifica o recebimento e faturamento." and the
// allocation of every demanded name (exactly as written) to that supplier.
// nullopt when no quote covers the demand.
//
// Each demanded name and each quote line name is lower-cased once; quote
// lines are matched by hash look-up and a quote is costed only when it
// covers every product, so the cost is the quote lines plus the demanded
// lines once per covering quote (linear unless the demand repeats a product
// on many lines).
//
// Pure and thread-safe.
#pragma once

#include <optional>
#include <vector>

#include "purchase/records.h"

namespace tarnwel::purchase {

std::optional<StrategyResult> singleSupplierStrategy(const std::vector<PurchaseItem>& items,
                                                     const std::vector<SupplierQuote>& quotes);

}  // namespace tarnwel::purchase
