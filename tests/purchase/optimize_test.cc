/*
 * Checks the purchase optimizer from JSON text to JSON text, comparing whole replies, so member
 * order, number digits and wording all count. Both tests go through optimizeBody, which decodes a
 * request, answers an empty one with a result of its own, runs the optimizer on the others and
 * encodes what comes back. One test takes its exchanges from golden data; the other lists them
 * inline, built by body() from the shared demand and supplier fragments. The optimizer receives an
 * exhaustive search as its basket search, so these replies do not depend on a search budget.
 */
#include "purchase/optimize.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "purchase/purchase_codec.h"
#include "support/exhaustive_basket.h"
#include "support/golden.h"

namespace tarnwel::purchase {
namespace {

// Body in, reply bytes out, as the endpoint computes them (without HTTP).
std::string optimizeBody(std::string_view body) {
  PurchaseOptimizeReq req;
  // Decoding is checked before emptiness, so a quantity of 2.5 gives this marker even though its
  // quote list is empty and would otherwise lead to "{}". The marker is not valid JSON and cannot
  // be confused with a real reply.
  if (json::readBody(body, req) != json::ReadError::None) return "<unreadable>";
  std::string out;
  // Both branches encode into the same string and yield only success or failure. The empty result
  // becomes "{}", which differs from an optimized reply whose three strategies are null. Encoding
  // can fail on a computed amount: 10 units at 1e308 overflow a double to infinity, which JSON has
  // no number for.
  const bool ok =
      isEmptyPurchase(req)
          ? json::encode(out, EmptyPurchaseResult{})
          : json::encode(out, optimizePurchase(req, testing::searchAllocationsExhaustive));
  return ok ? out : "<unwritable>";
}

// A bare member without the outer braces, which body() adds. The spelling here matters: allocation
// keys in the replies repeat the demand's "Cabo", not the "cabo" or "CABO" of a quote.
const char* const kExampleDemand =
    R"j("items_demanded":[{"product_name":"Cabo","qty":10},{"product_name":"Disjuntor","qty":2}])j";
// Buying everything here costs 10 * 2.5 + 2 * 40 = 105 plus freight 30, so 135: cheaper items than
// Beta, but a dearer total.
const char* const kAlfa =
    R"j({"supplier_name":"Alfa","freight":30,"delivery_days":5,"items":[{"product_name":"cabo","price":2.5},{"product_name":"disjuntor","price":40}]})j";
// Buying everything here costs 10 * 3 + 2 * 45 = 120 plus freight 10, so 130. That beats Alfa's
// 135 and both ways of splitting the two products between them (150 and 155), since a split pays
// both freights.
const char* const kBeta =
    R"j({"supplier_name":"Beta","freight":10,"delivery_days":2,"items":[{"product_name":"CABO","price":3},{"product_name":"Disjuntor","price":45}]})j";
// Quotes no Disjuntor, so it cannot serve the demand alone. Cabo from here (10 + 5) with Disjuntor
// from Beta (90 + 10) totals 115, which is 15 below Beta alone; adding this quote therefore turns
// the best cost into a split.
const char* const kGama =
    R"j({"supplier_name":"Gama","freight":5,"delivery_days":9,"items":[{"product_name":"Cabo","price":1}]})j";

// The j delimiter is needed in these literals: the text contains a closing parenthesis followed by
// a quote, which would end a plain raw string early.
const char* const kConsolidatedBeta =
    R"j({"strategy_name":"Fornecedor Único (Consolidado)","supplier_name":"Beta","items_cost":120,"freight":10,"total_cost":130,"max_days":2,"details":"Comprar tudo de Beta. Simplifica o recebimento e faturamento.","allocation":{"Cabo":"Beta","Disjuntor":"Beta"}})j";
// Beta delivers both products in 2 days against Alfa's 5, so its freight is charged once. Unlike
// the consolidated strategy, this object has no supplier_name member.
const char* const kSpeedyBeta =
    R"j({"strategy_name":"Prazo Mínimo (Urgência)","items_cost":120,"freight":10,"total_cost":130,"max_days":2,"details":"Foco total em prazo. Recebimento acelerado em 2 dias.","allocation":{"Cabo":"Beta","Disjuntor":"Beta"}})j";

// The demand must be a complete items_demanded member, and the quotes must be objects already
// separated by commas. An empty quotes string gives an empty list.
std::string body(const std::string& demand, const std::string& quotes) {
  return "{" + demand + R"j(,"supplier_quotes":[)j" + quotes + "]}";
}

// The exchanges the end-to-end test sends to the binary (tests/testdata),
// here with the exhaustive search as the basket's oracle: the reference
// example and the tie rules of the cheapest split and of the fastest
// delivery.
TEST(OptimizePurchase, GoldenReplies) {
  for (const char* name :
       {"purchase/reference_example", "purchase/cheapest_split_tie", "purchase/fastest_tie"}) {
    const tarnwel::testing::GoldenExchange g = tarnwel::testing::golden(name);
    // The optimizer's reply has no line end while the golden reply does, hence the added newline.
    EXPECT_EQ(optimizeBody(g.request) + "\n", g.reply) << name;
  }
}

TEST(OptimizePurchase, ReplyBytes) {
  // In the unrounded case 0.1 + 0.2 must print as 0.30000000000000004, and the absent freight and
  // delivery_days count as 0. Its demand line "B" has quantity 0, so it adds no cost yet still
  // gets a supplier, and its key comes before "a" because capitals have lower byte values.
  struct {
    const char* name;
    std::string body;
    // The case with extra members computes this value with optimizeBody from the plain request, so
    // it proves only that both replies are equal, not which bytes they hold.
    std::string reply;
  } cases[] = {
      {"reference example without Gama: savings 0",
       body(kExampleDemand, std::string(kAlfa) + "," + kBeta),
       std::string(
           R"j({"best_cost":{"strategy_name":"Melhor Custo (Consolidado)","supplier_name":"Beta","items_cost":120,"freight":10,"total_cost":130,"max_days":2,"details":"Comprar tudo de Beta. Simplifica o recebimento e faturamento.","allocation":{"Cabo":"Beta","Disjuntor":"Beta"}},"consolidated":)j") +
           kConsolidatedBeta + R"j(,"speedy":)j" + kSpeedyBeta + "}"},
      {"members that change nothing, and member names in other letter cases",
       R"j({"Items_Demanded":[{"product_name":"Cabo","qty":10,"sku":"C-1"},{"PRODUCT_NAME":"Disjuntor","qty":2,"sku":"D-9"}],"supplier_quotes":[)j"
       R"j({"supplier_name":"Alfa","supplier_phone":"+55 11 5555-0000","freight":30,"delivery_days":5,"payment_terms":"30 dias","items":[{"product_name":"cabo","price":2.5,"qty":100,"sku":"x"},{"product_name":"disjuntor","price":40,"qty":1}]},)j"
       R"j({"supplier_name":"Beta","freight":10,"delivery_days":2,"payment_terms":null,"items":[{"product_name":"CABO","price":3,"qty":7},{"product_name":"Disjuntor","price":45}],"rating":[1,{"a":2}]},)j" +
           std::string(kGama) + "]}",
       optimizeBody(body(kExampleDemand, std::string(kAlfa) + "," + kBeta + "," + kGama))},
      {"a product nobody quotes: all three null",
       body(
           R"j("items_demanded":[{"product_name":"Cabo","qty":1},{"product_name":"Fita","qty":1}])j",
           kBeta),
       R"j({"best_cost":null,"consolidated":null,"speedy":null})j"},
      {"one supplier, a product on two lines: speedy null",
       body(
           R"j("items_demanded":[{"product_name":"Cabo","qty":2},{"product_name":"Cabo","qty":3}])j",
           kBeta),
       R"j({"best_cost":{"strategy_name":"Melhor Custo (Cesta Otimizada)","items_cost":6,"freight":10,"total_cost":16,"max_days":2,"details":"Divisão inteligente entre Beta. Economia de R$ 9.00 comparado a comprar de um único fornecedor.","allocation":{"Cabo":"Beta"}},)j"
       R"j("consolidated":{"strategy_name":"Fornecedor Único (Consolidado)","supplier_name":"Beta","items_cost":15,"freight":10,"total_cost":25,"max_days":2,"details":"Comprar tudo de Beta. Simplifica o recebimento e faturamento.","allocation":{"Cabo":"Beta"}},"speedy":null})j"},
      {"two quotes under one name, the later one incomplete",
       body(
           kExampleDemand,
           R"j({"supplier_name":"Beta","freight":10,"delivery_days":2,"items":[{"product_name":"CABO","price":3},{"product_name":"Disjuntor","price":45}]},)j"
           R"j({"supplier_name":"Beta","freight":1,"delivery_days":1,"items":[{"product_name":"Cabo","price":1}]})j"),
       std::string(R"j({"best_cost":null,"consolidated":)j") + kConsolidatedBeta +
           R"j(,"speedy":null})j"},
      {"negative delivery days kept by the single supplier only",
       body(
           R"j("items_demanded":[{"product_name":"x","qty":1}])j",
           R"j({"supplier_name":"A","delivery_days":-3,"items":[{"product_name":"X","price":0.1}]},)j"
           R"j({"supplier_name":"B","delivery_days":1,"items":[{"product_name":"x","price":0.2}]})j"),
       R"j({"best_cost":{"strategy_name":"Melhor Custo (Consolidado)","supplier_name":"A","items_cost":0.1,"freight":0,"total_cost":0.1,"max_days":-3,"details":"Comprar tudo de A. Simplifica o recebimento e faturamento.","allocation":{"x":"A"}},)j"
       R"j("consolidated":{"strategy_name":"Fornecedor Único (Consolidado)","supplier_name":"A","items_cost":0.1,"freight":0,"total_cost":0.1,"max_days":-3,"details":"Comprar tudo de A. Simplifica o recebimento e faturamento.","allocation":{"x":"A"}},)j"
       R"j("speedy":{"strategy_name":"Prazo Mínimo (Urgência)","items_cost":0.1,"freight":0,"total_cost":0.1,"max_days":0,"details":"Foco total em prazo. Recebimento acelerado em 0 dias.","allocation":{"x":"A"}}})j"},
      {"amounts unrounded, allocation keys in byte order",
       body(
           R"j("items_demanded":[{"product_name":"b","qty":1},{"product_name":"a","qty":1},{"product_name":"B","qty":0}])j",
           R"j({"supplier_name":"S","items":[{"product_name":"a","price":0.1},{"product_name":"b","price":0.2}]})j"),
       R"j({"best_cost":{"strategy_name":"Melhor Custo (Consolidado)","supplier_name":"S","items_cost":0.30000000000000004,"freight":0,"total_cost":0.30000000000000004,"max_days":0,"details":"Comprar tudo de S. Simplifica o recebimento e faturamento.","allocation":{"B":"S","a":"S","b":"S"}},)j"
       R"j("consolidated":{"strategy_name":"Fornecedor Único (Consolidado)","supplier_name":"S","items_cost":0.30000000000000004,"freight":0,"total_cost":0.30000000000000004,"max_days":0,"details":"Comprar tudo de S. Simplifica o recebimento e faturamento.","allocation":{"B":"S","a":"S","b":"S"}},)j"
       R"j("speedy":{"strategy_name":"Prazo Mínimo (Urgência)","items_cost":0.30000000000000004,"freight":0,"total_cost":0.30000000000000004,"max_days":0,"details":"Foco total em prazo. Recebimento acelerado em 0 dias.","allocation":{"B":"S","a":"S","b":"S"}}})j"},
      {"an overflowing amount makes the reply unwritable",
       body(R"j("items_demanded":[{"product_name":"x","qty":10}])j",
            R"j({"supplier_name":"A","items":[{"product_name":"x","price":1e308}]})j"),
       "<unwritable>"},
      {"empty quote list", body(kExampleDemand, ""), "{}"},
      {"empty demand", R"j({"items_demanded":[],"supplier_quotes":[)j" + std::string(kBeta) + "]}",
       "{}"},
      {"null lists", R"j({"items_demanded":null,"supplier_quotes":null})j", "{}"},
      {"empty object", "{}", "{}"},
      {"null body", "null", "{}"},
      {"a quantity with a fraction",
       R"j({"items_demanded":[{"product_name":"x","qty":2.5}],"supplier_quotes":[]})j",
       "<unreadable>"},
      {"a price given as text",
       body(kExampleDemand,
            R"j({"supplier_name":"A","items":[{"product_name":"x","price":"3"}]})j"),
       "<unreadable>"},
  };
  for (const auto& c : cases) EXPECT_EQ(optimizeBody(c.body), c.reply) << c.name;
}

}  // namespace
}  // namespace tarnwel::purchase
