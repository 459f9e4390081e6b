#include "purchase/internal/incumbent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace tarnwel::purchase::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The tie rule every part of the search relies on: an equal total wins only
// from before the incumbent, and nothing wins at +infinity.
TEST(Incumbent, ImprovesAndPrunes) {
  Incumbent empty(2);
  Incumbent at10(2);
  const std::vector<std::uint32_t> choice = {1, 0};
  at10.take(choice.data(), 10);
  const struct {
    const char* name;
    const Incumbent& incumbent;
    double total;
    bool tieWanted;
    bool improves;
    bool prunes;
  } cases[] = {
      {"empty: any finite total improves", empty, 1e308, false, true, false},
      {"empty: +inf neither improves nor survives", empty, kInf, true, false, true},
      {"cheaper improves", at10, 9.5, false, true, false},
      {"dearer is pruned", at10, 10.5, true, false, true},
      {"equal from after: pruned", at10, 10, false, false, true},
      {"equal from before: improves, not pruned", at10, 10, true, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.incumbent.improves(c.total, c.tieWanted), c.improves) << c.name;
    EXPECT_EQ(c.incumbent.prunes(c.total, c.tieWanted), c.prunes) << c.name;
  }
}

TEST(Incumbent, OfferKeepsCheaperOrEarlier) {
  Incumbent inc(3);
  const std::vector<std::uint32_t> a = {1, 2, 0}, earlier = {1, 0, 5}, later = {2, 0, 0};
  inc.offer(a.data(), 7);
  EXPECT_TRUE(inc.has());
  const std::uint64_t v = inc.version();
  inc.offer(later.data(), 7);  // as cheap, later: kept out
  EXPECT_EQ(inc.choice(), a);
  EXPECT_EQ(inc.version(), v);
  inc.offer(earlier.data(), 7);  // as cheap, earlier: taken
  EXPECT_EQ(inc.choice(), earlier);
  inc.offer(later.data(), 6.5);  // cheaper, whatever the order
  EXPECT_EQ(inc.choice(), later);
  EXPECT_EQ(inc.total(), 6.5);
  EXPECT_EQ(inc.version(), v + 2);
}

}  // namespace
}  // namespace tarnwel::purchase::internal
