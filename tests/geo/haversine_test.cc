#include "geo/haversine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnwel::geo {
namespace {

TEST(Haversine, KnownDistances) {
  struct Case {
    const char* name;
    double lat1, lng1, lat2, lng2;
    double meters4;  // haversineMeters rounded to 4 decimals
    double km4;      // haversineKm rounded to 4 decimals
  } cases[] = {
      {"same point", -23.5505, -46.6333, -23.5505, -46.6333, 0, 0},
      {"one degree of longitude on the equator", 0, 0, 0, 1, 111194.9266, 111.1949},
      {"one degree, points swapped", 0, 1, 0, 0, 111194.9266, 111.1949},
      {"Sao Paulo to Rio", -23.5505, -46.6333, -22.9068, -43.1729, 360748.8249, 360.7488},
      {"out-of-range angles are used as they are", 100, 540, 0, 0, 8895594.1316, 8895.5941},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundTo(haversineMeters(c.lat1, c.lng1, c.lat2, c.lng2), 4), c.meters4) << c.name;
    EXPECT_EQ(roundTo(haversineKm(c.lat1, c.lng1, c.lat2, c.lng2), 4), c.km4) << c.name;
  }
}

TEST(Haversine, EqualPointsGiveExactZero) {
  EXPECT_EQ(haversineMeters(12.5, -3.25, 12.5, -3.25), 0.0);
  EXPECT_EQ(haversineKm(12.5, -3.25, 12.5, -3.25), 0.0);
}

TEST(Haversine, EquatorDegreeInEachUnit) {
  const double m = haversineMeters(0, 0, 0, 1);
  EXPECT_EQ(roundTo(m, 2), 111194.93);
  EXPECT_EQ(roundTo(m / 1000, 3), 111.195);
  // The kilometre function is its own computation with R = 6371, not the
  // metre result divided by 1000; for this pair the two differ in the last bit.
  EXPECT_EQ(haversineKm(0, 0, 0, 1), 111.19492664455873);
  EXPECT_EQ(m / 1000, 111.19492664455875);
}

// Full precision off the equator, where both the latitude and the longitude
// terms count: each step's grouping (degrees times pi, then over 180) decides
// the last bit for these pairs, and the reply's inside test compares that bit.
TEST(Haversine, FullPrecisionOffTheEquator) {
  struct Case {
    double lat1, lng1, lat2, lng2;
    double meters, km;
  } cases[] = {
      {3, 0, 0, 0, 333584.77993367618, 333.5847799336762},
      {-23.5505, -46.6333, -22.9068, -43.1729, 360748.8249098995, 360.7488249098995},
      {51.5074, -0.1278, 48.8566, 2.3522, 343556.06034104159, 343.55606034104159},
      {10, 20, 30, 40, 3040602.8180682007, 3040.6028180682006},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(haversineMeters(c.lat1, c.lng1, c.lat2, c.lng2), c.meters) << c.lat1 << "," << c.lng1;
    EXPECT_EQ(haversineKm(c.lat1, c.lng1, c.lat2, c.lng2), c.km) << c.lat1 << "," << c.lng1;
  }
}

TEST(Haversine, SwappingPointsKeepsTheDistance) {
  const double a = haversineMeters(-23.5505, -46.6333, -22.9068, -43.1729);
  const double b = haversineMeters(-22.9068, -43.1729, -23.5505, -46.6333);
  EXPECT_NEAR(a, b, 1e-8);
}

// Rounding can leave the haversine term a hair above 1 for antipodal points;
// nothing clamps it, so the distance is NaN. Which pairs do this depends on
// the last bits of sin/cos; (-12, -180) and (12, 0) is one of them here,
// (0, 0) and (0, 180) is not.
TEST(Haversine, AntipodalPointsCanGiveNaN) {
  EXPECT_TRUE(std::isnan(haversineMeters(-12, -180, 12, 0)));
  EXPECT_TRUE(std::isnan(haversineKm(-12, -180, 12, 0)));
  EXPECT_EQ(roundTo(haversineMeters(0, 0, 0, 180), 2), 20015086.8);
}

TEST(Haversine, OverflowingAngleGivesNaN) {
  EXPECT_TRUE(std::isnan(haversineMeters(1e308, 0, 0, 0)));
  EXPECT_TRUE(std::isnan(haversineKm(0, 0, 0, -1e308)));
}

TEST(RoundTo, HalvesAwayFromZeroOnTheDoubleProduct) {
  struct Case {
    double x;
    int n;
    double want;
  } cases[] = {
      {0.125, 2, 0.13},  // 12.5 exactly: away from zero, not to even
      {-0.125, 2, -0.13},
      {1.005, 2, 1},  // 1.005 * 100 is 100.49999999999999
      {0.135, 2, 0.14},
      {2.5, 0, 3},
      {-2.5, 0, -3},
      {111194.92664455874, 2, 111194.93},
      {111.19492664455874, 3, 111.195},
      {0.6666666666666666, 4, 0.6667},
      {0.41666666666666663, 4, 0.4167},
      {0.49996, 4, 0.5},
      {0.615, 4, 0.615},
      {4503599627370497.0, 0, 4503599627370497.0},  // 2^52 + 1: already whole
      {1e300, 4, 1e300},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTo(c.x, c.n), c.want) << c.x << " to " << c.n;
}

TEST(RoundTo, KeepsTheSignOfZero) {
  const double r = roundTo(-0.004, 2);
  EXPECT_EQ(r, 0.0);
  EXPECT_TRUE(std::signbit(r));
  EXPECT_FALSE(std::signbit(roundTo(0.004, 2)));
}

TEST(RoundTo, NonFiniteValuesPassThrough) {
  EXPECT_TRUE(std::isnan(roundTo(std::nan(""), 2)));
  EXPECT_EQ(roundTo(INFINITY, 3), INFINITY);
  EXPECT_EQ(roundTo(-INFINITY, 4), -INFINITY);
  EXPECT_EQ(roundTo(1e305, 4), INFINITY);  // the product overflows
}

}  // namespace
}  // namespace tarnwel::geo
