// File: purchase/internal/candidate_mask.h
//
// Hides some candidates of one customer for the span of one sub-search, so
// that the branch-and-bound can search "customer j served by any of these
// suppliers" in a single call: the ordered walk rules out a whole group of
// a customer's candidates at once that way (ordered_walk.h).
//
// A hidden candidate reads as priced +infinity, both in its customer's
// candidate list and in the dense costs, and the table names the customer
// (hiddenCustomer) for the parts that keep prices of their own. The dense costs already mark a
// supplier that does not quote a customer with +infinity, so the bounds and
// the heuristics neither count nor pick a hidden candidate, and a choice
// that still used one would total +infinity, which never wins. A live quote
// is never priced +infinity (candidate_table.h), so the parts that walk the
// candidate lists tell a hidden candidate by its price alone.
//
// hide(j, keep) hides each candidate of customer j whose flag in `keep` (one
// byte per candidate, in the order of j's list) is 0.
// REQUIRES: nothing hidden at the time; table.dense.
// restore() brings back what hide() hid (a no-op when nothing is hidden);
// so does the destructor.
//
// Memory: one slot per candidate of the customer with the most, allocated
// once. Not thread-safe; one per search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "purchase/internal/candidate_table.h"

namespace tarnwel::purchase::internal {

class CandidateMask {
 public:
  explicit CandidateMask(CandidateTable& table);
  ~CandidateMask() { restore(); }
  CandidateMask(const CandidateMask&) = delete;
  CandidateMask& operator=(const CandidateMask&) = delete;

  void hide(std::size_t j, const std::uint8_t* keep);
  void restore();

 private:
  CandidateTable& table_;
  std::size_t customer_ = 0;  // whose candidates are hidden, when hidden_
  bool hidden_ = false;
  std::vector<double> saved_;  // per candidate of customer_: its price before hide()
};

}  // namespace tarnwel::purchase::internal
