// The keep-alive request path allocates nothing once warm: after a warm-up,
// GET /health and POST /geo/distance on one connection make no heap
// allocation on any thread of the process, through the whole path (server,
// parser, middleware chain with its request log, router, handler, JSON reader
// and writer, the request body's buffer). This executable replaces operator new with a counting one
// (support/counting_new.cc), which is why the test has one of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "support/counting_new.h"
#include "support/inprocess_service.h"
#include "support/keepalive_client.h"

namespace tarnwel::testing {
namespace {

struct RouteCase {
  const char* name;
  std::string_view request;
  std::string_view bodyStart;  // the 200 reply's body, or how it begins
};

constexpr RouteCase kRoutes[] = {
    {"GET /health", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
     R"({"service":"tarnwel-engine","status":"healthy","time":")"},
    {"POST /geo/distance",
     "POST /geo/distance HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
     "Content-Length: 65\r\n\r\n"
     R"({"lat1":-23.5505,"lng1":-46.6333,"lat2":-22.9068,"lng2":-43.1729})",
     "{\"distance_km\":360.749,\"distance_m\":360748.82}\n"},
};

constexpr int kWarmup = 200;
constexpr int kMeasured = 2000;

struct Measured {
  int okReplies = 0;
  bool bodyMatched = false;
  std::uint64_t allocations = 0;
};

TEST(RequestPathAllocations, NonePerRequestOnAWarmKeepAliveConnection) {
  char logPath[] = "/tmp/tarnwel-alloc-test-XXXXXX";
  const int fd = ::mkstemp(logPath);
  ASSERT_GE(fd, 0);
  ::close(fd);
  Measured measured[std::size(kRoutes)];
  bool listening = false;
  bool connected = false;
  {
    // Assertions wait until standard output is back from the log file.
    InProcessService service(logPath, 0);
    listening = service.error().empty();
    KeepAliveClient client(service.port());
    connected = listening && client.connected();
    for (int i = 0; connected && i < kWarmup; ++i) {
      for (const auto& route : kRoutes) client.exchange(route.request);
    }
    for (std::size_t k = 0; connected && k < std::size(kRoutes); ++k) {
      const std::uint64_t before = allocationCount();
      for (int i = 0; i < kMeasured; ++i) {
        if (client.exchange(kRoutes[k].request) == 200) ++measured[k].okReplies;
      }
      measured[k].allocations = allocationCount() - before;
      measured[k].bodyMatched =
          client.body().substr(0, kRoutes[k].bodyStart.size()) == kRoutes[k].bodyStart;
    }
  }
  ::unlink(logPath);
  ASSERT_TRUE(listening);
  ASSERT_TRUE(connected);
  for (std::size_t k = 0; k < std::size(kRoutes); ++k) {
    SCOPED_TRACE(kRoutes[k].name);
    EXPECT_EQ(measured[k].okReplies, kMeasured);
    EXPECT_TRUE(measured[k].bodyMatched);
    EXPECT_EQ(measured[k].allocations, 0u)
        << static_cast<double>(measured[k].allocations) / kMeasured << " per request";
  }
}

// The I/O threads' sweeps give back what a quiet thread kept warm, and must
// leave a busy one alone. Measured over phases long enough for several
// sweeps: under steady load the path still allocates nothing; after a pause
// in which the thread went quiet and gave its warm state back, a few
// requests warm it again and it allocates nothing from then on.
TEST(RequestPathAllocations, NoneAcrossTheIdleSweepsAndNoneOnceWarmAgainAfterAPause) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPhase = std::chrono::milliseconds(900);  // several sweeps
  char logPath[] = "/tmp/tarnwel-alloc-test-XXXXXX";
  const int fd = ::mkstemp(logPath);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct Phase {
    const char* name;
    bool pauseFirst;  // quiet long enough to be given back, then warmed again
    int requests = 0;
    int okReplies = 0;
    std::uint64_t allocations = 0;
  } phases[] = {{"steady load", false}, {"after a pause", true}};
  bool connected = false;
  {
    InProcessService service(logPath, 1);
    KeepAliveClient client(service.port());
    connected = service.error().empty() && client.connected();
    for (int i = 0; connected && i < kWarmup; ++i) client.exchange(kRoutes[1].request);
    for (auto& phase : phases) {
      if (!connected) break;
      if (phase.pauseFirst) {
        std::this_thread::sleep_for(kPhase);
        for (int i = 0; i < kWarmup; ++i) client.exchange(kRoutes[1].request);
      }
      const std::uint64_t before = allocationCount();
      for (const auto end = Clock::now() + kPhase; Clock::now() < end; ++phase.requests) {
        if (client.exchange(kRoutes[1].request) == 200) ++phase.okReplies;
      }
      phase.allocations = allocationCount() - before;
    }
  }
  ::unlink(logPath);
  ASSERT_TRUE(connected);
  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.name);
    EXPECT_GT(phase.requests, 0);
    EXPECT_EQ(phase.okReplies, phase.requests);
    EXPECT_EQ(phase.allocations, 0u)
        << static_cast<double>(phase.allocations) / phase.requests << " per request";
  }
}

}  // namespace
}  // namespace tarnwel::testing
