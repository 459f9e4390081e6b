/*
 * Both functions address cells row by row, supplier * customers + customer: basketOf fills such a
 * matrix from a short list of pairs, and sparseProblem compresses one into consecutive runs per
 * supplier.
 */
#include "support/dense_basket.h"

#include <utility>

namespace tarnwel::purchase::testing {

BasketProblem sparseProblem(const DenseBasket& dense) {
  const std::size_t n = dense.customers;
  BasketProblem p;
  p.customers = n;
  p.suppliers = dense.suppliers;
  // Supplier i's quotes lie from quoteStart[i] up to quoteStart[i + 1], so equal neighbours mean
  // no quotes: rows with 2, 0 and 3 quotes give 0, 2, 2, 5.
  p.quoteStart.push_back(0);
  for (std::size_t i = 0; i < dense.suppliers; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (!dense.quoted[i * n + j]) continue;
      p.quoteCustomer.push_back(static_cast<std::uint32_t>(j));
      p.quoteCost.push_back(dense.cost[i * n + j]);
    }
    p.quoteStart.push_back(static_cast<std::uint32_t>(p.quoteCustomer.size()));
  }
  p.freight = dense.freight;
  p.itemsOrder = dense.itemsOrder;
  p.freightOrder = dense.freightOrder;
  return p;
}

DenseBasket basketOf(std::size_t customers, std::vector<double> freight,
                     const std::vector<QuotedPair>& quotes) {
  DenseBasket d;
  d.customers = customers;
  d.suppliers = freight.size();
  d.cost.assign(customers * d.suppliers, 0);
  d.quoted.assign(customers * d.suppliers, 0);
  d.freight = std::move(freight);
  // Indices must lie inside the matrix; a pair listed twice keeps its last cost.
  for (const QuotedPair& q : quotes) {
    d.quoted[q.supplier * customers + q.customer] = 1;
    d.cost[q.supplier * customers + q.customer] = q.cost;
  }
  for (std::uint32_t j = 0; j < customers; ++j) d.itemsOrder.push_back(j);
  for (std::uint32_t s = 0; s < d.suppliers; ++s) d.freightOrder.push_back(s);
  return d;
}

}  // namespace tarnwel::purchase::testing
