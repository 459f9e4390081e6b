#include "purchase/internal/fewer_suppliers.h"

namespace tarnwel::purchase::internal {

FewerSuppliers::FewerSuppliers(const SearchShared& shared)
    : s_(shared),
      rng_(0xc0de ^ shared.seed),
      open_(shared.table.suppliers, 0),
      openAt_(shared.table.suppliers, 0),
      servedBy_(shared.table.customers, 0),
      weight_(shared.table.customers, 1),
      unservedAt_(shared.table.customers, 0) {
  indexCustomersBySupplier(s_.table, servesStart_, serves_);
}

void FewerSuppliers::restart(const std::vector<std::uint8_t>& open) {
  const std::size_t n = s_.table.customers;
  std::fill(open_.begin(), open_.end(), 0);
  openList_.clear();
  unserved_.clear();
  for (std::size_t j = 0; j < n; ++j) {
    servedBy_[j] = 0;
    weight_[j] = 1;
    unservedAt_[j] = static_cast<std::uint32_t>(unserved_.size());
    unserved_.push_back(static_cast<std::uint32_t>(j));
  }
  for (std::size_t s = 0; s < open.size(); ++s)
    if (open[s]) this->open(static_cast<std::uint32_t>(s));
  started_ = unserved_.empty() && openList_.size() > 1;
  if (started_) closeCheapestLoss(UINT32_MAX);
}

void FewerSuppliers::run(std::size_t steps, Deadline::Clock::time_point until,
                         const std::function<void(const std::vector<std::uint8_t>&)>& found) {
  for (std::size_t step = 0; step < steps && started_; ++step) {
    // Handing on a cover costs its taker a descent, which returns at once
    // once the budget is spent: stop here rather than hand on more.
    if (s_.deadline.hit()) return;
    if (unserved_.empty()) {
      found(open_);
      if (s_.deadline.now() >= until) return;
      if (openList_.size() <= 1) {
        started_ = false;
        return;
      }
      closeCheapestLoss(UINT32_MAX);
      continue;
    }
    const std::uint32_t j = unserved_[rng_() % unserved_.size()];
    const std::uint32_t in = bestToOpen(j);
    open(in);
    closeCheapestLoss(in);
    for (std::uint32_t left : unserved_) ++weight_[left];
    // A step reads the quotes of j's candidates and of every open supplier.
    const std::uint64_t work =
        (s_.table.candidateCount(j) + openList_.size()) * (serves_.size() / s_.table.suppliers + 1);
    if (s_.deadline.expiredAfter(work)) return;
  }
}

void FewerSuppliers::open(std::uint32_t s) {
  open_[s] = 1;
  openAt_[s] = static_cast<std::uint32_t>(openList_.size());
  openList_.push_back(s);
  for (std::uint32_t k = servesStart_[s]; k < servesStart_[s + 1]; ++k) {
    const std::uint32_t j = serves_[k];
    if (servedBy_[j]++ != 0) continue;
    const std::uint32_t last = unserved_.back();
    unserved_[unservedAt_[j]] = last;
    unservedAt_[last] = unservedAt_[j];
    unserved_.pop_back();
  }
}

void FewerSuppliers::close(std::uint32_t s) {
  open_[s] = 0;
  const std::uint32_t last = openList_.back();
  openList_[openAt_[s]] = last;
  openAt_[last] = openAt_[s];
  openList_.pop_back();
  for (std::uint32_t k = servesStart_[s]; k < servesStart_[s + 1]; ++k) {
    const std::uint32_t j = serves_[k];
    if (--servedBy_[j] != 0) continue;
    unservedAt_[j] = static_cast<std::uint32_t>(unserved_.size());
    unserved_.push_back(j);
  }
}

// Closes the open supplier (other than `keep`) whose leaving strands the
// least weight; the first such in the open list on ties.
void FewerSuppliers::closeCheapestLoss(std::uint32_t keep) {
  std::uint32_t pick = UINT32_MAX;
  std::uint64_t least = UINT64_MAX;
  for (std::uint32_t s : openList_) {
    if (s == keep) continue;
    const std::uint64_t loss = strandedBy(s);
    if (loss < least) {
      least = loss;
      pick = s;
    }
  }
  if (pick == UINT32_MAX) return;
  close(pick);
  lastClosed_ = pick;
}

// The closed candidate of `customer` that would serve the most unserved
// weight, other than the one closed last (which would undo the last step)
// unless it is the only one. REQUIRES: `customer` is unserved (so every
// candidate is closed).
std::uint32_t FewerSuppliers::bestToOpen(std::uint32_t customer) const {
  const CandidateTable& t = s_.table;
  std::uint32_t pick = t.supplier[t.first[customer]];
  std::uint64_t most = 0;
  for (std::uint32_t q = t.first[customer]; q < t.first[customer + 1]; ++q) {
    const std::uint32_t s = t.supplier[q];
    if (s == lastClosed_) continue;
    std::uint64_t gain = 0;
    for (std::uint32_t k = servesStart_[s]; k < servesStart_[s + 1]; ++k)
      if (servedBy_[serves_[k]] == 0) gain += weight_[serves_[k]];
    if (gain > most) {
      most = gain;
      pick = s;
    }
  }
  return pick;
}

std::uint64_t FewerSuppliers::strandedBy(std::uint32_t s) const {
  std::uint64_t loss = 0;
  for (std::uint32_t k = servesStart_[s]; k < servesStart_[s + 1]; ++k)
    if (servedBy_[serves_[k]] == 1) loss += weight_[serves_[k]];
  return loss;
}

}  // namespace tarnwel::purchase::internal
