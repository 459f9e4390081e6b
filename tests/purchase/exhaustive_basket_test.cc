/*
 * Checks searchAllocationsExhaustive against a plain recursive search on 3000 random small
 * requests. Each round draws demand lines and quotes, indexes the quotes with buildSupplierTable,
 * runs both searches over that one index and compares whether a result exists, then its fields.
 * The reference keeps its best result in variables owned by the caller, which have to start fresh
 * for each round.
 */
#include "support/exhaustive_basket.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "builders.h"
#include "purchase/evaluate.h"
#include "purchase/names.h"
#include "purchase/supplier_table.h"

namespace tarnwel::purchase {
namespace {

using testing::quote;
using testing::searchAllocationsExhaustive;

// The search against a literal transcription of the rule: depth-first over
// the lines in request order, suppliers in first-appearance order, every
// complete choice costed by evaluateAllocation, strictly-less replacement.
void literalSearch(const std::vector<PurchaseItem>& demand, const SupplierIndex& s,
                   std::vector<std::string>& choice, std::size_t k, double& bestTotal,
                   std::optional<AllocationResult>& best) {
  if (k == demand.size()) {
    AllocationTable allocation;
    // The table is keyed by product name, so when two lines share a name the later line's supplier
    // replaces the earlier one's before costing.
    for (std::size_t i = 0; i < demand.size(); ++i) allocation[demand[i].ProductName] = choice[i];
    AllocationResult r = evaluateAllocation(allocation, demand, s.table);
    // False for a NaN or +infinity total, so such an allocation is not taken; among equal totals
    // the first one reached stays.
    if (r.TotalCost < bestTotal) {
      bestTotal = r.TotalCost;
      best = std::move(r);
    }
    return;
  }
  for (const std::string& name : s.names) {
    bool quotes = false;
    for (const QuoteItem& line : s.table.at(name)->Items) {
      quotes = quotes || productNamesMatch(line.ProductName, demand[k].ProductName);
    }
    // A line that no supplier quotes ends the branch here: no complete choice is reached and best
    // stays empty.
    if (!quotes) continue;
    // Needs no undo: the next supplier overwrites this slot, and a complete choice is read only
    // after every slot has been written.
    choice[k] = name;
    literalSearch(demand, s, choice, k + 1, bestTotal, best);
  }
}

TEST(BasketSearch, AgreesWithLiteralSearchOnRandomRequests) {
  std::mt19937 rng(20240611);
  const char* products[] = {"x", "X", "y", "Y", "z", "é", "É", "zz"};
  const char* suppliers[] = {"A", "B", "a", "", "C"};
  // 1e16 swallows small addends: (0.1 + 1e16) - 1e16 gives 0, but (1e16 - 1e16) + 0.1 gives 0.1,
  // so a different summing order shows. 1e308 times 3 overflows to infinity.
  const double prices[] = {0.1, 0.7, 1, 2.5, 3, 1e16, -1e16, 0.3, -2, 1e308};
  const double freights[] = {0, 0.2, 1, 5, 1e16, -1e16, 0.1};
  const std::int64_t qtys[] = {-2, 0, 1, 3, 7};
  auto pick = [&](const auto& arr) {
    return arr[std::uniform_int_distribution<std::size_t>(0, std::size(arr) - 1)(rng)];
  };
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    const int nLines = 1 + static_cast<int>(rng() % 5);
    std::vector<PurchaseItem> demand;
    for (int i = 0; i < nLines; ++i) demand.push_back({pick(products), pick(qtys), ""});
    std::vector<SupplierQuote> quotes;
    const int nQuotes = 1 + static_cast<int>(rng() % 6);
    for (int q = 0; q < nQuotes; ++q) {
      std::vector<testing::Priced> lines;
      const int nItems = static_cast<int>(rng() % 5);
      for (int l = 0; l < nItems; ++l) lines.push_back({pick(products), pick(prices)});
      // rng() is unsigned, so the cast must come before the subtraction: a draw of 0 has to give
      // -2 days, not wrap around.
      quotes.push_back(quote(pick(suppliers), pick(freights),
                             static_cast<std::int64_t>(rng() % 7) - 2, std::move(lines)));
    }
    const SupplierIndex s = buildSupplierTable(quotes);

    std::vector<std::string> choice(demand.size());
    double bestTotal = std::numeric_limits<double>::infinity();
    std::optional<AllocationResult> want;
    literalSearch(demand, s, choice, 0, bestTotal, want);
    const std::optional<AllocationResult> got = searchAllocationsExhaustive(demand, s);

    ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round;
    if (!got) continue;
    ++compared;
    EXPECT_EQ(got->Allocation, want->Allocation) << "round " << round;
    // Comparing bits also tells -0.0 from 0.0, which == treats as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->TotalCost),
              std::bit_cast<std::uint64_t>(want->TotalCost))
        << "round " << round;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->ItemsCost),
              std::bit_cast<std::uint64_t>(want->ItemsCost))
        << "round " << round;
    EXPECT_EQ(got->SuppliersUsed, want->SuppliersUsed) << "round " << round;
    EXPECT_EQ(got->MaxDays, want->MaxDays) << "round " << round;
  }
  // Guard against a generator that never produces a searchable request.
  EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace tarnwel::purchase
