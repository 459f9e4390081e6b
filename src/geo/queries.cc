/*
 * Answers distance and circle-membership requests from one metre measurement each.
 */
#include "geo/queries.h"

#include "geo/haversine.h"

namespace tarnwel::geo {

GeoDistanceResult measureDistance(const GeoDistanceReq& req) {
  const double m = haversineMeters(req.Lat1, req.Lng1, req.Lat2, req.Lng2);
  // Derived from the unrounded metres: 1234.5678 m reports 1.235 km and 1234.57 m.
  const double km = m / 1000;
  return {.DistanceKm = roundTo(km, 3), .DistanceM = roundTo(m, 2)};
}

GeoInsideResult testInside(const GeoInsideReq& req) {
  const double radius = req.RadiusM == 0 ? kDefaultRadiusM : req.RadiusM;
  const double m = haversineMeters(req.Lat, req.Lng, req.CenterLat, req.CenterLng);
  // Written as >= because !(m > radius) would be true for NaN.
  return {.DistanceM = roundTo(m, 2), .Inside = radius >= m, .RadiusM = radius};
}

}  // namespace tarnwel::geo
