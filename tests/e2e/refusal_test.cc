// Refused bodies through the real binary: the reply keeps the fixed 30-byte
// body and names the first offending member in X-Refusal-Reason, escaped so
// that client bytes cannot add a header; operators get a counter by kind and
// a sampled line on standard error.
#include <gtest/gtest.h>

#include <string>

#include "e2e/metrics_scrape.h"
#include "e2e/server_harness.h"

namespace tarnwel::testing {
namespace {

// The whole body of a refusal, closing line feed included. The cases below all expect these same
// bytes, so only the X-Refusal-Reason header tells one refusal from another.
const std::string kInvalid = "{\"error\":\"invalid json body\"}\n";

// Bodies an Odoo module sends when it forwards read() results unchanged.
TEST(Refusal, EachRouteNamesTheMemberAndWhy) {
  // Picked here because the test needs the port twice: in the server's environment and for the
  // scrape. The server is this test's own, since the counters below are compared with exact
  // totals.
  const unsigned short metricsPort = freePort();
  ServerOptions options;
  options.env = {"METRICS_PORT=" + std::to_string(metricsPort)};
  ServerProcess server(options);
  ASSERT_TRUE(server.ready()) << server.stderrText();
  // `header` is the complete expected X-Refusal-Reason. Order and number matter: the first case is
  // the one looked for on standard error, and a new case changes the counts by kind. In the syntax
  // case, byte 25, counted from zero, is the `]` after the trailing comma.
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    std::string header;
  } cases[] = {
      {"False for an empty float", "/geo/distance", R"({"lat1":false,"lng1":0})",
       "lat1: expected a number, got false"},
      {"coordinates as strings", "/geo/inside", R"({"lat":"-23.55"})",
       R"(lat: expected a number, got "-23.55")"},
      {"False for an empty text", "/dispatch/score",
       R"({"ticket":{"priority":false},"technicians":[]})",
       "ticket.priority: expected a string, got false"},
      {"a many2one pair for an id", "/dispatch/rank",
       R"({"technicians":[{"id":1},{"id":[7,"Ana"]}]})",
       "technicians[1].id: expected an integer, got an array"},
      {"a float count", "/dispatch/rank", R"({"technicians":[{"id":1,"max_daily_tickets":6.0}]})",
       "technicians[0].max_daily_tickets: expected an integer, got 6.0"},
      {"a float quantity", "/purchase/optimize",
       R"({"items_demanded":[{"product_name":"Cabo","qty":10.0}]})",
       "items_demanded[0].qty: expected an integer, got 10.0"},
      {"a Brazilian decimal", "/purchase/optimize",
       R"({"supplier_quotes":[{"items":[{},{},{"price":"12,50"}]}]})",
       R"(supplier_quotes[0].items[2].price: expected a number, got "12,50")"},
      {"a float day count", "/purchase/optimize", R"({"supplier_quotes":[{"delivery_days":1.0}]})",
       "supplier_quotes[0].delivery_days: expected an integer, got 1.0"},
      {"CR LF in a string cannot split the header", "/dispatch/rank",
       "{\"ticket\":{\"name\":[\"a\\r\\nX-Injected: 1\"]}}",
       "ticket.name: expected a string, got an array"},
      {"raw CR LF and a hostile member name", "/geo/distance",
       "{\"lat1\\r\\nX-Injected: 1\":1,\"lat2\":\"\r\nX-Injected: 2\"}",
       R"(lat2: expected a number, got "\x0D\x0AX-Injected: 2")"},
      {"hostile unknown member, escaped", "/geo/distance", "{\"x\\r\\nX-Injected: 3\":[1,]}",
       "x\\x0D\\x0AX-Injected: 3: not JSON at byte 25"},
      {"overlong text is cut", "/geo/distance", R"({"lat1":")" + std::string(5000, '\xC3') + "\"}",
       "lat1: expected a number, got \"" +
           [] {
             // A 0xC3 with no continuation byte is not valid UTF-8, and each one is written as
             // four characters. Thirty-nine of them make 156; with the 30 characters in front and
             // the three dots the header has 189, within the 200 checked below.
             std::string s;
             for (int i = 0; i < 39; ++i) s += "\\xC3";
             return s + "...";
           }()},
      {"not an object", "/purchase/optimize", R"([{"product_name":"Cabo"}])",
       "expected an object or null at the top, got an array"},
  };
  for (const Case& c : cases) {
    const Response r = server.request(postRequest(c.path, c.body));
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, kInvalid) << c.name;
    // Comparing the list of all values also proves that the header occurs exactly once.
    EXPECT_EQ(r.all("X-Refusal-Reason"), std::vector<std::string>{c.header}) << c.name;
    // A raw CR LF in the reason would end the header early, and X-Injected would then parse as a
    // field of its own.
    EXPECT_FALSE(r.has("X-Injected")) << c.name;
    EXPECT_LE(r.header("X-Refusal-Reason").size(), 200u) << c.name;
  }
  // Accepted bodies carry no reason.
  const Response ok = server.request(postRequest("/geo/distance", "{}"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_FALSE(ok.has("X-Refusal-Reason"));

  const std::string text = scrapeMetrics(metricsPort);
  // The 13 cases split into 11 members of the wrong kind, one syntax error and one array at the
  // top. The accepted `{}` adds to none of them, and no case sends an empty body.
  EXPECT_EQ(seriesValue(text, R"(tarnwel_http_bodies_refused_total{reason="wrong_kind"})"), 11);
  EXPECT_EQ(seriesValue(text, R"(tarnwel_http_bodies_refused_total{reason="syntax"})"), 1);
  EXPECT_EQ(seriesValue(text, R"(tarnwel_http_bodies_refused_total{reason="not_object"})"), 1);
  EXPECT_EQ(seriesValue(text, R"(tarnwel_http_bodies_refused_total{reason="empty"})"), 0);
  // The first refusal reaches standard error; the rest within ten seconds
  // wait for the next line.
  EXPECT_TRUE(server.waitForStderr(
      "body refused: POST /geo/distance: lat1: expected a number, got false\n"))
      << server.stderrText();
  // /geo/inside is the second case, sent right after the one that was logged, so its absence shows
  // the sampling at work.
  EXPECT_EQ(server.stderrText().find("body refused: POST /geo/inside"), std::string::npos);
}

}  // namespace
}  // namespace tarnwel::testing
