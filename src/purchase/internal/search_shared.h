// File: purchase/internal/search_shared.h
//
// What the parts of one basket search (local search, Lagrangian bounds,
// branch-and-bound over suppliers, the ordered walk) share: the cleaned-up
// problem and its plan, the budget, the incumbent and the fixed-order total;
// the prefix the ordered walk has fixed; and the supplier statuses of the
// branch-and-bound. `seed` varies the draws of the randomised parts (0 for
// the search a request always runs; each helper beside it has its own), so
// that searches side by side explore differently.
//
// Everything is sized once per search; the parts keep flat arrays and
// allocate nothing per explored node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "purchase/internal/candidate_table.h"
#include "purchase/internal/deadline.h"
#include "purchase/internal/incumbent.h"

namespace tarnwel::purchase::internal {

struct SearchShared {
  const CandidateTable& table;
  const SearchPlan& plan;
  Deadline& deadline;
  Incumbent& incumbent;
  FixedOrderTotal& totals;
  std::uint64_t seed = 0;
};

// A supplier's state in a node of the branch-and-bound: undecided, open
// (may serve, pays its freight) or closed (serves no one). Stored as bytes.
enum SupplierStatus : std::uint8_t { kFree = 0, kOpen = 1, kClosed = 2 };

// The customers [0, depth) the ordered walk has decided.
struct ChoicePrefix {
  ChoicePrefix(std::size_t customers, std::size_t suppliers)
      : supplierOf(customers, 0), served(suppliers, 0) {}

  std::vector<std::uint32_t> supplierOf;  // live supplier per customer, below the depth
  std::vector<std::uint32_t> served;      // per live supplier: customers it serves there
};

// A float sum and the sum of the absolute values of its terms, which bounds
// its rounding (rounding_margin.h).
struct BoundedSum {
  double value = 0;
  double magnitude = 0;
};

}  // namespace tarnwel::purchase::internal
