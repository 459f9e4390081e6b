// The keep-alive request path allocates nothing once warm: after a warm-up,
// GET /health and POST /geo/distance on one connection make no heap
// allocation on any thread of the process, through the whole path (server,
// parser, middleware chain with its request log, router, handler, JSON reader
// and writer, the request body's buffer). This executable replaces operator new with a counting one
// (support/counting_new.cc), which is why the test has one of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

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

}  // namespace
}  // namespace tarnwel::testing
