// The fixed-order total over few of many suppliers (where it sorts the
// suppliers used into freight order) and over many (where it walks the
// whole order) gives the bits of the reference total, which walks every
// supplier: freights of very different sizes make any other summation
// order round differently.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/internal/candidate_table.h"

namespace tarnwel::purchase::internal {
namespace {

BasketProblem manySuppliers(std::size_t n, std::size_t m, std::mt19937& rng) {
  const double sizes[] = {1e16, 1, -1e16, 0.1, 3e15, -7, 0.3, 2.5e-3};
  BasketProblem p;
  p.customers = n;
  p.suppliers = m;
  p.quoteStart.push_back(0);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      p.quoteCustomer.push_back(j);
      p.quoteCost.push_back(sizes[(i + j) % 8] * static_cast<double>(1 + rng() % 5));
    }
    p.quoteStart.push_back(static_cast<std::uint32_t>(p.quoteCustomer.size()));
    p.freight.push_back(sizes[rng() % 8] * static_cast<double>(1 + rng() % 9));
  }
  for (std::uint32_t j = 0; j < n; ++j) p.itemsOrder.push_back(j);
  for (std::uint32_t i = 0; i < m; ++i) p.freightOrder.push_back(i);
  std::shuffle(p.itemsOrder.begin(), p.itemsOrder.end(), rng);
  std::shuffle(p.freightOrder.begin(), p.freightOrder.end(), rng);
  return p;
}

TEST(FixedOrderTotal, GivesTheReferenceBitsForFewAndManySuppliersUsed) {
  std::mt19937 rng(19);
  struct Case {
    std::size_t customers, suppliers, drawnFrom;
  } cases[] = {
      {1, 500, 500},   // one supplier of many: the sorted path
      {12, 400, 3},    // a few of many, repeated
      {12, 400, 400},  // up to 12 distinct of many
      {40, 8, 8},      // most of few: the walk
      {64, 64, 64},
  };
  for (const Case& c : cases) {
    const BasketProblem p = manySuppliers(c.customers, c.suppliers, rng);
    CandidateTable table;
    ASSERT_TRUE(buildCandidateTable(p, table));
    ASSERT_EQ(table.suppliers, c.suppliers);  // every supplier live, same numbering
    FixedOrderTotal totals(table);
    for (int round = 0; round < 200; ++round) {
      std::vector<std::uint32_t> choice(c.customers);
      const std::uint32_t base = rng() % c.suppliers;
      for (auto& s : choice)
        s = static_cast<std::uint32_t>((base + rng() % c.drawnFrom) % c.suppliers);
      const double want = basketTotal(p, choice);
      const double got = totals.of(choice.data());
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
          << c.customers << " x " << c.suppliers << " round " << round;
    }
  }
}

}  // namespace
}  // namespace tarnwel::purchase::internal
