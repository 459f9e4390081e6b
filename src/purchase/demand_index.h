// Index of the demanded product names by their lower-case form, so that
// matching many quote lines against many demanded lines costs one lower-casing
// per name and one hash look-up per quote line, never a comparison of every
// line with every line.
//
// indexDemand(items) gives each distinct lower-case form among the demanded
// names a slot (0, 1, ... in order of first appearance) and records the slot
// of every demanded line. matchQuoteLines(quote, demand, rule) then tells, per
// slot, which line of `quote` prices that product: the first matching line in
// line order (what evaluateAllocation charges) or the last one (what the
// single-supplier strategy charges); nullptr when the quote has none.
//
// Pure and thread-safe. The returned pointers point into `quote`.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "purchase/records.h"

namespace tarnwel::purchase {

struct demandIndex {
  std::unordered_map<std::string, int> slotOfKey;  // lower-case form -> slot
  std::vector<int> slotOfLine;                     // per demanded line
  int slots = 0;
};

demandIndex indexDemand(const std::vector<PurchaseItem>& items);

enum class lineRule { first, last };

std::vector<const QuoteItem*> matchQuoteLines(const SupplierQuote& quote, const demandIndex& demand,
                                              lineRule rule);

}  // namespace tarnwel::purchase
