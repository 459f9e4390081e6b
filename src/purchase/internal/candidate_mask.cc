/*
 * Overwrites one customer's prices with +infinity in both places where the table stores them,
 * keeping the old ones aside. The table is changed in place, so its other readers see the
 * restriction until restore runs. hidden_ records whether there is anything to put back.
 */
#include "purchase/internal/candidate_mask.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace tarnwel::purchase::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

CandidateMask::CandidateMask(CandidateTable& table) : table_(table) {
  std::uint32_t most = 0;
  for (std::size_t j = 0; j < table.customers; ++j) most = std::max(most, table.candidateCount(j));
  saved_.resize(most);
}

void CandidateMask::hide(std::size_t j, const std::uint8_t* keep) {
  assert(!hidden_ && table_.dense && "one customer at a time, on dense costs");
  CandidateTable& t = table_;
  const std::size_t n = t.customers;
  for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k) {
    const std::uint32_t at = k - t.first[j];
    // Kept prices are saved too, so restore can rewrite the whole list without needing the flags
    // again.
    saved_[at] = t.price[k];
    if (keep[at] != 0) continue;
    t.price[k] = kInf;
    // Rows are suppliers: with n = 3, supplier 2 and customer 1 meet at cell 2 * 3 + 1 = 7.
    t.denseCost[t.supplier[k] * n + j] = kInf;
  }
  customer_ = j;
  hidden_ = true;
  t.hiddenCustomer = j;
}

void CandidateMask::restore() {
  if (!hidden_) return;
  CandidateTable& t = table_;
  const std::size_t n = t.customers;
  const std::size_t j = customer_;
  for (std::uint32_t k = t.first[j]; k < t.first[j + 1]; ++k) {
    const double v = saved_[k - t.first[j]];
    t.price[k] = v;
    t.denseCost[t.supplier[k] * n + j] = v;
  }
  hidden_ = false;
  t.hiddenCustomer = SIZE_MAX;
}

}  // namespace tarnwel::purchase::internal
