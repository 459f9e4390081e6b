// The OR-Library uncapacitated facility location instances as purchase
// requests: the cheapest basket must cost exactly the published optimum.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "purchase/basket_service.h"
#include "purchase/basket_solver.h"
#include "purchase/optimize.h"
#include "purchase/supplier_table.h"
#include "support/dense_basket.h"
#include "support/orlib_instance.h"

namespace tarnwel::purchase {
namespace {

const std::string kDir = std::string(TARNWEL_DATA_DIR) + "/uflp";

TEST(UflpOrLibrary, ReaderTakesTheFileAsWritten) {
  const orlib::Instance cap71 = orlib::readInstance(kDir + "/cap71.txt", "cap71");
  ASSERT_EQ(cap71.m, 16u);
  ASSERT_EQ(cap71.n, 50u);
  EXPECT_EQ(cap71.fixed[0], 7500);              // written "7500."
  EXPECT_EQ(cap71.fixed[10], 0);                // written "0."
  EXPECT_EQ(cap71.cost[0 * 50 + 0], 6739.725);  // written "6739.72500"
  EXPECT_EQ(cap71.cost[15 * 50 + 0], 6051.7);
  const orlib::Instance capa = orlib::readInstance(kDir + "/capa.txt", "capa");  // "capacity" words
  EXPECT_EQ(capa.m, 100u);
  EXPECT_EQ(capa.n, 1000u);
  EXPECT_EQ(capa.fixed[0], 2141200);
}

TEST(UflpOrLibrary, BestCostIsThePublishedOptimum) {
  const std::map<std::string, double> optima = orlib::readOptima(kDir);
  ASSERT_EQ(optima.size(), 15u);
  for (const auto& [name, optimum] : optima) {
    const orlib::Instance in = orlib::readInstance(kDir + "/" + name + ".txt", name);
    const PurchaseOptimizeReq req = orlib::request(in);

    const auto start = std::chrono::steady_clock::now();
    BasketSearchReport report;
    const SupplierIndex index = buildSupplierTable(req.SupplierQuotes);
    const auto best = searchAllocationsFast(req.ItemsDemanded, index, {}, &report);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(best) << name;
    EXPECT_FALSE(report.budgetReached) << name;
    EXPECT_LT(std::fabs(best->TotalCost - optimum) / optimum, 1e-9)
        << name << ": " << best->TotalCost;
    EXPECT_EQ(best->Allocation.size(), in.n) << name;

    // The solver alone, on the instance's matrix, gives the same bits as the
    // costed allocation.
    const BasketOutcome direct = solveBasket(testing::sparseProblem(orlib::denseBasket(in)));
    EXPECT_EQ(direct.total, best->TotalCost) << name;

    // And so does the endpoint's "best_cost", through the whole purchase.
    const PurchaseOptimizeResult reply =
        optimizePurchase(req, fastBasketSearch(kDefaultSearchBudget, nullptr));
    ASSERT_TRUE(reply.BestCost) << name;
    EXPECT_LT(std::fabs(reply.BestCost->TotalCost - optimum) / optimum, 1e-9) << name;
    RecordProperty(name + "_seconds", std::to_string(seconds));
  }
}

}  // namespace
}  // namespace tarnwel::purchase
