// What a request makes the server allocate, over real sockets: past the
// request memory ceiling (REQUEST_MEMORY_LIMIT_MB) a request is refused with
// 503 and the server serves on; a process that really runs out of memory
// (an address-space limit well below what the reply needs) answers 500,
// never a 200 with an empty body.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/metrics_scrape.h"
#include "e2e/server_harness.h"
#include "support/eventually.h"

namespace tarnwel::testing {
namespace {

// A /dispatch/rank body of `count` empty technicians: 3 bytes each on the
// wire, about 200 bytes each in the reply.
std::string emptyTechnicians(std::size_t count) {
  std::string body = R"({"ticket":{"id":1,"location_latitude":-23.5},"technicians":[{})";
  body.reserve(body.size() + 3 * count);
  for (std::size_t i = 1; i < count; ++i) body += ",{}";
  return body + "]}";
}

std::string post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: engine.test\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: engine.test\r\n\r\n";

Response one(ServerProcess& server, const std::string& request) {
  const auto replies = parseAll(server.exchange(request));
  return replies.size() == 1 ? replies[0] : Response{};
}

TEST(RequestMemory, OverTheCeilingIs503AndTheServerServesOn) {
  const unsigned short metricsPort = freePort();
  ServerOptions options;
  options.env = {"REQUEST_MEMORY_LIMIT_MB=16", "IO_THREADS=2", "SEARCH_WORKERS=2",
                 "METRICS_PORT=" + std::to_string(metricsPort)};
  ServerProcess server(options);
  ASSERT_TRUE(server.ready()) << server.stderrText();

  // 300,000 technicians: a 900 KB body whose records and 60 MB reply pass
  // 16 MiB. Sent twice, so the refusal leaves nothing behind.
  const std::string large = post("/dispatch/rank", emptyTechnicians(300000));
  for (int round = 0; round < 2; ++round) {
    const Response r = one(server, large);
    EXPECT_EQ(r.status, 503) << round;
    EXPECT_EQ(r.header("Retry-After"), "2");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.body, "");
  }
  const Response small = one(server, post("/dispatch/rank", emptyTechnicians(1000)));
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.body.substr(0, 2), "{\"");
  EXPECT_EQ(one(server, kHealth).status, 200);
  ASSERT_TRUE(server.waitForLogLines(4));
  EXPECT_NE(server.stdoutText().find("/dispatch/rank HTTP/1.1\" from "), std::string::npos);
  EXPECT_NE(server.stdoutText().find(" - 503 0B in "), std::string::npos) << server.stdoutText();
  EXPECT_EQ(server.stderrText().find("panic:"), std::string::npos) << server.stderrText();
  // Everything the requests took is back once their replies are out. A
  // reply's last bytes reach the client before the server sees its write
  // complete and lets the request's account go, so the gauge may lag.
  std::optional<double> held;
  EXPECT_TRUE(eventually([&] {
    held = seriesValue(scrapeMetrics(metricsPort), "tarnwel_request_memory_bytes");
    return held == 0.0;
  })) << held.value_or(-1);
}

TEST(RequestMemory, RunningOutOfMemoryWhileEncodingIs500) {
  // 1,000,000 technicians decode within the 700 MiB address space, but
  // their 199 MB reply does not fit beside them; no ceiling gets there first.
  ServerOptions options;
  options.env = {"REQUEST_MEMORY_LIMIT_MB=1048576", "IO_THREADS=2", "SEARCH_WORKERS=2"};
  options.wrapper = {"/usr/bin/prlimit", "--as=" + std::to_string(700ull << 20), "--"};
  ServerProcess server(options);
  ASSERT_TRUE(server.ready()) << server.stderrText();

  const Response r = one(server, post("/dispatch/rank", emptyTechnicians(1000000)));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(server.waitForStderr("panic: std::bad_alloc")) << server.stderrText();
  EXPECT_EQ(one(server, kHealth).status, 200);
}

}  // namespace
}  // namespace tarnwel::testing
