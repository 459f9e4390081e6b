// A basket problem written as a full cost matrix, for tests and benchmarks:
// random problems, hand-written rows and the OR-Library instances are all
// easiest to state this way. The solver takes only the sparse quote lists
// (purchase/basket_solver.h); sparseProblem converts.
//
// DenseBasket: n customers, m suppliers; cost[i * n + j] is what supplier i
// charges for all of customer j, read only where quoted[i * n + j] is
// non-zero; freight, itemsOrder and freightOrder as in BasketProblem.
//
// sparseProblem(dense) lists, per supplier in index order, the customers it
// quotes in ascending order with their costs; the rest is copied. The solver
// sees the same candidates, so its answer is the one the dense matrix
// describes.
//
// basketOf(customers, freight, quotes): the DenseBasket of the quoted pairs
// (supplier, customer, cost) listed, summed in index order, so that a test
// states a small problem as the quotes it has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "purchase/basket_solver.h"

namespace tarnwel::purchase::testing {

struct DenseBasket {
  std::size_t customers = 0;
  std::size_t suppliers = 0;
  std::vector<double> cost;          // suppliers * customers, row per supplier
  std::vector<std::uint8_t> quoted;  // same shape; non-zero when i quotes j
  std::vector<double> freight;       // per supplier
  std::vector<std::uint32_t> itemsOrder;
  std::vector<std::uint32_t> freightOrder;
};

BasketProblem sparseProblem(const DenseBasket& dense);

struct QuotedPair {
  std::uint32_t supplier, customer;
  double cost;
};

DenseBasket basketOf(std::size_t customers, std::vector<double> freight,
                     const std::vector<QuotedPair>& quotes);

}  // namespace tarnwel::purchase::testing
