/*
 * Measures how many binary places a value needs, and from the largest such count decides whether
 * totals carry a rounding allowance.
 */
#include "purchase/internal/rounding_margin.h"

#include <bit>
#include <cstdint>

namespace tarnwel::purchase::internal {

int binaryScale(double v) {
  if (v == 0) return 0;
  int e = 0;
  const double fr = std::frexp(std::fabs(v), &e);
  const auto mant = static_cast<std::uint64_t>(std::ldexp(fr, 53));
  // For 0.75, e is 0 and mant is 3 * 2^51, so k = 53 - 0 - 51 = 2; 6 gives -1, returned as 0.
  const int k = 53 - e - std::countr_zero(mant);
  return k > 0 ? k : 0;
}

RoundingMargin::RoundingMargin(std::size_t customers, std::size_t suppliers, int scale,
                               double magnitude)
    : terms_(static_cast<double>(customers + suppliers + 8)),
      exact_(scale < 1000 && std::ldexp(magnitude, scale) <= 0x1p53),
      grain_(std::ldexp(1.0, -scale)) {
  // slack() reads terms_, so it must already be set here.
  totalSlack_ = exact_ ? 0.0 : slack(magnitude);
}

}  // namespace tarnwel::purchase::internal
