// File: purchase/internal/deadline.h
//
// The time budget of one basket search.
//
// Deadline(budget) reads the clock once (budget.now, or steady_clock::now
// when empty) and ends the budget budget.limit later.
//
// expired() is polled once per unit of search work (a node, a bound
// iteration, a local-search round). It reads the clock on every 16th call
// only, since those units cost far less than the granularity that matters,
// and once it has seen the end it stays expired. The number and order of the
// calls therefore decide where a search under a stepping test clock stops:
// every part of the search polls at fixed points.
//
// expiredAfter(work) is polled inside units whose cost grows with the
// problem (a local-search round over every supplier pair, a sweep over the
// dense cost cells), with `work` the number of cells visited since the last
// poll. It reads the clock once kWorkPerRead cells have passed since its last
// reading, about a millisecond of work, so that a large problem cannot run
// on for seconds between two readings; on small problems it rarely reads at
// all and leaves the stopping points of expired() as they were.
//
// hit() tells whether expired() or expiredAfter() has ever returned true. now() reads the
// clock and end() tells when the budget ends (for parts of the search that
// share time out among themselves).
//
// Deadline(budget, end, halts) is the budget of a search that runs beside
// another on the same request: it ends at `end` (the first search's), and
// also once either flag in `halts` (null ones never rise) is seen up at a
// clock reading: another search finished, or the worker running it is
// wanted back. A halted search stops as at its budget. haltWhen(halts)
// gives a search started with the first form the same flags.
//
// Not thread-safe; one per search.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "purchase/basket_solver.h"

namespace tarnwel::purchase::internal {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  using Halts = std::array<const std::atomic<bool>*, 2>;

  explicit Deadline(const BasketBudget& budget) : now_(budget.now), end_(read() + budget.limit) {}
  Deadline(const BasketBudget& budget, Clock::time_point end, Halts halts)
      : now_(budget.now), end_(end), halts_(halts) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool expired() {
    if (hit_) return true;
    if (++calls_ % 16 != 0) return false;
    hit_ = read() >= end_ || halted();
    return hit_;
  }
  bool expiredAfter(std::uint64_t work) {
    if (hit_) return true;
    work_ += work;
    if (work_ < kWorkPerRead) return false;
    work_ = 0;
    hit_ = read() >= end_ || halted();
    return hit_;
  }
  void haltWhen(Halts halts) { halts_ = halts; }
  bool hit() const { return hit_; }
  // A reading of the search's clock, for parts that share out their time.
  Clock::time_point now() const { return read(); }
  Clock::time_point end() const { return end_; }

 private:
  Clock::time_point read() const { return now_ ? now_() : Clock::now(); }
  bool halted() const {
    for (const std::atomic<bool>* h : halts_) {
      if (h != nullptr && h->load(std::memory_order_acquire)) return true;
    }
    return false;
  }

  std::function<Clock::time_point()> now_;
  Clock::time_point end_;
  Halts halts_{};
  static constexpr std::uint64_t kWorkPerRead = std::uint64_t{1} << 20;

  std::uint32_t calls_ = 0;
  std::uint64_t work_ = 0;  // cells visited since expiredAfter() last read the clock
  bool hit_ = false;
};

}  // namespace tarnwel::purchase::internal
