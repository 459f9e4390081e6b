#include "geo/haversine.h"

#include <cmath>

namespace tarnwel::geo {
namespace {

constexpr double kPi = 3.141592653589793;

// Every step is one double operation in a fixed order and grouping, so the
// result is reproducible bit for bit on any IEEE 754 machine with the same
// libm. Fused multiply-add would change the last bits; this target is built
// with -ffp-contract=off (src/geo/CMakeLists.txt) so that no compiler flag
// such as -march=native can fuse them behind our back.
double haversine(double lat1, double lng1, double lat2, double lng2, double radius) {
  const double dPhi = ((lat2 - lat1) * kPi) / 180;
  const double dLambda = ((lng2 - lng1) * kPi) / 180;
  const double phi1 = (lat1 * kPi) / 180;
  const double phi2 = (lat2 * kPi) / 180;
  const double h = dPhi * 0.5;
  const double k = dLambda * 0.5;
  const double s = std::sin(h) * std::sin(h);
  const double t = ((std::cos(phi1) * std::cos(phi2)) * std::sin(k)) * std::sin(k);
  const double a = s + t;
  // a is deliberately not clamped into [0, 1]: a NaN distance is the honest
  // answer for points whose rounding pushed the term past 1.
  const double c = std::atan2(std::sqrt(a), std::sqrt(1 - a));
  return (c + c) * radius;
}

}  // namespace

double haversineMeters(double lat1, double lng1, double lat2, double lng2) {
  return haversine(lat1, lng1, lat2, lng2, kEarthRadiusMeters);
}

double haversineKm(double lat1, double lng1, double lat2, double lng2) {
  return haversine(lat1, lng1, lat2, lng2, kEarthRadiusKm);
}

double roundTo(double x, int n) {
  double p = 1;
  for (int i = 0; i < n; ++i) p *= 10;  // exact for every n this service uses
  // std::round: halves away from zero, sign kept, values of 2^52 and above
  // (already whole), infinities and NaN unchanged.
  return std::round(x * p) / p;
}

}  // namespace tarnwel::geo
