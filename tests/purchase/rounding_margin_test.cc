#include "purchase/internal/rounding_margin.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnwel::purchase::internal {
namespace {

TEST(BinaryScale, SmallestPowerOfTwoThatMakesAnInteger) {
  const struct {
    double v;
    int scale;
  } cases[] = {
      {0, 0},
      {-0.0, 0},
      {1, 0},
      {3, 0},
      {1e300, 0},
      {0.5, 1},
      {0.75, 2},
      {-0.75, 2},
      {2.125, 3},
      {0.1, 55},          // 0.1 is 0x1.999999999999ap-4
      {0x1p-1074, 1074},  // the smallest subnormal
  };
  for (const auto& c : cases) EXPECT_EQ(binaryScale(c.v), c.scale) << c.v;
}

// On exact data a lower bound is rounded up to the grain (no total lies
// between two grain steps); otherwise it is lowered by the slack of the bound
// and of the totals.
TEST(RoundingMargin, LowerTotal) {
  const RoundingMargin exactHalves(2, 1, 1, 100);  // grain 0.5, 100 * 2 <= 2^53
  EXPECT_TRUE(exactHalves.exact());
  EXPECT_EQ(exactHalves.lowerTotal(3.2, 0), 3.5);
  EXPECT_EQ(exactHalves.lowerTotal(3.5, 0), 3.5);
  // The bound's own slack (2 * (n + m + 8) terms * 2^-53 * 2^50 = 2.75 here)
  // moves it down whole grain steps.
  EXPECT_EQ(exactHalves.lowerTotal(3.5, 0x1p50), 1.0);

  const RoundingMargin tooLarge(2, 1, 1, 0x1p53);  // 2^53 * 2 > 2^53: not exact
  EXPECT_FALSE(tooLarge.exact());
  const double slack = tooLarge.slack(0x1p53);
  EXPECT_EQ(slack, 22);  // 2 * (n + m + 8) * 2^-53 * 2^53
  EXPECT_EQ(tooLarge.lowerTotal(1000, 0), 1000 - slack);
  EXPECT_EQ(tooLarge.lowerTotal(1000, 0x1p53), 1000 - slack - slack);

  const RoundingMargin tooFine(1, 1, 1000, 1);  // a grain below any double
  EXPECT_FALSE(tooFine.exact());
}

}  // namespace
}  // namespace tarnwel::purchase::internal
