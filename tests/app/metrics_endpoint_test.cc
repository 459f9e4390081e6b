/*
 * Drives the metrics handler directly with fake requests: GET /metrics must give the scrape text,
 * another path 404 and another method 405.
 */
#include "app/metrics_endpoint.h"

#include <gtest/gtest.h>

#include "http/fake_writer.h"

namespace tarnwel::app {
namespace {

using testing::FakeWriter;
using testing::makeRequest;

struct Reply {
  int status = 0;
  std::string contentType;
  std::string body;
};

Reply call(const http::Handler& handler, std::string method, std::string path) {
  FakeWriter w;
  http::Request r = makeRequest(std::move(method), std::move(path));
  // The completion is ignored and the writer read straight after the call, so the handler must
  // reply before it returns.
  handler(w, r, [](std::exception_ptr) {});
  // Status 0 means that no status was written.
  return {w.statuses.empty() ? 0 : w.statuses.front(), std::string(w.fields.get("Content-Type")),
          w.body};
}

TEST(MetricsEndpoint, ServesTheScrapeAndNothingElse) {
  metrics::ServiceMetrics m({"/health"});
  const http::Handler handler = metricsHandler(m);

  const Reply scrape = call(handler, "GET", "/metrics");
  EXPECT_EQ(scrape.status, 200);
  EXPECT_EQ(scrape.contentType, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(scrape.body.rfind("# HELP ", 0), 0u) << scrape.body;
  // The line feeds on both sides pin a whole sample line, so a value such as 01 or a HELP line
  // can't match.
  EXPECT_NE(scrape.body.find("\ntarnwel_http_requests_in_flight 0\n"), std::string::npos);

  EXPECT_EQ(call(handler, "GET", "/health").status, 404);
  EXPECT_EQ(call(handler, "POST", "/metrics").status, 405);
}

}  // namespace
}  // namespace tarnwel::app
