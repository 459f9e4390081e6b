// File: purchase/internal/incumbent.h
//
// The best complete choice the basket search has found so far, and the two
// questions every part of the search asks of it.
//
// The winner is the least float total strictly below +infinity, and among
// equal totals the first choice in lexicographic order (by live supplier,
// customer 0 first). An empty incumbent has total +infinity, so any total
// below it improves it.
//
// take(choice, total) replaces the incumbent outright; the caller has shown
// that `choice` wins over it. version() changes with every take, so a caller
// can tell whether a sub-search found something. A listener given at
// construction (may be null or empty) hears every new total.
//
// offer(choice, total) keeps a heuristic choice when it is cheaper, or as
// cheap and earlier.
//
// improves(total, tieWanted): a choice of this total wins over the
// incumbent; with tieWanted the choice is known to lie before the incumbent,
// so an equal total wins too.
//
// prunes(lowerTotal, tieWanted): a part of the search whose float totals are
// all >= lowerTotal holds nothing that wins: lowerTotal is above the
// incumbent's total, or equal to it while the part lies after the
// incumbent (!tieWanted) or there is no incumbent yet (+infinity never wins).
//
// shareWith(best, pulls) links the incumbent to the best choice of the
// searches running side by side on the same request (shared_best.h): every
// take is offered there too, and, when `pulls`, pullShared() takes the
// shared choice when its total is strictly below the incumbent's, as a
// heuristic find would be (without `pulls` it does nothing: the search runs
// as if alone and only gives). A search
// calls pullShared() only where it already accepts a cheaper choice from
// anywhere (the turns of its anytime search), never where the ordered walk
// relies on what the incumbent is; ties stay for the walk and for the shared
// best's own rule to decide. startPulling() turns `pulls` on for an
// incumbent shared without it. pulledVersion() is the version the last pull
// left (0 before any), so a part can tell a choice taken from elsewhere
// from one its own search found.
//
// Not thread-safe; one per search (the shared best is).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "purchase/internal/shared_best.h"

namespace tarnwel::purchase::internal {

class Incumbent {
 public:
  explicit Incumbent(std::size_t customers, const std::function<void(double)>* listener = nullptr)
      : choice_(customers, 0), listener_(listener) {}
  Incumbent(const Incumbent&) = delete;
  Incumbent& operator=(const Incumbent&) = delete;

  bool has() const { return has_; }
  double total() const { return total_; }
  // The live supplier of customer j. REQUIRES: has().
  std::uint32_t supplierOf(std::size_t j) const { return choice_[j]; }
  const std::vector<std::uint32_t>& choice() const { return choice_; }
  std::uint64_t version() const { return version_; }

  void take(const std::uint32_t* choice, double total) {
    std::copy(choice, choice + choice_.size(), choice_.begin());
    total_ = total;
    has_ = true;
    ++version_;
    if (listener_ != nullptr && *listener_) (*listener_)(total);
    if (shared_ != nullptr) shared_->offer(choice_.data(), total_);
  }

  void shareWith(SharedBest* best, bool pulls) {
    shared_ = best;
    pulls_ = pulls;
  }

  void startPulling() { pulls_ = shared_ != nullptr; }

  void pullShared() {
    if (!pulls_ || !(shared_->total() < total_)) return;
    const double total = shared_->copyIfBelow(total_, pulled_);
    if (!(total < total_)) return;
    take(pulled_.data(), total);
    pulledVersion_ = version_;
  }
  std::uint64_t pulledVersion() const { return pulledVersion_; }

  void offer(const std::uint32_t* choice, double total) {
    if (total < total_ || (has_ && total == total_ &&
                           std::lexicographical_compare(choice, choice + choice_.size(),
                                                        choice_.begin(), choice_.end()))) {
      take(choice, total);
    }
  }

  bool improves(double total, bool tieWanted) const {
    return total < total_ || (has_ && tieWanted && total == total_);
  }

  bool prunes(double lowerTotal, bool tieWanted) const {
    if (lowerTotal > total_) return true;
    return lowerTotal >= total_ && (!tieWanted || !has_);
  }

 private:
  std::vector<std::uint32_t> choice_;  // live supplier per customer, when has_
  double total_ = std::numeric_limits<double>::infinity();
  bool has_ = false;
  std::uint64_t version_ = 0;
  const std::function<void(double)>* listener_;
  SharedBest* shared_ = nullptr;
  bool pulls_ = false;                 // pullShared() takes from shared_
  std::vector<std::uint32_t> pulled_;  // the shared choice being taken
  std::uint64_t pulledVersion_ = 0;
};

}  // namespace tarnwel::purchase::internal
