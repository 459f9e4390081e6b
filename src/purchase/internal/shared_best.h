// File: purchase/internal/shared_best.h
//
// The best complete choice over the searches that work on one request side
// by side (basket_solver.h, helpers), under the incumbent's rule
// (incumbent.h): the least float total strictly below +infinity, and among
// equal totals the first choice in lexicographic order. Because the rule,
// not the order of arrival, decides, the choice held at the end does not
// depend on which search found it first.
//
// offer(choice, total) keeps the choice when it wins under that rule, and
// then tells the listener given at construction (may be null or empty) the
// new total, under the lock, so the listener is never called concurrently.
//
// total() is one atomic read, cheap enough for a search to poll at every
// node; the choice itself is copied under a small lock, and only when a
// search takes it: copyIfBelow(total, out) copies the shared choice into
// `out` and returns its total when that total is strictly below `total`
// (otherwise it returns +infinity and leaves `out` alone); copyAll(out)
// copies it whatever its total and returns that total (+infinity, `out`
// left alone, while there is none).
//
// Thread-safe.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

namespace tarnwel::purchase::internal {

class SharedBest {
 public:
  explicit SharedBest(std::size_t customers, const std::function<void(double)>* listener = nullptr)
      : choice_(customers, 0), listener_(listener) {}
  SharedBest(const SharedBest&) = delete;
  SharedBest& operator=(const SharedBest&) = delete;

  double total() const { return total_.load(std::memory_order_acquire); }

  void offer(const std::uint32_t* choice, double total) {
    // +infinity and NaN never win, and a dearer choice need not take the lock.
    if (!(total <= this->total())) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const double held = total_.load(std::memory_order_relaxed);
    const bool wins =
        total < held || (has_ && total == held &&
                         std::lexicographical_compare(choice, choice + choice_.size(),
                                                      choice_.begin(), choice_.end()));
    if (!wins) return;
    std::copy(choice, choice + choice_.size(), choice_.begin());
    has_ = true;
    total_.store(total, std::memory_order_release);
    if (listener_ != nullptr && *listener_) (*listener_)(total);
  }

  double copyIfBelow(double total, std::vector<std::uint32_t>& out) const {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (!(this->total() < total)) return kInf;
    std::lock_guard<std::mutex> lock(mutex_);
    const double held = total_.load(std::memory_order_relaxed);
    if (!(held < total)) return kInf;
    out = choice_;
    return held;
  }

  double copyAll(std::vector<std::uint32_t>& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!has_) return std::numeric_limits<double>::infinity();
    out = choice_;
    return total_.load(std::memory_order_relaxed);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> choice_;  // when has_
  bool has_ = false;
  std::atomic<double> total_{std::numeric_limits<double>::infinity()};
  const std::function<void(double)>* listener_;
};

}  // namespace tarnwel::purchase::internal
