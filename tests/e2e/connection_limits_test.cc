// The connection limits of each listener, over real sockets, with the
// process held to 256 file descriptors so that a few hundred connections
// reach them: a flood of idle connections to the metrics port, or of
// half-sent requests to the service port, leaves /health answered at once
// on the service port, and a scrape still answered.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/metrics_scrape.h"
#include "e2e/server_harness.h"

namespace tarnwel::testing {
namespace {

const std::string kHealth =
    "GET /health HTTP/1.1\r\nHost: engine.test\r\nConnection: close\r\n\r\n";
constexpr int kFlood = 400;  // more than the 256 descriptors the server may open

// Every /health probe answered 200, each on a fresh connection.
void expectProbesAnswered(ServerProcess& server, const char* what) {
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto replies = parseAll(server.exchange(kHealth));
    ASSERT_EQ(replies.size(), 1u) << what << ", probe " << i;
    EXPECT_EQ(replies[0].status, 200) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << what;
  }
}

ServerOptions withFewDescriptors(unsigned short metricsPort) {
  ServerOptions o;
  o.env = {"METRICS_PORT=" + std::to_string(metricsPort), "IO_THREADS=2"};
  o.wrapper = {"/usr/bin/prlimit", "--nofile=256", "--"};
  return o;
}

TEST(ConnectionLimits, IdleConnectionsToTheMetricsPortDoNotStarveTheService) {
  const unsigned short metricsPort = freePort();
  ServerProcess server(withFewDescriptors(metricsPort));
  ASSERT_TRUE(server.ready()) << server.stderrText();
  std::vector<std::unique_ptr<Connection>> flood;
  for (int i = 0; i < kFlood; ++i) flood.push_back(std::make_unique<Connection>(metricsPort));
  expectProbesAnswered(server, "metrics flood");
  const std::string text = scrapeMetrics(metricsPort);
  EXPECT_NE(text.find("tarnwel_http_open_connections"), std::string::npos) << text.substr(0, 300);
  EXPECT_EQ(server.stderrText().find("accept error"), std::string::npos) << server.stderrText();
}

TEST(ConnectionLimits, HalfSentRequestsMakeRoomForNewClients) {
  const unsigned short metricsPort = freePort();
  ServerProcess server(withFewDescriptors(metricsPort));
  ASSERT_TRUE(server.ready()) << server.stderrText();
  std::vector<std::unique_ptr<Connection>> flood;
  for (int i = 0; i < kFlood; ++i) {
    flood.push_back(std::make_unique<Connection>(server.port()));
    flood.back()->send(i % 2 == 0 ? "GET /health HTTP/1.1\r\nHo"
                                  : "POST /geo/distance HTTP/1.1\r\nHost: x\r\n"
                                    "Content-Length: 100\r\n\r\n{");
  }
  expectProbesAnswered(server, "half-sent flood");
  const std::string text = scrapeMetrics(metricsPort);
  EXPECT_GT(
      seriesValue(text, "tarnwel_http_connection_limit_total{outcome=\"made_room\"}").value_or(0),
      0)
      << text.substr(0, 300);
  EXPECT_EQ(server.stderrText().find("accept error"), std::string::npos) << server.stderrText();
}

}  // namespace
}  // namespace tarnwel::testing
