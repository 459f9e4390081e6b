// File: purchase/internal/fewer_suppliers.h
//
// A search for open sets with one supplier fewer that still serve every
// customer, for requests where freight dominates the cost: there the better
// splits are the smaller covers, and descents that must stay feasible at
// every step (local_search.h, pair_exchange.h) stall one cover size above
// them.
//
// From a cover of k suppliers it closes one and then swaps one closed
// supplier in and one open supplier out per step, tolerating customers with
// no open supplier in between: the supplier let in is the best for a
// customer left unserved drawn at random (by the weight of the unserved
// customers it serves), the one let out the open supplier whose leaving
// strands the least weight, never the one just let in (nor is the one just
// let out let back in at once, while another would do). Each step adds one
// to the weight of every customer still unserved, so customers that stay
// unserved pull ever harder until the set serves everyone. Every cover of
// k - 1 found is served by its cheapest suppliers and handed to `found`;
// the search then closes one more and goes on.
//
// restart(open) starts again from the cover `open` (a byte per supplier).
// run(steps, until, found) makes at most `steps` swaps, calling
// found(openSet) for every cover it reaches; it returns at once when no
// restart has been made, when the budget runs out (polled by the quotes each
// step reads), and after handing on a cover once the clock has passed
// `until`: a taker may spend a descent on every cover, and on a large request
// nearly every step reaches one.
//
// The draws come from a fixed seed. Works on the candidate lists only.
// Not thread-safe; one per search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "purchase/internal/deadline.h"
#include "purchase/internal/search_shared.h"

namespace tarnwel::purchase::internal {

class FewerSuppliers {
 public:
  explicit FewerSuppliers(const SearchShared& shared);
  FewerSuppliers(const FewerSuppliers&) = delete;
  FewerSuppliers& operator=(const FewerSuppliers&) = delete;

  void restart(const std::vector<std::uint8_t>& open);
  void run(std::size_t steps, Deadline::Clock::time_point until,
           const std::function<void(const std::vector<std::uint8_t>&)>& found);

 private:
  void open(std::uint32_t s);
  void close(std::uint32_t s);
  void closeCheapestLoss(std::uint32_t keep);
  std::uint32_t bestToOpen(std::uint32_t customer) const;
  std::uint64_t strandedBy(std::uint32_t s) const;

  SearchShared s_;
  std::mt19937_64 rng_;
  bool started_ = false;
  std::uint32_t lastClosed_ = UINT32_MAX;
  std::vector<std::uint32_t> servesStart_;  // suppliers + 1: CSR of the customers each quotes
  std::vector<std::uint32_t> serves_;
  std::vector<std::uint8_t> open_;         // per supplier
  std::vector<std::uint32_t> openList_;    // the open suppliers, any order
  std::vector<std::uint32_t> openAt_;      // per supplier: position in openList_
  std::vector<std::uint32_t> servedBy_;    // per customer: open suppliers quoting it
  std::vector<std::uint64_t> weight_;      // per customer
  std::vector<std::uint32_t> unserved_;    // customers with servedBy_ 0, any order
  std::vector<std::uint32_t> unservedAt_;  // per customer: position in unserved_
};

}  // namespace tarnwel::purchase::internal
