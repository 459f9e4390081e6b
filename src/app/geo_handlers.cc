#include "app/geo_handlers.h"

#include "app/refusal.h"
#include "app/reply.h"
#include "geo/geo_codec.h"
#include "geo/queries.h"
#include "json/reader.h"

namespace tarnwel::app {

void handleGeoDistance(http::ResponseWriter& w, http::Request& r) {
  geo::GeoDistanceReq req;
  std::string why;
  if (const json::ReadError e = json::readBody(r.body, req, &why); e != json::ReadError::None) {
    return refuseBody(w, r, e, why);
  }
  writeJSON(w, 200, geo::measureDistance(req));
}

void handleGeoInside(http::ResponseWriter& w, http::Request& r) {
  geo::GeoInsideReq req;
  std::string why;
  if (const json::ReadError e = json::readBody(r.body, req, &why); e != json::ReadError::None) {
    return refuseBody(w, r, e, why);
  }
  writeJSON(w, 200, geo::testInside(req));
}

}  // namespace tarnwel::app
