// The whole request path in process: chain order, routes and the log line.
#include "app/service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "http/fake_writer.h"
#include "support/call_handler.h"
#include "support/cors_headers.h"

namespace tarnwel::app {
namespace {

using namespace std::chrono_literals;
using testing::callOnce;
using testing::corsHeadersThen;
using testing::FakeWriter;
using testing::makeRequest;

// Both clocks and both sinks are replaced, so the log line and body can be compared as exact text.
// The lambdas capture this: buildService's result keeps writing into the fixture's ticks, lines
// and reports, so the fixture must stay in place while a handler runs.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { build(nullptr); }

  // Calling it a second time replaces the service made by SetUp but leaves ticks, lines and
  // reports as they are. A null ceiling leaves the request memory without a MemoryCeiling.
  void build(std::shared_ptr<runtime::MemoryCeiling> ceiling) {
    setenv("TZ", "UTC", 1);
    // setenv alone does not change the zone already loaded by the C library. tzset applies it, so
    // a local-time rendering of 1767366246 gives 15:04:06 on any machine.
    tzset();
    Context ctx;
    ctx.requestMemory = std::move(ceiling);
    ctx.clock = [] { return std::chrono::system_clock::time_point(1767366245s); };
    http::RequestLogOptions log;
    log.colour = false;
    log.wallClock = [] { return std::chrono::system_clock::time_point(1767366246s); };
    // Each reading moves time on by 1500 ns, so two successive readings differ by 1.5 µs however
    // fast the machine is. A third reading within one request would lengthen the logged duration.
    log.steadyClock = [this] { return std::chrono::steady_clock::time_point(ticks += 1500ns); };
    log.sink = [this](std::string_view line) { lines.emplace_back(line); };
    http::RecovererOptions recover;
    recover.colour = false;
    recover.sink = [this](std::string_view report) { reports.emplace_back(report); };
    service = buildService(ctx, log, recover);
  }

  Service service;
  std::chrono::nanoseconds ticks{0};
  std::vector<std::string> lines;
  std::vector<std::string> reports;
};

TEST_F(ServiceTest, HealthThroughTheWholeChain) {
  FakeWriter w = callOnce(service.handler, makeRequest("GET", "/health"));
  // Comparing the whole list also proves that the status was written once, not merely that 200 was
  // among the statuses.
  EXPECT_EQ(w.statuses, std::vector<int>{200});
  EXPECT_EQ(w.body,
            "{\"service\":\"tarnwel-engine\",\"status\":\"healthy\","
            "\"time\":\"2026-01-02T15:04:05Z\"}\n");
  EXPECT_EQ(w.fields.list(), corsHeadersThen({{"Content-Type", "application/json"}}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "2026/01/02 15:04:06 \"GET http://localhost:8080/health HTTP/1.1\" "
            "from 127.0.0.1:51000 - 200 78B in 1.5\xc2\xb5s\n");
  EXPECT_TRUE(reports.empty());
}

TEST_F(ServiceTest, RouterRepliesCarryCorsAndAreLogged) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* allow;
    const char* logged;
  } cases[] = {
      {"HEAD", "/health", 405, "GET", " - 405 0B in "},
      {"POST", "/health", 405, "GET", " - 405 0B in "},
      {"GET", "/health/", 404, "", " - 404 19B in "},
      {"PROPFIND", "/health", 405, "", " - 405 0B in "},
      {"OPTIONS", "/purchase/optimize", 200, "", " - 200 0B in "},
      {"OPTIONS", "/nowhere", 200, "", " - 200 0B in "},
  };
  for (const auto& c : cases) {
    // The service is shared by the cases, so the previous line must go before the count of one
    // below means anything.
    lines.clear();
    FakeWriter w = callOnce(service.handler, makeRequest(c.method, c.path));
    EXPECT_EQ(w.statuses, std::vector<int>{c.status}) << c.method << " " << c.path;
    EXPECT_EQ(w.fields.get("Allow"), c.allow);
    EXPECT_EQ(w.fields.get("Access-Control-Allow-Origin"), "*");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
  }
}

TEST_F(ServiceTest, TooLargeIsLogged413WithCors) {
  http::Request r = makeRequest("POST", "/purchase/optimize");
  // The handler for oversized bodies is called directly, so the request needs no large body. It
  // must still pass through logging and CORS by itself.
  FakeWriter w = callOnce(service.tooLarge, r);
  EXPECT_EQ(w.statuses, std::vector<int>{413});
  EXPECT_EQ(w.body, "");
  EXPECT_EQ(w.fields.get("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "2026/01/02 15:04:06 \"POST http://localhost:8080/purchase/optimize HTTP/1.1\" "
            "from 127.0.0.1:51000 - 413 0B in 1.5\xc2\xb5s\n");
}

TEST_F(ServiceTest, MemoryFullIsLogged503WithCorsAndRetryAfter) {
  http::Request r = makeRequest("POST", "/purchase/optimize");
  FakeWriter w = callOnce(service.memoryFull, r);
  EXPECT_EQ(w.statuses, std::vector<int>{503});
  EXPECT_EQ(w.body, "");
  // Retry-After is 5 here but 2 when a running request passes its ceiling, so the value tells the
  // two 503 replies apart.
  EXPECT_EQ(w.fields.list(), corsHeadersThen({{"Retry-After", "5"}}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "2026/01/02 15:04:06 \"POST http://localhost:8080/purchase/optimize HTTP/1.1\" "
            "from 127.0.0.1:51000 - 503 0B in 1.5\xc2\xb5s\n");
}

// What a request allocates is held to the request memory ceiling (this
// executable charges operator new, app/charged_heap.cc): a rank request
// whose records and reply would pass it is answered 503 with Retry-After and
// the CORS headers, logged and unreported, and gives all its memory back; a
// small one is served as before.
TEST_F(ServiceTest, RequestOverTheMemoryCeilingIsLogged503WithRetryAfter) {
  auto ceiling = std::make_shared<runtime::MemoryCeiling>(4 << 20);
  build(ceiling);
  std::string technicians = "{}";
  // The list is 2 + 199999 * 3 = 599999 bytes of text, well under the 4 MiB ceiling. Spread over
  // 200000 records, 4194304 bytes leave about 21 bytes each, so the parsed records are what pass
  // it.
  for (int i = 1; i < 200000; ++i) technicians += ",{}";
  struct Case {
    std::string technicians;
    int status;
    const char* logged;
  } cases[] = {
      {technicians, 503, " - 503 0B in "},
      {R"({"id":7,"name":"Ana"})", 200, " - 200 "},
  };
  // The oversized request goes first, so the small one also shows that the same service still
  // works after a refusal.
  for (const auto& c : cases) {
    lines.clear();
    http::Request r = makeRequest("POST", "/dispatch/rank");
    r.body = R"({"ticket":{"id":1},"technicians":[)" + c.technicians + "]}";
    FakeWriter w = callOnce(service.handler, std::move(r));
    EXPECT_EQ(w.statuses, std::vector<int>{c.status});
    EXPECT_EQ(w.fields.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(w.fields.get("Retry-After"), c.status == 503 ? "2" : "");
    if (c.status == 503) {
      EXPECT_EQ(w.body, "");
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    EXPECT_TRUE(reports.empty());
    // Anything still charged here would shrink the room left for the next request.
    EXPECT_EQ(ceiling->held(), 0u);
  }
}

}  // namespace
}  // namespace tarnwel::app
