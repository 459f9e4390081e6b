// The search pool under pressure, over real sockets: searches beyond the
// queue bound are turned away at once with 503, tiny purchases are answered
// while every worker is busy, and a search whose client has gone stops
// using the CPU.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/budget_bound_body.h"
#include "e2e/metrics_scrape.h"
#include "e2e/server_harness.h"

namespace tarnwel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The servers are told their worker count: the load each case sends is
// sized from it, never from the CPUs of the machine running the tests,
// which a cpuset or an affinity mask may not give to the server.
constexpr unsigned kWorkers = 2;
const std::string kWorkersSetting = "SEARCH_WORKERS=" + std::to_string(kWorkers);

// User plus system CPU time the process has used so far, from
// /proc/<pid>/stat (fields 14 and 15, counted after the command name).
std::chrono::milliseconds cpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  long long user = 0, system = 0;
  fields >> user >> system;
  return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// Opens one connection per request and sends a budget-long purchase on each;
// the connections stay open, their replies unread.
std::vector<std::unique_ptr<Connection>> sendSearches(ServerProcess& server, unsigned n) {
  const std::string request = postRequest("/purchase/optimize", budgetBoundPurchaseBody());
  std::vector<std::unique_ptr<Connection>> open;
  for (unsigned i = 0; i < n; ++i) {
    open.push_back(std::make_unique<Connection>(server.port()));
    EXPECT_TRUE(open.back()->ok() && open.back()->send(request));
  }
  return open;
}

const std::string kTwoLines =
    R"j({"items_demanded":[{"product_name":"Cabo","qty":10},{"product_name":"Disjuntor","qty":2}],"supplier_quotes":[)j"
    R"j({"supplier_name":"Alfa","freight":30,"delivery_days":5,"items":[{"product_name":"cabo","price":2.5},{"product_name":"disjuntor","price":40}]},)j"
    R"j({"supplier_name":"Beta","freight":10,"delivery_days":2,"items":[{"product_name":"CABO","price":3},{"product_name":"Disjuntor","price":45}]}]})j";

// With every worker searching and the queue full, one more search is turned
// away at once, while a two-line purchase is answered at once. The server
// (and with it the searches) is killed at the end of each case.
TEST(SearchAdmission, FullQueueTurnsAwayAndTinyPurchasesPass) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    unsigned admitted;       // searches running or waiting once the queue is full
    const char* retryAfter;  // the search budget, in seconds
  } cases[] = {
      {"set limit", {"SEARCH_QUEUE_LIMIT=1"}, kWorkers + 1, "10"},
      // Derived: workers * (floor(60 s / budget) - 1) may wait.
      {"derived limit", {}, kWorkers * 6, "10"},
      {"derived from a set budget", {"SEARCH_BUDGET_SECONDS=20"}, kWorkers * 3, "20"},
  };
  for (const Case& c : cases) {
    ServerOptions options;
    options.env = c.env;
    options.env.push_back(kWorkersSetting);
    const unsigned short metricsPort = freePort();
    options.env.push_back("METRICS_PORT=" + std::to_string(metricsPort));
    ServerProcess server(options);
    ASSERT_TRUE(server.ready()) << server.stderrText();
    auto searches = sendSearches(server, c.admitted);
    // Every search decoded and running or queued, as the metrics say: on a
    // busy machine that can take longer than any fixed pause.
    ASSERT_TRUE(ServerProcess::waitFor(
        [&] {
          const std::string text = scrapeMetrics(metricsPort);
          const auto queued = seriesValue(text, "tarnwel_search_queue_depth");
          const auto busy = seriesValue(text, "tarnwel_search_workers_busy");
          return queued && busy && *queued + *busy >= c.admitted;
        },
        30s))
        << c.name;

    const Clock::time_point sent = Clock::now();
    const Response busy =
        server.request(postRequest("/purchase/optimize", budgetBoundPurchaseBody()));
    const Response tiny = server.request(postRequest("/purchase/optimize", kTwoLines));
    const Clock::duration took = Clock::now() - sent;

    EXPECT_EQ(busy.status, 503) << c.name;
    EXPECT_EQ(busy.header("Retry-After"), c.retryAfter) << c.name;
    EXPECT_EQ(busy.header("Access-Control-Allow-Origin"), "*") << c.name;
    EXPECT_EQ(busy.header("Content-Length"), "0") << c.name;
    EXPECT_EQ(busy.body, "") << c.name;
    EXPECT_EQ(tiny.status, 200) << c.name;
    EXPECT_EQ(tiny.body.rfind("{\"best_cost\":{", 0), 0u) << c.name << ": " << tiny.body;
    EXPECT_LT(took, 2s) << c.name;  // neither waited for a search
    ASSERT_TRUE(server.waitForLogLines(2)) << c.name;
    EXPECT_NE(server.stdoutText().find("/purchase/optimize HTTP/1.1\" from "), std::string::npos);
    EXPECT_NE(server.stdoutText().find(" - 503 0B in "), std::string::npos) << server.stdoutText();
    for (const auto& s : searches) EXPECT_TRUE(s->received().empty()) << c.name;
  }
}

