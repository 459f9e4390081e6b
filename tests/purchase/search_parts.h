// SearchParts: what every step of the basket search shares (candidate table,
// plan, deadline, incumbent, fixed-order totals), built for one problem, so a
// test of one step reads as the problem, the step and its outcome.
//
// REQUIRES: `built` is checked (ASSERT_TRUE) before anything else is used;
// the budget is the default one, and the incumbent starts empty.
//
// coverProblem(customers, serves): a problem where only who quotes whom
// matters, every price 1 and every freight 10.
#pragma once

#include <cstdint>
#include <vector>

#include "purchase/basket_solver.h"
#include "purchase/internal/candidate_table.h"
#include "purchase/internal/deadline.h"
#include "purchase/internal/incumbent.h"
#include "purchase/internal/search_shared.h"

namespace tarnwel::purchase::internal {

struct SearchParts {
  explicit SearchParts(const BasketProblem& problem)
      : built(buildCandidateTable(problem, table)),
        plan(planSearch(table)),
        deadline(budget),
        incumbent(problem.customers),
        totals(table) {}
  SearchParts(const SearchParts&) = delete;
  SearchParts& operator=(const SearchParts&) = delete;

  CandidateTable table;
  bool built;
  SearchPlan plan;
  const BasketBudget budget;
  Deadline deadline;
  Incumbent incumbent;
  FixedOrderTotal totals;
  const SearchShared shared{table, plan, deadline, incumbent, totals};
};

using Serves = std::vector<std::vector<std::uint32_t>>;

// Supplier i quotes the customers serves[i], each at price 1, freight 10.
inline BasketProblem coverProblem(std::size_t customers, const Serves& serves) {
  BasketProblem p;
  p.customers = customers;
  p.suppliers = serves.size();
  p.quoteStart = {0};
  for (const auto& list : serves) {
    for (std::uint32_t j : list) {
      p.quoteCustomer.push_back(j);
      p.quoteCost.push_back(1);
    }
    p.quoteStart.push_back(static_cast<std::uint32_t>(p.quoteCustomer.size()));
    p.freight.push_back(10);
  }
  for (std::uint32_t j = 0; j < customers; ++j) p.itemsOrder.push_back(j);
  for (std::uint32_t s = 0; s < serves.size(); ++s) p.freightOrder.push_back(s);
  return p;
}

}  // namespace tarnwel::purchase::internal
