// The two geo questions the service answers, on plain records (records.h).
//
// measureDistance: the haversine distance in metres between (Lat1, Lng1) and
// (Lat2, Lng2); "distance_m" is it rounded to 2 decimals and "distance_km" is
// the metre distance divided by 1000, rounded to 3 decimals (haversineKm is
// not used, so the two members always describe the same measurement).
//
// testInside: whether (Lat, Lng) lies within RadiusM metres of the centre.
// A radius that compares equal to 0 (absent, null, 0 or -0) means
// kDefaultRadiusM; any other value, negative ones included, is used as sent
// and echoed unrounded. The test compares the radius with the unrounded
// distance, so a point 200.004 m away is outside a 200 m circle although its
// reported distance is 200; a point exactly on the circle is inside.
//
// A NaN distance (antipodal points, see haversine.h) is passed through: the
// reply then holds NaN and the writer refuses it. NaN is never inside.
//
// Pure and thread-safe.
#pragma once

#include "geo/records.h"

namespace tarnwel::geo {

inline constexpr double kDefaultRadiusM = 200;

GeoDistanceResult measureDistance(const GeoDistanceReq& req);
GeoInsideResult testInside(const GeoInsideReq& req);

}  // namespace tarnwel::geo
