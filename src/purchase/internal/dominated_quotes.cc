/*
 * Compacts a candidate table in place, leaving out quotes that cost too much, then offers the
 * incumbent choices built from what was kept. The margin and each customer's cheapest candidate
 * are worked out on the untouched table before anything moves. The repairs rely on what the drop
 * records in t.dropped, so they must come after it.
 */
#include "purchase/internal/dominated_quotes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "purchase/internal/candidate_table.h"
#include "purchase/internal/incumbent.h"
#include "purchase/internal/rounding_margin.h"
#include "purchase/internal/search_shared.h"

namespace tarnwel::purchase::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// How far a quote's price must exceed the cheapest freight plus price
// before it is dropped (see the header); NaN when nothing may be dropped.
double dominanceMargin(const CandidateTable& t) {
  int scale = 0;
  double magnitude = 0;
  for (std::size_t j = 0; j < t.customers; ++j) {
    double big = 0;
    for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k) {
      const double v = t.price[k];
      if (v == -kInf) return std::nan("");
      big = std::max(big, std::fabs(v));
      scale = std::max(scale, binaryScale(v));
    }
    // Summing each customer's largest absolute price, then every freight, bounds the size of any
    // choice's total: largest prices 7 and 9 with freights 2 and 3 give 21.
    magnitude += big;
  }
  for (double f : t.freight) {
    if (!(f >= 0)) return std::nan("");
    magnitude += f;
    scale = std::max(scale, binaryScale(f));
  }
  if (!(magnitude < 1e300)) return std::nan("");
  const RoundingMargin margin(t.customers, t.suppliers, scale, magnitude);
  return margin.exact() ? 0.0 : 3.0 * margin.totalSlack();
}

// Per customer, the candidate position with the least freight plus price
// (the first in supplier order among equal sums).
std::vector<std::uint32_t> cheapestWithFreight(const CandidateTable& t) {
  std::vector<std::uint32_t> at(t.customers, 0);
  for (std::size_t j = 0; j < t.customers; ++j) {
    std::uint32_t best = t.first[j];
    for (std::uint32_t k = t.first[j] + 1; k < t.first[j + 1]; ++k) {
      if (t.freight[t.supplier[k]] + t.price[k] < t.freight[t.supplier[best]] + t.price[best])
        best = k;
    }
    at[j] = best;
  }
  return at;
}

}  // namespace

std::size_t dropDominatedQuotes(CandidateTable& t) {
  const double margin = dominanceMargin(t);
  if (std::isnan(margin)) return 0;
  const std::vector<std::uint32_t> cheapest = cheapestWithFreight(t);
  std::vector<std::uint32_t> fullBefore;
  // Must come before the loop that lowers quoteCount, or a supplier that loses a quote would no
  // longer count as full.
  for (std::size_t s = 0; s < t.suppliers; ++s) {
    if (t.quoteCount[s] == t.customers) fullBefore.push_back(static_cast<std::uint32_t>(s));
  }
  std::vector<std::uint32_t> server(t.customers, 0);
  std::uint32_t w = 0;
  std::size_t dropped = 0;
  for (std::size_t j = 0; j < t.customers; ++j) {
    const std::uint32_t b = t.first[j];
    const std::uint32_t e = t.first[j + 1];
    const std::uint32_t c = cheapest[j];
    const double least = t.freight[t.supplier[c]] + t.price[c];
    // The rounding of least + margin is far below the margin itself.
    const double limit = least + margin;
    // Both old bounds are already read, and the next customer's start is still the old one. As w
    // never passes k, the copies below overwrite only entries already read.
    t.first[j] = w;
    for (std::uint32_t k = b; k < e; ++k) {
      // With margin 0, freight 5 plus price 10 gives limit 15: a quote at 16 goes, one at 15
      // stays. The cheapest quote itself passes because no freight is negative.
      if (t.price[k] > limit) {
        --t.quoteCount[t.supplier[k]];
        ++dropped;
        continue;
      }
      if (k == c) server[j] = t.supplier[k];
      t.supplier[w] = t.supplier[k];
      t.price[w++] = t.price[k];
    }
  }
  t.first[t.customers] = w;
  t.supplier.resize(w);
  t.price.resize(w);
  if (dropped > 0) {
    t.dropped.fullSuppliers = std::move(fullBefore);
    t.dropped.cheapestServer = std::move(server);
    // Goes backwards because each entry builds on the next: counts 2, 3, 2 multiply the final
    // entry by 2, then 6, then 12.
    for (std::size_t j = t.customers; j-- > 0;)
      t.leavesBelow[j] = t.leavesBelow[j + 1] * static_cast<double>(t.candidateCount(j));
  }
  return dropped;
}

void offerSingleSupplierRepairs(const SearchShared& shared) {
  const CandidateTable& t = shared.table;
  if (t.dropped.fullSuppliers.empty()) return;
  std::vector<std::uint32_t> choice(t.customers, 0);
  for (std::uint32_t s : t.dropped.fullSuppliers) {
    // Stopping here keeps the offers already made.
    if (shared.deadline.expiredAfter(t.customers)) return;
    for (std::size_t j = 0; j < t.customers; ++j)
      choice[j] = t.isCandidate(s, j) ? s : t.dropped.cheapestServer[j];
    shared.incumbent.offer(choice.data(), shared.totals.of(choice.data()));
  }
}

}  // namespace tarnwel::purchase::internal
