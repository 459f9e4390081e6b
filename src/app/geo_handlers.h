// POST /geo/distance and POST /geo/inside.
//
// Each reads its body into a fresh request record (geo/records.h), answers an
// unreadable body with writeErr (400), and otherwise replies 200 with
//   /geo/distance  {"distance_km":<3 decimals>,"distance_m":<2 decimals>}
//   /geo/inside    {"distance_m":<2 decimals>,"inside":<bool>,"radius_m":<as sent, 0 -> 200>}
// The computing is geo::measureDistance / geo::testInside. A NaN distance
// (antipodal points) cannot be written: the reply is 200 with an empty body.
#pragma once

#include "http/exchange.h"

namespace tarnwel::app {

void handleGeoDistance(http::ResponseWriter& w, http::Request& r);
void handleGeoInside(http::ResponseWriter& w, http::Request& r);

}  // namespace tarnwel::app
