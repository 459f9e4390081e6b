/*
 * Serves the metrics text through a router with a single route. The metrics object is captured by
 * reference, so it must outlive the returned handler; each request takes a fresh scrape.
 */
#include "app/metrics_endpoint.h"

#include <string>

#include "http/router.h"

namespace tarnwel::app {

http::Handler metricsHandler(const metrics::ServiceMetrics& metrics) {
  http::Router router;
  router.add("GET", "/metrics",
             http::syncHandler([&metrics](http::ResponseWriter& w, http::Request&) {
               const std::string text = metrics.scrape();
               w.headers().set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
               w.writeHeader(200);
               w.write(text);
             }));
  return router.build();
}

}  // namespace tarnwel::app
