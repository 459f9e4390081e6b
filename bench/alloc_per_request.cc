// Heap allocations per request on the keep-alive request path, counted on
// every thread of the process.
//
// Starts the service in-process as the process entry wires it (request log
// to a file), opens one keep-alive connection, warms it up with `warmup`
// requests of each route, then sends N GET /health and then N
// POST /geo/distance on it, and prints the operator new calls made between
// the first and the last of each block divided by N. The client allocates
// nothing, so every allocation counted is the server's (or its idle timers').
//
// Usage: alloc_per_request [N = 10000] [IO threads = 0, one per usable CPU]
//                          [routes = both | health | distance]
// (callgrind_per_request.sh runs one route at a time, at N and 2N.)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/counting_new.h"
#include "support/inprocess_service.h"
#include "support/keepalive_client.h"

namespace {

using namespace tarnwel::testing;

constexpr std::string_view kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::string_view kDistance =
    "POST /geo/distance HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    "Content-Length: 65\r\n\r\n"
    R"({"lat1":-23.5505,"lng1":-46.6333,"lat2":-22.9068,"lng2":-43.1729})";
constexpr int kWarmup = 1000;

// Sends `request` n times; the allocations made meanwhile, or -1 when a
// reply was not 200.
long long countAllocations(KeepAliveClient& client, std::string_view request, int n) {
  const auto before = allocationCount();
  for (int i = 0; i < n; ++i) {
    if (client.exchange(request) != 200) return -1;
  }
  return static_cast<long long>(allocationCount() - before);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
  const std::string_view routes = argc > 3 ? argv[3] : "both";
  const bool doHealth = routes == "both" || routes == "health";
  const bool doDistance = routes == "both" || routes == "distance";
  if (n <= 0 || (!doHealth && !doDistance)) {
    std::fprintf(stderr, "usage: %s [requests per route > 0] [io threads] [both|health|distance]\n",
                 argv[0]);
    return 2;
  }
  char logPath[] = "/tmp/tarnwel-alloc-log-XXXXXX";
  const int logFd = ::mkstemp(logPath);
  if (logFd < 0) return 1;
  ::close(logFd);

  long long health = 0, distance = 0;
  {
    InProcessService service(logPath, threads);
    if (!service.error().empty()) {
      std::fprintf(stderr, "listen: %s\n", service.error().c_str());
      return 1;
    }
    KeepAliveClient client(service.port());
    bool warm = client.connected();
    for (int i = 0; warm && i < kWarmup; ++i) {
      warm = client.exchange(kHealth) == 200 && client.exchange(kDistance) == 200;
    }
    if (!warm) health = -1;
    if (warm && doHealth) health = countAllocations(client, kHealth, n);
    if (warm && doDistance) distance = countAllocations(client, kDistance, n);
  }
  ::unlink(logPath);
  if (health < 0 || distance < 0) {
    std::fprintf(stderr, "a request failed (not connected, or a reply other than 200)\n");
    return 1;
  }
  std::printf("%-20s %10s %12s %12s\n", "route", "requests", "allocations", "per request");
  if (doHealth) {
    std::printf("%-20s %10d %12lld %12.2f\n", "GET /health", n, health,
                static_cast<double>(health) / n);
  }
  if (doDistance) {
    std::printf("%-20s %10d %12lld %12.2f\n", "POST /geo/distance", n, distance,
                static_cast<double>(distance) / n);
  }
  return 0;
}
