// POST /purchase/optimize over real sockets: reply bytes and headers, the
// empty and unreadable cases, and the search running off the connection
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e/budget_bound_body.h"
#include "e2e/server_harness.h"

namespace tarnwel::testing {
namespace {

const std::string kExample =
    R"j({"items_demanded":[{"product_name":"Cabo","qty":10},{"product_name":"Disjuntor","qty":2}],"supplier_quotes":[)j"
    R"j({"supplier_name":"Alfa","freight":30,"delivery_days":5,"items":[{"product_name":"cabo","price":2.5},{"product_name":"disjuntor","price":40}]},)j"
    R"j({"supplier_name":"Beta","freight":10,"delivery_days":2,"items":[{"product_name":"CABO","price":3},{"product_name":"Disjuntor","price":45}]},)j"
    R"j({"supplier_name":"Gama","freight":5,"delivery_days":9,"items":[{"product_name":"Cabo","price":1}]}]})j";

const std::string kExampleReply =
    R"j({"best_cost":{"strategy_name":"Melhor Custo (Cesta Otimizada)","items_cost":100,"freight":15,"total_cost":115,"max_days":9,"details":"Divisão inteligente entre Beta, Gama. Economia de R$ 15.00 comparado a comprar de um único fornecedor.","allocation":{"Cabo":"Gama","Disjuntor":"Beta"}},)j"
    R"j("consolidated":{"strategy_name":"Fornecedor Único (Consolidado)","supplier_name":"Beta","items_cost":120,"freight":10,"total_cost":130,"max_days":2,"details":"Comprar tudo de Beta. Simplifica o recebimento e faturamento.","allocation":{"Cabo":"Beta","Disjuntor":"Beta"}},)j"
    R"j("speedy":{"strategy_name":"Prazo Mínimo (Urgência)","items_cost":120,"freight":10,"total_cost":130,"max_days":2,"details":"Foco total em prazo. Recebimento acelerado em 2 dias.","allocation":{"Cabo":"Beta","Disjuntor":"Beta"}}})j"
    "\n";

class PurchaseEndpoint : public SharedServer<PurchaseEndpoint> {};

TEST_F(PurchaseEndpoint, Replies) {
  struct {
    const char* name;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"reference example", kExample, 200, kExampleReply},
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
