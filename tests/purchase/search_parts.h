// SearchParts: what every step of the basket search shares (candidate table,
// plan, deadline, incumbent, fixed-order totals), built for one problem, so a
// test of one step reads as the problem, the step and its outcome.
//
// REQUIRES: `built` is checked (ASSERT_TRUE) before anything else is used;
// the budget is the default one, and the incumbent starts empty.
#pragma once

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

}  // namespace tarnwel::purchase::internal
