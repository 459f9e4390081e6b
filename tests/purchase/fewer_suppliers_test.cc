#include "purchase/internal/fewer_suppliers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/internal/candidate_table.h"
#include "purchase/internal/deadline.h"
#include "purchase/internal/incumbent.h"
#include "purchase/search_parts.h"

namespace tarnwel::purchase::internal {
namespace {

// Six customers; suppliers A {0, 1}, B {2, 3}, C {4, 5}, D {0, 1, 2},
// E {3, 4, 5}. The only cover by two is {D, E}, and no single swap from
// {A, B, C} minus one reaches it while serving everyone.
BasketProblem threeHalvesAndTwo() {
  return coverProblem(6, {{0, 1}, {2, 3}, {4, 5}, {0, 1, 2}, {3, 4, 5}});
}

const auto kNoEnd = Deadline::Clock::time_point::max();

bool servesEveryone(const CandidateTable& t, const std::vector<std::uint8_t>& open) {
  for (std::size_t j = 0; j < t.customers; ++j) {
    bool any = false;
    for (std::uint32_t q = t.first[j]; q < t.first[j + 1]; ++q) any = any || open[t.supplier[q]];
    if (!any) return false;
  }
  return true;
}

TEST(FewerSuppliers, FindsTheSmallerCoverThroughUnservedSteps) {
  SearchParts parts(threeHalvesAndTwo());
  ASSERT_TRUE(parts.built);
  FewerSuppliers fewer(parts.shared);

  std::vector<std::vector<std::uint8_t>> covers;
  const auto record = [&](const std::vector<std::uint8_t>& open) { covers.push_back(open); };
  fewer.restart({1, 0, 1, 1, 0});  // A, C, D: customer 3 unserved, not a cover
  fewer.run(1000, kNoEnd, record);
  EXPECT_TRUE(covers.empty()) << "a start that is no cover starts nothing";

  fewer.restart({1, 1, 1, 0, 0});
  fewer.run(1000, kNoEnd, record);
  ASSERT_FALSE(covers.empty());
  for (const auto& cover : covers) EXPECT_TRUE(servesEveryone(parts.table, cover));
  EXPECT_EQ(covers.front(), (std::vector<std::uint8_t>{0, 0, 0, 1, 1}));
  // No supplier serves all six, so nothing smaller than two is ever found.
  for (const auto& cover : covers) EXPECT_EQ(cover, covers.front());
}

// A taker may spend a descent on every cover: once the clock has passed the
// end it was given, the search hands on one cover and returns, and a later
// run goes on from there.
TEST(FewerSuppliers, ReturnsAfterACoverOnceItsTimeIsUp) {
  SearchParts parts(threeHalvesAndTwo());
  ASSERT_TRUE(parts.built);
  FewerSuppliers fewer(parts.shared);
  std::vector<std::vector<std::uint8_t>> covers;
  const auto record = [&](const std::vector<std::uint8_t>& open) { covers.push_back(open); };
  fewer.restart({1, 1, 1, 0, 0});
  fewer.run(1000, Deadline::Clock::time_point::min(), record);
  EXPECT_EQ(covers.size(), 1u);
  fewer.run(1000, kNoEnd, record);
  EXPECT_GT(covers.size(), 1u);
}

}  // namespace
}  // namespace tarnwel::purchase::internal
