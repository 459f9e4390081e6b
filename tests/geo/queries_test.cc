/*
 * Exercises the two distance queries end to end, from request struct to result struct.
 * measureDistance reports one distance twice, in metres to 2 decimals and in kilometres to 3.
 * testInside reports metres to 2 decimals as well, but decides on the unrounded distance, so the
 * reported figures alone can't reproduce its answer near the edge of the circle.
 */
#include "geo/queries.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnwel::geo {
namespace {

TEST(MeasureDistance, RoundsMetresAndKilometresFromOneMeasurement) {
  struct Case {
    const char* name;
    GeoDistanceReq req;
    double km, m;
  } cases[] = {
      {"one degree on the equator", {0, 0, 0, 1}, 111.195, 111194.93},
      {"default request", {}, 0, 0},
      {"Sao Paulo to Rio", {-23.5505, -46.6333, -22.9068, -43.1729}, 360.749, 360748.82},
  };
  for (const auto& c : cases) {
    const GeoDistanceResult r = measureDistance(c.req);
    EXPECT_EQ(r.DistanceKm, c.km) << c.name;
    EXPECT_EQ(r.DistanceM, c.m) << c.name;
  }
}

// NaN compares unequal even to itself, so these checks need isnan; EXPECT_EQ against a NaN would
// fail.
TEST(MeasureDistance, AntipodalNaNIsPassedThrough) {
  const GeoDistanceResult r = measureDistance({-12, -180, 12, 0});
  EXPECT_TRUE(std::isnan(r.DistanceM));
  EXPECT_TRUE(std::isnan(r.DistanceKm));
}

// A radius of zero selects 200 m, and -0.0 does too because it compares equal to 0. Other radii,
// negative ones included, are used and echoed unchanged.
TEST(TestInside, RadiusDefaultAndUnroundedComparison) {
  struct Case {
    const char* name;
    GeoInsideReq req;
    double distanceM;
    bool inside;
    double radiusM;
  } cases[] = {
      {"default request", {}, 0, true, 200},
      {"no radius, 111 m away", {0, 0.001, 0, 0, 0}, 111.19, true, 200},
      {"negative zero radius means the default", {0, 0.001, 0, 0, -0.0}, 111.19, true, 200},
      {"negative radius: never inside", {0, 0, 0, 0, -5}, 0, false, -5},
      {"tiny radius, point on the centre", {10, 10, 10, 10, 0.001}, 0, true, 0.001},
      {"fractional radius echoed unrounded", {0, 0.001, 0, 0, 150.555}, 111.19, true, 150.555},
      // 200.0041 m rounds to 200.00 but is outside a 200 m circle.
      {"just outside, reported as 200", {0, 0.00179868, 0, 0, 200}, 200, false, 200},
      {"199.995 m rounds up to 200", {0, 0.0017986, 0, 0, 0}, 200, true, 200},
      {"point first, centre second", {0, 0, 0, 1, 111194.93}, 111194.93, true, 111194.93},
      {"radius a hair short", {0, 0, 0, 1, 111194.92}, 111194.93, false, 111194.92},
  };
  for (const auto& c : cases) {
    const GeoInsideResult r = testInside(c.req);
    EXPECT_EQ(r.DistanceM, c.distanceM) << c.name;
    EXPECT_EQ(r.Inside, c.inside) << c.name;
    EXPECT_EQ(r.RadiusM, c.radiusM) << c.name;
  }
}

TEST(TestInside, PointExactlyOnTheCircleIsInside) {
  const double m = 111194.92664455874;  // haversineMeters(0, 1, 0, 0)
  EXPECT_TRUE(testInside({0, 1, 0, 0, m}).Inside);
  // nextafter gives the largest double below m, so a radius one step shorter already excludes the
  // point, while an equal radius includes it.
  EXPECT_FALSE(testInside({0, 1, 0, 0, std::nextafter(m, 0)}).Inside);
  // Off the equator the latitude term takes part, and the circle's edge
  // falls on the last bit of the distance: any other grouping of the
  // degree-to-radian step moves this point outside.
  EXPECT_TRUE(testInside({3, 0, 0, 0, 333584.77993367618}).Inside);
}

// Comparisons with NaN are false, so not even a radius of 1e300 m contains the point.
TEST(TestInside, NaNDistanceIsNeverInside) {
  const GeoInsideResult r = testInside({-12, -180, 12, 0, 1e300});
  EXPECT_TRUE(std::isnan(r.DistanceM));
  EXPECT_FALSE(r.Inside);
  EXPECT_EQ(r.RadiusM, 1e300);
}

}  // namespace
}  // namespace tarnwel::geo
