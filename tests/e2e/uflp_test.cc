// OR-Library facility location instances sent to POST /purchase/optimize over
// real sockets: "best_cost"."total_cost" is the published optimum, and no
// search reaches its budget.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "e2e/budget_bound_body.h"
#include "e2e/server_harness.h"
#include "support/orlib_instance.h"

namespace tarnwel::testing {
namespace {

namespace orlib = purchase::orlib;

const std::string kDir = std::string(TARNWEL_DATA_DIR) + "/uflp";

// The number after "total_cost": inside the "best_cost" object; NaN if absent.
double bestTotal(const std::string& reply) {
  const std::size_t at = reply.find("\"best_cost\":{");
  if (at == std::string::npos) return std::nan("");
  const std::string key = "\"total_cost\":";
  const std::size_t k = reply.find(key, at);
  if (k == std::string::npos) return std::nan("");
  double v = std::nan("");
  const char* b = reply.data() + k + key.size();
  std::from_chars(b, reply.data() + reply.size(), v);
  return v;
}

TEST(UflpEndToEnd, BestCostIsThePublishedOptimum) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.stderrText();
  const std::map<std::string, double> optima = orlib::readOptima(kDir);
  int sent = 0;
  for (const auto& [name, optimum] : optima) {
    // Every 50-customer instance, and one of the 1000-customer ones.
    if (name.rfind("cap", 0) != 0 || (name.size() == 4 && name != "capa")) continue;
    const orlib::Instance in = orlib::readInstance(kDir + "/" + name + ".txt", name);
    const auto start = std::chrono::steady_clock::now();
    const Response r = server.request(postRequest("/purchase/optimize", orlib::requestBody(in)));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 200) << name;
    const double total = bestTotal(r.body);
    EXPECT_LT(std::fabs(total - optimum) / optimum, 1e-9) << name << ": " << total;
    RecordProperty(name + "_seconds", std::to_string(seconds));
    ++sent;
  }
  EXPECT_EQ(sent, 13);
  EXPECT_EQ(server.stderrText().find("budget"), std::string::npos) << server.stderrText();
}

// A search that cannot finish within its budget (set to 2 s here) still
// answers, with the best basket found, and standard error gets one line
// saying so, with the total it answered; these amounts are enumerated, so no
// bound is known.
TEST(UflpEndToEnd, SearchStopsAtItsBudgetAndSaysSo) {
  ServerOptions options;
  options.env = {"SEARCH_BUDGET_SECONDS=2"};
  ServerProcess server(options);
  ASSERT_TRUE(server.ready()) << server.stderrText();
  const std::string body = budgetBoundPurchaseBody();
  const auto start = std::chrono::steady_clock::now();
  const Response r = server.request(postRequest("/purchase/optimize", body));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"best_cost\":{"), std::string::npos) << r.body;
  EXPECT_GE(seconds, 2.0);
  EXPECT_LT(seconds, 20.0);
  ASSERT_TRUE(server.waitForStderr("purchase search")) << server.stderrText();
  const std::string err = server.stderrText();
  const std::string head =
      " purchase search stopped at its 2s budget: 40 lines, 3 suppliers; best ";
  const std::string tail = ", no bound\n";
  const std::size_t at = err.find(head);
  ASSERT_NE(at, std::string::npos) << err;
  const std::size_t end = err.find(tail, at);
  ASSERT_NE(end, std::string::npos) << err;
  double best = std::nan("");
  const char* b = err.data() + at + head.size();
  EXPECT_EQ(std::from_chars(b, err.data() + end, best).ptr, err.data() + end) << err;
  EXPECT_LT(std::fabs(best - bestTotal(r.body)) / best, 1e-12) << err << r.body;
  EXPECT_EQ(err.find(head, at + 1), std::string::npos) << "logged twice: " << err;
}

}  // namespace
}  // namespace tarnwel::testing
