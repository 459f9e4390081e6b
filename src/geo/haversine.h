// Great-circle distance on a spherical Earth, and decimal rounding.
//
// haversineMeters / haversineKm take two points in decimal degrees (latitude
// then longitude of the first point, then of the second) and return the
// haversine distance on a sphere of radius 6371000 m / 6371 km. Coordinates
// are neither checked nor normalised: a latitude of 100 or a longitude of 540
// is just another angle. The haversine term is not clamped, so exactly or
// nearly antipodal points can give NaN (rounding leaves the term a hair above
// 1 and the square root of 1 - a is NaN), as can a coordinate whose
// conversion to radians overflows. NaN is returned as it comes; callers
// decide what it means.
//
// haversineKm is its own computation with R = 6371, not the metre result
// divided by 1000: the two can differ in the last bit, and replies that
// round at a fixed decimal can show it.
//
// roundTo(x, n) rounds x to n decimals (n >= 0, small): x * 10^n in one
// double multiplication, then to the nearest whole number with halves away
// from zero, then divided by 10^n. It works on the double product, not on
// decimal digits: roundTo(1.005, 2) is 1 because 1.005 * 100 is
// 100.49999999999999, while roundTo(0.125, 2) is 0.13. The sign survives
// (roundTo(-0.004, 2) is -0); NaN and infinities come back unchanged.
//
// All three are pure: no state, no allocation, thread-safe.
#pragma once

namespace tarnwel::geo {

inline constexpr double kEarthRadiusMeters = 6371000;
inline constexpr double kEarthRadiusKm = 6371;

double haversineMeters(double lat1, double lng1, double lat2, double lng2);
double haversineKm(double lat1, double lng1, double lat2, double lng2);

double roundTo(double x, int n);

}  // namespace tarnwel::geo
