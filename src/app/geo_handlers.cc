/*
 * Decodes each geo request, computes its answer on the calling thread and writes it, stopping
 * early when readBodyOrRefuse returns false.
 */
#include "app/geo_handlers.h"

#include "app/refusal.h"
#include "app/reply.h"
#include "geo/geo_codec.h"
#include "geo/queries.h"

namespace tarnwel::app {

void handleGeoDistance(http::ResponseWriter& w, http::Request& r) {
  geo::GeoDistanceReq req;
  if (!readBodyOrRefuse(w, r, req)) return;
  writeJSON(w, 200, geo::measureDistance(req));
}

void handleGeoInside(http::ResponseWriter& w, http::Request& r) {
  geo::GeoInsideReq req;
  if (!readBodyOrRefuse(w, r, req)) return;
  writeJSON(w, 200, geo::testInside(req));
}

}  // namespace tarnwel::app
