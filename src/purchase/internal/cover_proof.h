// File: purchase/internal/cover_proof.h
//
// The optimum of a request where freight dominates, proven by meeting every
// cover that could win.
//
// The suppliers a complete choice uses form a cover: each customer is
// served by one of them. A complete search for covers (cover_search.h) run
// at limits 1, 2, ... runs out without meeting one until the limit reaches
// the least cover size k; the run at k then meets every cover of k
// suppliers, each minimal, so that every choice within one of them uses all
// of it. Once the k + 1 smallest freights plus every customer's cheapest
// candidate (through the rounding margin: coverLowerTotal, cover_bound.h)
// lie above the incumbent's total, no choice using more than k suppliers
// can win or tie, and the winner is the best choice within one of the
// covers met. That is where the Lagrangian bound cannot follow: with cheap
// quotes against large freights its relaxation opens fractions of many
// suppliers and stays far below the optimum, while the covers are few.
//
// Within a cover, the least float total serves every customer from its
// cheapest supplier there (a float sum in fixed order never falls when one
// of its terms rises). The first such choice in tie order then takes,
// customer by customer from the first, the lowest supplier whose price
// still leaves that total, which a dearer one does only where the rounding
// absorbs the difference.
//
// proveByCovers(shared, local, until): where freight dominates (the test above
// already holds for the number of suppliers the incumbent uses), prices the
// covers of at most that many suppliers for kOwnSizeLook (10 ms: one of
// them often beats the start-up split at once), then climbs to
// the least cover size and meets every cover of it, until it is done,
// `until` comes or the budget ends, offering each cover's first cheapest
// choice to the incumbent (so that a search cut short still improves it).
// Returns true when it met every cover and the test holds for their size
// against the incumbent it leaves: that incumbent is then the winner of the
// whole problem.
// leastCoverSize gets the fewest suppliers a choice that could still beat
// the incumbent it leaves (or precede it among equal totals) must use: one
// more than the largest limit that ran out without a cover, or one more than
// the least cover size once every cover of it was met and priced (each such
// cover's best choice was offered); 0 when nothing is proven.
// Serves covers through `local`, whose open set it leaves changed.
// REQUIRES: every freight >= 0 and finite, every candidate's price finite
// (the full search mode), and no candidate hidden (candidate_mask.h).
//
// The test costs O(quotes + m log m); the search, exponential in k at
// worst, polls the budget and the clock between covers and every few
// thousand nodes. Pure apart from the clock.
#pragma once

#include "purchase/internal/deadline.h"
#include "purchase/internal/local_search.h"
#include "purchase/internal/search_shared.h"

namespace tarnwel::purchase::internal {

bool proveByCovers(const SearchShared& shared, LocalSearch& local,
                   Deadline::Clock::time_point until, std::size_t& leastCoverSize);

}  // namespace tarnwel::purchase::internal
