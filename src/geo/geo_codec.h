// Wire binding of the geo records (records.h): the JSON member of each field,
// declared once for both the reader and the writer (json/fields.h).
//
// Reply members are declared in the byte order of their names, the order in
// which the wire lists the members of these small objects.
#pragma once

#include <tuple>

#include "geo/records.h"
#include "json/fields.h"

namespace tarnwel::json {

template <>
struct Members<geo::GeoDistanceReq> {
  using R = geo::GeoDistanceReq;
  static constexpr auto list = std::make_tuple(field("lat1", &R::Lat1), field("lng1", &R::Lng1),
                                               field("lat2", &R::Lat2), field("lng2", &R::Lng2));
};

template <>
struct Members<geo::GeoInsideReq> {
  using R = geo::GeoInsideReq;
  static constexpr auto list = std::make_tuple(
      field("lat", &R::Lat), field("lng", &R::Lng), field("center_lat", &R::CenterLat),
      field("center_lng", &R::CenterLng), field("radius_m", &R::RadiusM));
};

template <>
struct Members<geo::GeoDistanceResult> {
  using R = geo::GeoDistanceResult;
  static constexpr auto list =
      std::make_tuple(field("distance_km", &R::DistanceKm), field("distance_m", &R::DistanceM));
};

template <>
struct Members<geo::GeoInsideResult> {
  using R = geo::GeoInsideResult;
  static constexpr auto list =
      std::make_tuple(field("distance_m", &R::DistanceM), field("inside", &R::Inside),
                      field("radius_m", &R::RadiusM));
};

}  // namespace tarnwel::json
