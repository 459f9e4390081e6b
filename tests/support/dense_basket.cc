#include "support/dense_basket.h"

namespace tarnwel::purchase::testing {

BasketProblem sparseProblem(const DenseBasket& dense) {
  const std::size_t n = dense.customers;
  BasketProblem p;
  p.customers = n;
  p.suppliers = dense.suppliers;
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

}  // namespace tarnwel::purchase::testing
