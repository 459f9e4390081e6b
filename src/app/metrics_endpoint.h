// The request path of the metrics listener: GET /metrics answers the text
// exposition of every metric (Content-Type "text/plain; version=0.0.4;
// charset=utf-8"); anything else gets the router's own 404 and 405 replies.
// Scrapes are not written to the request log: a scraper every few seconds
// would drown the lines of the service's own requests.
#pragma once

#include "http/exchange.h"
#include "metrics/service_metrics.h"

namespace tarnwel::app {

http::Handler metricsHandler(const metrics::ServiceMetrics& metrics);

}  // namespace tarnwel::app
