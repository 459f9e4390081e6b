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
// covers every product. Where each product is demanded on one line, the
// cost is the quote lines plus the demanded lines once per covering quote.
// Where the demand repeats products, each covering quote's total is first
// bounded from its price per product, and only the quotes that can win
// within the float rounding of the line-by-line sum are costed line by line,
// each list of prices once.
//
// Quotes crafted to tie within that rounding, with all different prices,
// would make that the demanded lines times the quotes. So once
// costedLineLimit demanded lines have been costed (in request order) with
// quotes still to cost, the costing starts again from the likeliest to win
// (the quote with the least upper bound, then by lower bound) with as much
// again; a quote's lines are always costed whole. The winner is then the
// cheapest of the quotes costed (none when none of them totals below
// infinity), and an uncosted one with a finite bound can be cheaper than it
// by no more than that rounding margin (a few units in the last place of
// the total). Below the limit the winner is the one above.
//
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "purchase/records.h"

namespace tarnwel::purchase {

// About 0.1 s of costing on a current core.
inline constexpr std::size_t kCostedLineLimit = std::size_t{1} << 26;

std::optional<StrategyResult> singleSupplierStrategy(
    const std::vector<PurchaseItem>& items, const std::vector<SupplierQuote>& quotes,
    std::size_t costedLineLimit = kCostedLineLimit);

}  // namespace tarnwel::purchase
