// Geo request and reply records: the bodies of POST /geo/distance and
// POST /geo/inside. Plain values owned by one request.
//
// Every request member is a float that counts as 0 when absent or null, so a
// fresh record is the default request. Reply records declare their members
// in the byte order of the member names, which is the order the wire needs.
#pragma once

namespace tarnwel::geo {

// Body of POST /geo/distance; decimal degrees.
struct GeoDistanceReq {
  double Lat1 = 0;  // "lat1"
  double Lng1 = 0;  // "lng1"
  double Lat2 = 0;  // "lat2"
  double Lng2 = 0;  // "lng2"
};

// Body of POST /geo/inside.
struct GeoInsideReq {
  double Lat = 0;        // "lat": the point to test, degrees
  double Lng = 0;        // "lng"
  double CenterLat = 0;  // "center_lat": the circle's centre, degrees
  double CenterLng = 0;  // "center_lng"
  double RadiusM = 0;    // "radius_m": metres; 0 means the default radius
};

// Reply of POST /geo/distance.
struct GeoDistanceResult {
  double DistanceKm = 0;  // "distance_km": roundTo(m / 1000, 3)
  double DistanceM = 0;   // "distance_m": roundTo(m, 2)
};

// Reply of POST /geo/inside.
struct GeoInsideResult {
  double DistanceM = 0;  // "distance_m": roundTo(m, 2)
  bool Inside = false;   // "inside": effective radius >= unrounded m
  double RadiusM = 0;    // "radius_m": the effective radius, unrounded
};

}  // namespace tarnwel::geo
