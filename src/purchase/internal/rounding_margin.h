// File: purchase/internal/rounding_margin.h
//
// Why the basket search may prune on floats and still be exact.
//
// The search ranks complete choices by their float total (basket_solver.h),
// but its bounds are computed in floats too. A bound may cut a part of the
// search only when no choice in it could have a float total that wins, so
// every bound is widened by a proven bound on two roundings: the rounding of
// the bound itself and the rounding of the float total against the real one.
//
// Each sum here (a bound, a total, or the difference of two such sums) has
// fewer than n + m + 8 terms per nesting level, n customers and m suppliers.
// With unit roundoff u = 2^-53, a sum of k terms whose absolute values add up
// to `mag` is off the real sum by at most k * u * mag; the factor 2 covers a
// difference of two sums. That is slack(mag).
//
// binaryScale(v) is the smallest k >= 0 such that v * 2^k is an integer
// (0 for v = 0; v finite).
//
// RoundingMargin(customers, suppliers, scale, magnitude): `scale` is the
// largest binaryScale of any price or freight, `magnitude` the largest sum of
// absolute values any total can have. When every value is then a multiple of
// the grain 2^-scale and magnitude * 2^scale <= 2^53, every float total is
// exact ("exact" data): lower bounds are rounded up to the grain, which keeps
// searches full of exact ties fast. Otherwise the float total of any choice
// may be below its real cost by up to slack(magnitude), which lowerTotal
// subtracts as well.
//
// lowerTotal(lb, mag): from a computed lower bound `lb` on the real cost of
// some choices, whose terms have absolute values adding up to at most `mag`,
// a value at or below the float total of every one of those choices.
//
// The default margin belongs to searches that never bound (enumeration).
// Pure.
#pragma once

#include <cmath>
#include <cstddef>

namespace tarnwel::purchase::internal {

int binaryScale(double v);

class RoundingMargin {
 public:
  RoundingMargin() = default;
  RoundingMargin(std::size_t customers, std::size_t suppliers, int scale, double magnitude);

  double slack(double mag) const { return 2.0 * terms_ * kUnitRoundoff * mag; }

  double lowerTotal(double lb, double mag) const {
    const double v = lb - slack(mag);
    if (exact_) return std::ceil(v / grain_) * grain_;
    return v - totalSlack_;
  }

  bool exact() const { return exact_; }
  // How far a float total may sit off its real cost, either way (0 when
  // exact).
  double totalSlack() const { return totalSlack_; }

 private:
  static constexpr double kUnitRoundoff = 0x1p-53;

  double terms_ = 0;       // n + m + 8
  bool exact_ = false;     // every float total is exact on the grain
  double grain_ = 1;       // 2^-scale
  double totalSlack_ = 0;  // how far a float total may sit below the real cost
};

}  // namespace tarnwel::purchase::internal
