// File: purchase/internal/dominated_quotes.h
//
// Quotes no winner can use, dropped before the search sees them.
//
// A quote (supplier i, customer j) priced c_ij is dominated when some
// supplier k serves j for its freight and price together for less:
//   c_ij > min over k of (freight_k + c_kj).
// Any choice that buys j from i then has a strictly cheaper neighbour: buy j
// from k instead, paying k's freight at most once more and, when i is left
// serving nobody, saving i's freight (never negative here). So no choice
// that uses the quote is the cheapest, nor ties the cheapest, and dropping
// it leaves the winner, the tie rule included, as it was. Requests whose
// unquoted pairs carry a large finite price instead of no quote become as
// sparse as they really are, which is what the bounds and the local search
// need.
//
// Exactness on floats: the winner is decided on float totals, which may sit
// off the real cost by the rounding margin (rounding_margin.h) on either
// side. A quote is dropped only when its price exceeds the cheapest
// freight-plus-price by more than three times that margin (two totals and
// the comparison's own rounding), or, when every float total is exact, by
// anything at all. The minimum's own quote is never dropped, so every
// customer keeps a candidate.
//
// dropDominatedQuotes(table) does so on a table as buildCandidateTable left
// it (before planSearch: nothing dense yet), keeping the candidate order and
// the live suppliers (a supplier may be left quoting nothing; the search
// never opens it), and fixing quoteCount and leavesBelow. It does
// nothing when some freight is negative or -infinity, some price is
// -infinity, or the totals could come near overflow: there the neighbour
// argument or its margin fails. Returns the number of quotes dropped and,
// when any were, fills table.dropped so that the start-up can still offer
// what the single suppliers that quoted everything would have given.
//
// offerSingleSupplierRepairs(shared): for each supplier
// that quoted every customer before the drop, offers the incumbent the
// choice that buys from it wherever its quote was kept and elsewhere from
// the customer's cheapest freight-plus-price candidate. Each replaced quote
// saves more than the margin, so this choice's float total is below the one
// buying everything from that supplier: the answer of a search cut at once
// is still never worse than any single supplier quoting everything.
// Nothing when no quote was dropped; polls the budget between suppliers, as
// the start-up's own single-supplier choices do.
//
// Linear in the quotes (the repairs: in the customers per full supplier).
// Not thread-safe; one per table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwel::purchase::internal {

struct CandidateTable;
struct SearchShared;

struct DroppedQuotes {
  // Live suppliers that quoted every customer before the drop.
  std::vector<std::uint32_t> fullSuppliers;
  // Per customer, the kept candidate (a live supplier) with the least
  // freight plus price, equal sums by ascending supplier.
  std::vector<std::uint32_t> cheapestServer;
};

std::size_t dropDominatedQuotes(CandidateTable& table);

void offerSingleSupplierRepairs(const SearchShared& shared);

}  // namespace tarnwel::purchase::internal
