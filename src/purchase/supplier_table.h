// The per-request view of the suppliers that the cheapest-basket search, the
// fastest-delivery strategy and evaluateAllocation work on.
//
// buildSupplierTable(quotes) walks the quotes in request order. A name met
// for the first time is appended to `names`; then the quote is stored under
// its name, replacing any earlier quote of the same name. So:
//   - table: supplier name (byte for byte, case-sensitive) -> the LAST quote
//     given under that name;
//   - names: each distinct supplier name once, in order of FIRST appearance
//     (the supplierNames order in which the search tries suppliers and in
//     which the fastest strategy breaks ties).
// The empty name is a name like any other.
//
// The table points into `quotes`: the caller keeps that vector alive and
// unchanged while the index is used. The single-supplier strategy does not
// use this index; it walks the raw quote list and so sees every quote.
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <vector>

#include "purchase/records.h"
#include "text/keyed_hash.h"

namespace tarnwel::purchase {

// Keys view the names in `quotes` (no copies); found by std::string or
// std::string_view; keyed hash (text/keyed_hash.h).
using SupplierTable = text::TextViewMap<const SupplierQuote*>;

struct SupplierIndex {
  SupplierTable table;
  std::vector<std::string> names;  // supplierNames: first-appearance order
};

SupplierIndex buildSupplierTable(const std::vector<SupplierQuote>& quotes);

}  // namespace tarnwel::purchase
