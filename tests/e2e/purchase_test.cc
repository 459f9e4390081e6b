// POST /purchase/optimize over real sockets: reply bytes and headers, the
// tie rules of the cheapest split and of the fastest delivery, the empty and
// unreadable cases, and the search running off the connection threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e/budget_bound_body.h"
#include "e2e/server_harness.h"
#include "support/golden.h"

namespace tarnwel::testing {
namespace {

class PurchaseEndpoint : public SharedServer<PurchaseEndpoint> {};

TEST_F(PurchaseEndpoint, Replies) {
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string reply;
  };
  // The golden exchanges (tests/testdata/purchase) are also checked in
  // process, with the exhaustive search as the basket's oracle.
  const auto goldenCase = [](const GoldenExchange& g) {
    return Case{g.name, g.request, 200, g.reply};
  };
  const Case cases[] = {
      goldenCase(golden("purchase/reference_example")),
      // Three splits cost 4: the first in search order wins (lines in
      // request order, suppliers in listing order), not the one with fewer
      // suppliers nor the first by name.
      goldenCase(golden("purchase/cheapest_split_tie")),
      // Zeta and Alfa both deliver Cabo in 3 days: the first listed wins.
      goldenCase(golden("purchase/fastest_tie")),
      {"empty quote list",
       R"j({"items_demanded":[{"product_name":"Cabo","qty":1}],"supplier_quotes":[]})j", 200,
       "{}\n"},
      {"empty demand",
       R"j({"items_demanded":[],"supplier_quotes":[{"supplier_name":"A","items":[{"product_name":"x","price":1}]}]})j",
       200, "{}\n"},
      {"both lists absent", "{}", 200, "{}\n"},
      {"null body", "null", 200, "{}\n"},
      {"a product nobody quotes",
       R"j({"items_demanded":[{"product_name":"x","qty":1}],"supplier_quotes":[{"supplier_name":"A","items":[{"product_name":"y","price":1}]}]})j",
       200, "{\"best_cost\":null,\"consolidated\":null,\"speedy\":null}\n"},
      {"an overflowing amount: status kept, empty body",
       R"j({"items_demanded":[{"product_name":"x","qty":10}],"supplier_quotes":[{"supplier_name":"A","items":[{"product_name":"x","price":1e308}]}]})j",
       200, ""},
      {"empty body", "", 400, "{\"error\":\"invalid json body\"}\n"},
      {"array at the top", "[]", 400, "{\"error\":\"invalid json body\"}\n"},
      {"truncated object", R"j({"items_demanded":[)j", 400, "{\"error\":\"invalid json body\"}\n"},
      {"quantity with a fraction",
       R"j({"items_demanded":[{"product_name":"x","qty":2.0}],"supplier_quotes":[]})j", 400,
       "{\"error\":\"invalid json body\"}\n"},
      {"delivery days with an exponent",
       R"j({"items_demanded":[],"supplier_quotes":[{"supplier_name":"A","delivery_days":1e0}]})j",
       400, "{\"error\":\"invalid json body\"}\n"},
  };
  for (const auto& c : cases) {
    const Response r = server->request(postRequest("/purchase/optimize", c.body));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(r.body, c.reply) << c.name;
  }
}

// Long searches run on the worker pool: while every worker is busy with a
// search that lasts until its budget, a health probe is still answered at
// once. (Were the searches computed on the connection threads, the probe
// would wait for one of them.) The server is told its worker count, so the
// load fits it whatever CPUs the machine gives either process.
TEST(PurchaseSearches, DoNotHoldUpOtherRequests) {
  using Clock = std::chrono::steady_clock;
  constexpr unsigned kWorkers = 2;
  ServerOptions options;
  options.env = {"SEARCH_WORKERS=" + std::to_string(kWorkers)};
  ServerProcess server(options);
  ASSERT_TRUE(server.ready()) << server.stderrText();
  const std::string slow = postRequest("/purchase/optimize", budgetBoundPurchaseBody());
  std::vector<std::future<Clock::time_point>> searches;
  for (unsigned i = 0; i < kWorkers; ++i) {
    searches.push_back(std::async(std::launch::async, [&] {
      const Response r = server.request(slow);
      EXPECT_EQ(r.status, 200);
      EXPECT_NE(r.body.find("\"best_cost\":{"), std::string::npos);
      return Clock::now();
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let them start
  const Clock::time_point healthSent = Clock::now();
  const Response health = server.request("GET /health HTTP/1.1\r\nHost: engine.test\r\n\r\n");
  const Clock::time_point healthDone = Clock::now();
  EXPECT_EQ(health.status, 200);
  EXPECT_LT(healthDone - healthSent, std::chrono::seconds(2));
  Clock::time_point firstSearchDone = Clock::time_point::max();
  for (auto& f : searches) firstSearchDone = std::min(firstSearchDone, f.get());
  EXPECT_LT(healthDone, firstSearchDone);
}

}  // namespace
}  // namespace tarnwel::testing
