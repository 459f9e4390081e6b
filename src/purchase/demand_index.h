// Index of the demanded product names by their lower-case form, so that
// matching many quote lines against many demanded lines costs one lower-casing
// per distinct spelling and one hash look-up per quote line, never a
// comparison of every line with every line. The tables hash with the
// process's keyed hash (text/keyed_hash.h), so no choice of names makes a
// look-up walk many others.
//
// indexDemand(items) gives each distinct lower-case form among the demanded
// names a slot (0, 1, ... in order of first appearance) and records the slot
// of every demanded line. indexProductNames does the same for a list of
// names.
//
// QuoteLineSlots resolves quote line names to slots (-1: not demanded). It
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
// Pure; one QuoteLineSlots per thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "purchase/records.h"
#include "text/keyed_hash.h"

namespace tarnwel::purchase {

struct DemandIndex {
  text::TextMap<int> slotOfKey;  // lower-case form -> slot
  std::vector<int> slotOfLine;   // per demanded line
  int slots = 0;
};

DemandIndex indexDemand(const std::vector<PurchaseItem>& items);

// The same index over bare product names (slot per distinct lower-case form,
// in order of first appearance).
DemandIndex indexProductNames(const std::vector<std::string_view>& names);

class QuoteLineSlots {
 public:
  explicit QuoteLineSlots(const DemandIndex& demand) : demand_(demand) {}
  QuoteLineSlots(const QuoteLineSlots&) = delete;
  QuoteLineSlots& operator=(const QuoteLineSlots&) = delete;

  // The slot of the demanded product that `name` names, or -1.
  int slotOf(std::string_view name);
  int slots() const { return demand_.slots; }

 private:
  const DemandIndex& demand_;
  text::TextViewMap<int> bySpelling_;
};

enum class LineRule { First, Last };

std::vector<const QuoteItem*> matchQuoteLines(const SupplierQuote& quote, QuoteLineSlots& slots,
                                              LineRule rule);

}  // namespace tarnwel::purchase