// A purchase the full search does not finish within its budget: every one
// of n suppliers quotes each of n products at 1000..2000, and charges a
// freight as large.
std::string denseHardPurchaseBody(unsigned n) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> price(1000, 2000);
  std::string body = R"({"items_demanded":[)";
  for (unsigned j = 0; j < n; ++j) {
    body +=
        (j ? "," : "") + std::string(R"({"product_name":"P)") + std::to_string(j) + R"(","qty":1})";
  }
  body += R"(],"supplier_quotes":[)";
  for (unsigned i = 0; i < n; ++i) {
    body += (i ? "," : "") + std::string(R"({"supplier_name":"S)") + std::to_string(i) +
            R"(","freight":)" + std::to_string(price(rng)) + R"(,"delivery_days":3,"items":[)";
    for (unsigned j = 0; j < n; ++j) {
      body += (j ? "," : "") + std::string(R"({"product_name":"P)") + std::to_string(j) +
              R"(","price":)" + std::to_string(price(rng)) + "}";
    }
    body += "]}";
  }
  return body + "]}";
}

// A lone search borrows the idle worker as a helper; a second search that
// arrives takes it back at once instead of waiting for the first one's
// budget (10 s): it is running, not queued, within a fraction of it.
TEST(SearchAdmission, ASearchThatArrivesTakesBackABorrowedWorker) {
  ServerOptions options;
  options.env.push_back(kWorkersSetting);
  const unsigned short metricsPort = freePort();
  options.env.push_back("METRICS_PORT=" + std::to_string(metricsPort));
  ServerProcess server(options);
  ASSERT_TRUE(server.ready()) << server.stderrText();
  auto gauge = [&](const char* name) { return seriesValue(scrapeMetrics(metricsPort), name); };
  const std::string request = postRequest("/purchase/optimize", denseHardPurchaseBody(200));
  Connection first(server.port()), second(server.port());
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(first.send(request));
  ASSERT_TRUE(ServerProcess::waitFor(
      [&] { return gauge("tarnwel_search_workers_helping") == kWorkers - 1; }, 30s))
      << server.stderrText();
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(second.send(request));
  ASSERT_TRUE(
      ServerProcess::waitFor([&] { return gauge("tarnwel_search_workers_busy") == 2; }, 30s));
  // Reading the body takes its share; waiting for the first search would
  // take the rest of its budget.
  EXPECT_LT(Clock::now() - sent, 4s);
  EXPECT_EQ(gauge("tarnwel_search_queue_depth"), 0);
  EXPECT_EQ(gauge("tarnwel_search_workers_helping"), 0);
  EXPECT_TRUE(first.received().empty());
}

// Clients that send a budget-long search and close their connection 0.2 s
// later: one per worker (running) and as many again (queued). Their searches
// stop, so the process uses little CPU in the next 3 s (it would use about
// 3 s per core searching on), no budget notice is written, and each request
// still gets its one log line.
TEST(SearchAdmission, SearchesOfClientsThatLeftStop) {
  ServerOptions options;
  options.env = {kWorkersSetting};
  ServerProcess server(options);
  ASSERT_TRUE(server.ready()) << server.stderrText();
  {
    auto searches = sendSearches(server, 2 * kWorkers);
    std::this_thread::sleep_for(200ms);
  }                                    // closed
  std::this_thread::sleep_for(300ms);  // the server notices
  const std::chrono::milliseconds before = cpuTime(server.pid());
  std::this_thread::sleep_for(3s);
  const std::chrono::milliseconds used = cpuTime(server.pid()) - before;
  EXPECT_LT(used, 600ms) << "CPU time used after the clients left";
  EXPECT_TRUE(server.waitForLogLines(2 * kWorkers)) << server.stdoutText();
  EXPECT_EQ(server.stderrText().find("purchase search stopped"), std::string::npos)
      << server.stderrText();
}

}  // namespace
}  // namespace tarnwel::testing
