#include "runtime/reclaimer.h"

#include <utility>

#include "runtime/thread_priority.h"

namespace tarnwel::runtime {

Reclaimer::Reclaimer(int niceness) : thread_([this, niceness] { run(niceness); }) {}

Reclaimer::~Reclaimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_one();
  thread_.join();
}

void Reclaimer::release(std::shared_ptr<void> held) noexcept {
  if (!held) return;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(held));
  } catch (...) {
    held.reset();  // no room to queue it: freed here after all
    return;
  }
  ready_.notify_one();
}

std::uint64_t Reclaimer::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void Reclaimer::run(int niceness) {
  // A thread of its own has no request memory account current: what it
  // frees is credited to no request, and each released thing carries its
  // own account when it has one.
  lowerThreadPriority(niceness);
  for (;;) {
    std::shared_ptr<void> held;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to free
      held = std::move(queue_.front());
      queue_.pop_front();
    }
    held.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    ++dropped_;
  }
}

}  // namespace tarnwel::runtime
