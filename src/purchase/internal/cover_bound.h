// File: purchase/internal/cover_bound.h
//
// A lower bound from how many suppliers any split must pay freight to.
//
// Every complete choice serves each customer from some supplier, so the
// suppliers it uses form a cover. Once a complete search for covers
// (cover_search.h) has shown that no cover has fewer than k suppliers, every
// choice pays at least k freights, none below the k smallest of the live
// suppliers (freights are >= 0 here, so the freights of any further
// suppliers only add), and every customer costs at least its cheapest
// candidate. The Lagrangian bound cannot see this: on requests where freight
// dominates and the suppliers quote overlapping halves of the basket, its
// linear relaxation opens fractions of many suppliers and stays far below.
//
// coverLowerTotal(table, margin, leastSuppliers): that sum, widened by the
// rounding margin (rounding_margin.h) so that it lies at or below the float
// total of every complete choice; -infinity when leastSuppliers is 0 (nothing
// proven) or more than the live suppliers (then no cover exists at all, and
// the caller has no choice to bound).
// REQUIRES: every freight >= 0 and finite, every candidate's price finite
// (the full search mode).
//
// Sorts a copy of the freights: O(m log m + quotes), once per search. Pure.
#pragma once

#include <cstddef>

#include "purchase/internal/candidate_table.h"
#include "purchase/internal/rounding_margin.h"

namespace tarnwel::purchase::internal {

double coverLowerTotal(const CandidateTable& table, const RoundingMargin& margin,
                       std::size_t leastSuppliers);

}  // namespace tarnwel::purchase::internal
