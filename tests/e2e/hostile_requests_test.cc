// Hostile input at the socket: seeded random mutations of valid raw requests
// (framing, headers and JSON bodies alike). Each connection is half-closed
// after its bytes; the server must answer or drop it promptly, never with a
// 500, and must keep serving everything else afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <string_view>

#include "e2e/server_harness.h"
#include "support/mutate.h"

namespace tarnwel::testing {
namespace {

constexpr std::string_view kSeeds[] = {
    "GET /health HTTP/1.1\r\nHost: engine.test\r\n\r\n",
    "POST /geo/distance HTTP/1.1\r\nHost: engine.test\r\nContent-Type: application/json\r\n"
    "Content-Length: 39\r\n\r\n{\"lat1\":0,\"lng1\":0,\"lat2\":0,\"lng2\":1.5}",
    "POST /geo/inside HTTP/1.1\r\nHost: engine.test\r\nTransfer-Encoding: chunked\r\n\r\n"
    "a\r\n{\"lat\":0,\"\r\n15\r\nlng\":1,\"radius_m\":-3}\r\n0\r\n\r\n",
    "POST /dispatch/rank HTTP/1.1\r\nHost: engine.test\r\nExpect: 100-continue\r\nContent-Length: "
    "92\r\n\r\n"
    "{\"ticket\":{\"priority\":\"High\",\"category_skill_ids\":[1,2]},\"technicians\":[{\"id\":3,"
    "\"load\":1}]}",
    "OPTIONS /dispatch/score HTTP/1.1\r\nHost: engine.test\r\n\r\n"
    "GET /nowhere?x=%41 HTTP/1.0\r\n\r\n",
};

using namespace std::string_view_literals;
constexpr std::string_view kBytes = "\r\n :/%{}[]\",0123456789-aZ\x00\x7f\x80\xff"sv;

TEST(HostileRequests, MutatedRequestsAreAnsweredOrDroppedAndServingGoesOn) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.stderrText();
  std::mt19937_64 rng(1512);
  for (int i = 0; i < 400; ++i) {
    std::string raw(kSeeds[static_cast<std::size_t>(i) % std::size(kSeeds)]);
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) mutate(raw, rng, kBytes, 24);

    Connection c(server.port());
    ASSERT_TRUE(c.ok());
    c.send(raw);  // the server may close early on a malformed request
    c.halfClose();
    ASSERT_TRUE(c.readToClose(std::chrono::seconds(10))) << "connection left open for:\n" << raw;
    for (const Response& r : parseAll(c.received())) {
      EXPECT_NE(r.status, 500) << raw;
    }
  }
  const Response health = server.request("GET /health HTTP/1.1\r\nHost: engine.test\r\n\r\n");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(server.stderrText().find("panic"), std::string::npos) << server.stderrText();
}

}  // namespace
}  // namespace tarnwel::testing
