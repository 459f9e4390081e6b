#include "purchase/internal/tree_share.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace tarnwel::purchase::internal {
namespace {

constexpr double kFloatMost = static_cast<double>(std::numeric_limits<float>::max());

// Makes room for one more element without a reallocation later, growing by
// doubling (reserving one more each time would copy the whole list on every
// call).
template <class T>
void roomForOneMore(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(2 * v.capacity() + 16);
}

}  // namespace

TreeShare::TreeShare(std::size_t suppliers, std::size_t customers)
    : suppliers_(suppliers),
      customers_(customers),
      mostPooled_(std::max<std::size_t>(
          kLeastPooled, kPoolBytes / (suppliers + customers * sizeof(float) + sizeof(double)))) {}

void TreeShare::open(std::size_t leastSuppliers, Taker& root) {
  std::lock_guard<std::mutex> lock(mutex_);
  leastSuppliers_ = leastSuppliers;
  root.holds = true;
  ++holding_;
  opened_.store(true, std::memory_order_release);
}

bool TreeShare::join(Taker& taker) {
  taker = Taker{};
  if (done()) return false;
  takers_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void TreeShare::abandon(Taker& taker) {
  std::lock_guard<std::mutex> lock(mutex_);
  lost_ = true;
  stopWaiting(taker);
  release(taker);
  takers_.fetch_sub(1, std::memory_order_relaxed);
  changed_.notify_all();
}

void TreeShare::leave(Taker& taker) {
  std::lock_guard<std::mutex> lock(mutex_);
  stopWaiting(taker);
  release(taker);
  takers_.fetch_sub(1, std::memory_order_relaxed);
  changed_.notify_all();
}

void TreeShare::give(const std::uint8_t* statuses, const double* lam, double lowest) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Room first, so that a refused allocation (the request's memory
  // ceiling) leaves the share as it was.
  roomForOneMore(heap_);
  std::size_t slot = 0;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = lowest_.size();
    statuses_.resize((slot + 1) * suppliers_);
    lams_.resize((slot + 1) * customers_);
    lowest_.push_back(0);
  }
  std::copy_n(statuses, suppliers_, &statuses_[slot * suppliers_]);
  // Clamped first: a double beyond the float range has no float value
  // (prices may be as large as any double); any multipliers give a bound.
  std::transform(lam, lam + customers_, &lams_[slot * customers_], [](double v) {
    return static_cast<float>(std::clamp(v, -kFloatMost, kFloatMost));
  });
  lowest_[slot] = lowest;
  heap_.push_back({lowest, slot});
  std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
  ++given_;
  publishLeast();
  changed_.notify_all();
}

bool TreeShare::wants(double lowest, std::size_t nodes) const {
  if (wanted()) return true;
  return takers_.load(std::memory_order_relaxed) > 0 &&
         pooled_.load(std::memory_order_relaxed) + nodes <= mostPooled_ &&
         lowest < least_.load(std::memory_order_relaxed);
}

TreeShare::Take TreeShare::take(Taker& taker, std::uint8_t* statuses, double* lam, double& lowest,
                                std::chrono::microseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  release(taker);
  for (bool waited = false;; waited = true) {
    if (!heap_.empty()) {
      roomForOneMore(free_);  // before anything changes, as in give()
      // The least bound first: it is the one that holds the proven bound
      // down, and the likeliest to hold a cheaper choice.
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
      const std::size_t slot = heap_.back().second;
      heap_.pop_back();
      std::copy_n(&statuses_[slot * suppliers_], suppliers_, statuses);
      std::copy_n(&lams_[slot * customers_], customers_, lam);
      lowest = lowest_[slot];
      free_.push_back(slot);
      publishLeast();
      stopWaiting(taker);
      taker.holds = true;
      ++holding_;
      return Take::Node;
    }
    if (done()) {
      stopWaiting(taker);
      return Take::Done;
    }
    if (!taker.hungry) {
      taker.hungry = true;
      hungry_.fetch_add(1, std::memory_order_relaxed);
    }
    if (waited || wait.count() <= 0) return Take::Wait;
    changed_.wait_for(lock, wait);
  }
}

void TreeShare::returnLeaves(std::vector<std::uint8_t>& leaves, bool complete,
                             double undecidedLowest) {
  std::lock_guard<std::mutex> lock(mutex_);
  leaves_.insert(leaves_.end(), leaves.begin(), leaves.end());
  leavesComplete_ = leavesComplete_ && complete;
  undecidedLowest_ = std::min(undecidedLowest_, undecidedLowest);
  leaves.clear();
}

void TreeShare::leaves(std::vector<std::uint8_t>& out, bool& complete, double& undecidedLowest) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.insert(out.end(), leaves_.begin(), leaves_.end());
  leaves_.clear();
  complete = leavesComplete_;
  undecidedLowest = undecidedLowest_;
}

double TreeShare::close(std::atomic<bool>& over, const Taker& self) {
  over.store(true, std::memory_order_release);
  std::unique_lock<std::mutex> lock(mutex_);
  const unsigned own = self.holds ? 1 : 0;
  changed_.wait(lock, [&] { return holding_ <= own; });
  if (lost_) return -std::numeric_limits<double>::infinity();
  double lowest = undecidedLowest_;
  if (!heap_.empty()) lowest = std::min(lowest, heap_.front().first);
  return lowest;
}

std::uint64_t TreeShare::given() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return given_;
}

// Under the lock.
void TreeShare::publishLeast() {
  least_.store(heap_.empty() ? std::numeric_limits<double>::infinity() : heap_.front().first,
               std::memory_order_relaxed);
  pooled_.store(heap_.size(), std::memory_order_relaxed);
}

void TreeShare::stopWaiting(Taker& taker) {
  if (!taker.hungry) return;
  taker.hungry = false;
  hungry_.fetch_sub(1, std::memory_order_relaxed);
}

// Under the lock. The tree is closed once nobody holds a node and none is
// left to take.
void TreeShare::release(Taker& taker) {
  if (!taker.holds) return;
  taker.holds = false;
  --holding_;
  if (holding_ == 0 && heap_.empty() && !lost_) {
    done_.store(true, std::memory_order_release);
    changed_.notify_all();
  }
}

}  // namespace tarnwel::purchase::internal
