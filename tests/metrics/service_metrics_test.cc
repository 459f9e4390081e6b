/*
 * Feeds ServiceMetrics hand-made requests, search outcomes and value callbacks, then looks for
 * whole lines in the text that scrape() returns. A request is reported by started() and later
 * finished(), which also takes its status, response size and duration, so no server runs and no
 * time has to pass. Each test builds its own object, so its counts start from zero, and the routes
 * given to the constructor decide which paths get a series of their own. Process and build figures
 * vary from run to run, so those are checked for presence, form or range.
 */
#include "metrics/service_metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "metrics/build_info.h"

namespace tarnwel::metrics {
namespace {

using namespace std::chrono_literals;

http::Request request(std::string path, std::string body = "") {
  http::Request r;
  r.method = "POST";
  r.path = std::move(path);
  // Copied from r.path because the parameter has already been moved from.
  r.target = r.path;
  r.body = std::move(body);
  return r;
}

bool has(const std::string& text, const std::string& line) {
  // A newline on both sides makes this a whole-line match, so a count of 3 is not found in 30. A
  // sample on the very first line would be missed.
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(ServiceMetrics, CountsRequestsByRouteAndStatus) {
  ServiceMetrics m({"/health", "/geo/distance"});
  const auto health = request("/health");
  const auto geo = request("/geo/distance", R"({"lat1":0})");
  const auto probe = request("/wp-login.php?x", "12345");
  for (int i = 0; i < 3; ++i) {
    m.started(health);
    // Three responses of 70 bytes add up to the 210 expected below; the request body sizes, 10 and
    // 5, come from the strings above.
    m.finished(health, 200, 70, 100us);
  }
  m.started(geo);
  m.finished(geo, 400, 29, 2ms);
  m.started(probe);
  m.finished(probe, 404, 19, 50us);

  const std::string text = m.scrape();
  EXPECT_TRUE(has(text, R"(tarnwel_http_requests_total{route="/health",status="200"} 3)")) << text;
  EXPECT_TRUE(has(text, R"(tarnwel_http_requests_total{route="/geo/distance",status="400"} 1)"));
  // Unknown paths share one series, so clients cannot add series.
  EXPECT_TRUE(has(text, R"(tarnwel_http_requests_total{route="other",status="404"} 1)"));
  EXPECT_EQ(text.find("wp-login"), std::string::npos);
  EXPECT_TRUE(has(text, R"(tarnwel_http_response_body_bytes_total{route="/health"} 210)"));
  EXPECT_TRUE(has(text, R"(tarnwel_http_request_body_bytes_total{route="/geo/distance"} 10)"));
  EXPECT_TRUE(has(text, R"(tarnwel_http_request_body_bytes_total{route="other"} 5)"));
  EXPECT_TRUE(has(text, "tarnwel_http_requests_in_flight 0"));
}

TEST(ServiceMetrics, DurationsFallInTheirBuckets) {
  ServiceMetrics m({"/health"});
  const auto r = request("/health");
  // 200us is 0.0002 s, under the 0.00025 bound; 3000us is 0.003 s, under 0.005; 70 s is above 60
  // and lands only in +Inf. Buckets are cumulative, hence 2, 3, 3 and 4.
  for (std::chrono::nanoseconds d : {200us, 200us, 3000us, 70'000'000us}) {
    m.started(r);
    m.finished(r, 200, 0, d);
  }
  const std::string text = m.scrape();
  EXPECT_TRUE(
      has(text, R"(tarnwel_http_request_duration_seconds_bucket{route="/health",le="0.00025"} 2)"))
      << text;
  EXPECT_TRUE(
      has(text, R"(tarnwel_http_request_duration_seconds_bucket{route="/health",le="0.005"} 3)"));
  EXPECT_TRUE(
      has(text, R"(tarnwel_http_request_duration_seconds_bucket{route="/health",le="60"} 3)"));
  EXPECT_TRUE(
      has(text, R"(tarnwel_http_request_duration_seconds_bucket{route="/health",le="+Inf"} 4)"));
  EXPECT_TRUE(has(text, R"(tarnwel_http_request_duration_seconds_count{route="/health"} 4)"));
}

TEST(ServiceMetrics, InFlightFollowsStartsAndFinishes) {
  ServiceMetrics m({"/health"});
  const auto r = request("/health");
  m.started(r);
  m.started(r);
  m.finished(r, 200, 0, 1ms);
  EXPECT_TRUE(has(m.scrape(), "tarnwel_http_requests_in_flight 1"));
}

TEST(ServiceMetrics, SearchesAndPulledValues) {
  ServiceMetrics m({});
  m.searchFinished(30ms, false);
  m.searchFinished(10s, true);
  // Adds no duration sample: the count expected below stays at 2.
  m.searchCancelled();
  double depth = 4;
  // The callback holds depth by reference, so depth must stay alive for as long as m is scraped.
  // An empty label name gives a line without braces.
  m.addGauge("tarnwel_search_queue_depth", "Searches waiting.", "", {{"", [&] { return depth; }}});
  m.addCounter("tarnwel_http_connections_closed_total", "Closed by a limit.", "limit",
               {{"idle", [] { return 7.0; }}, {"header", [] { return 2.0; }}});
  std::string text = m.scrape();
  EXPECT_TRUE(has(text, "tarnwel_purchase_search_duration_seconds_count 2")) << text;
  EXPECT_TRUE(has(text, R"(tarnwel_purchase_search_duration_seconds_bucket{le="0.05"} 1)"));
  EXPECT_TRUE(has(text, "tarnwel_purchase_searches_stopped_at_budget_total 1"));
  EXPECT_TRUE(has(text, "tarnwel_purchase_searches_cancelled_total 1"));
  EXPECT_TRUE(has(text, "tarnwel_search_queue_depth 4"));
  EXPECT_TRUE(has(text, "# TYPE tarnwel_http_connections_closed_total counter"));
  EXPECT_TRUE(has(text, R"(tarnwel_http_connections_closed_total{limit="idle"} 7)"));
  EXPECT_TRUE(has(text, R"(tarnwel_http_connections_closed_total{limit="header"} 2)"));
  depth = 0;  // read again at each scrape
  EXPECT_TRUE(has(m.scrape(), "tarnwel_search_queue_depth 0"));
}

TEST(ServiceMetrics, ProcessFiguresArePresent) {
  ServiceMetrics m({});
  const std::string text = m.scrape();
  for (const char* name :
       {"process_resident_memory_bytes", "process_open_fds", "process_cpu_seconds_total"}) {
    // The newline and the space pin the name to an unlabelled sample and pass over the # TYPE
    // line.
    EXPECT_NE(text.find(std::string("\n") + name + " "), std::string::npos) << name;
  }
}

TEST(ServiceMetrics, BuildInfoAndStartTime) {
  ServiceMetrics m({});
  const std::string text = m.scrape();
  const std::string info = "\ntarnwel_build_info{revision=\"" + std::string(buildRevision()) +
                           "\",version=\"" + TARNWEL_PROJECT_VERSION + "\"} 1\n";
  EXPECT_NE(text.find(info), std::string::npos) << text;
  // regex_match must cover the whole string, so a longer hash or an added suffix fails.
  EXPECT_TRUE(std::regex_match(std::string(buildRevision()), std::regex("[0-9a-f]{12}|unknown")));
  // Set before main, so no later than now and no earlier than an hour ago
  // (no test run lasts that long).
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string key = "\nprocess_start_time_seconds ";
  const std::size_t at = text.find(key);
  // Without this stop, npos plus the key length would wrap to a small offset and stod would read
  // the wrong place.
  ASSERT_NE(at, std::string::npos) << text;
  const double started = std::stod(text.substr(at + key.size()));
  EXPECT_NEAR(started, processStartSeconds(), 1e-3);  // as the text format writes it
  EXPECT_LE(started, now);
  EXPECT_GT(started, now - 3600);
}

}  // namespace
}  // namespace tarnwel::metrics
