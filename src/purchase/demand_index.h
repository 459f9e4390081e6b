// Index of the demanded product names by their lower-case form, so that
// matching many quote lines against many demanded lines costs one lower-casing
// per distinct spelling and one hash look-up per quote line, never a
// comparison of every line with every line.
//
// indexDemand(items) gives each distinct lower-case form among the demanded
// names a slot (0, 1, ... in order of first appearance) and records the slot
// of every demanded line. indexProductNames does the same for a list of
// names.
//
// quoteLineSlots resolves quote line names to slots (-1: not demanded). It
// remembers each spelling it has resolved, so a name spelt the same way by
// many suppliers is lower-cased once. It keeps views of the names it is given:
// they must outlive it (quote lines of the request being served do).
//
// matchQuoteLines(quote, slots, rule) tells, per slot, which line of `quote`
// prices that product: the first matching line in line order (what
// evaluateAllocation charges) or the last one (what the single-supplier
// strategy charges); nullptr when the quote has none. The pointers point
// into `quote`.
//
// Pure; one quoteLineSlots per thread.
#pragma once

#include <string>
#include <string_view>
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

// The same index over bare product names (slot per distinct lower-case form,
// in order of first appearance).
demandIndex indexProductNames(const std::vector<std::string_view>& names);

class quoteLineSlots {
 public:
  explicit quoteLineSlots(const demandIndex& demand) : demand_(demand) {}
  quoteLineSlots(const quoteLineSlots&) = delete;
  quoteLineSlots& operator=(const quoteLineSlots&) = delete;

  // The slot of the demanded product that `name` names, or -1.
  int slotOf(std::string_view name);
  int slots() const { return demand_.slots; }

 private:
  const demandIndex& demand_;
  std::unordered_map<std::string_view, int> bySpelling_;
};

enum class lineRule { first, last };

std::vector<const QuoteItem*> matchQuoteLines(const SupplierQuote& quote, quoteLineSlots& slots,
                                              lineRule rule);

}  // namespace tarnwel::purchase
