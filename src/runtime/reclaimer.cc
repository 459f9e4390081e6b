#include "runtime/reclaimer.h"

#include <malloc.h>

#include <utility>

#include "runtime/thread_priority.h"

namespace tarnwel::runtime {

namespace {

void trimHeap() { ::malloc_trim(0); }

}  // namespace

Reclaimer::Reclaimer(int niceness, std::chrono::milliseconds trimQuiet, std::function<void()> trim)
    : trimQuiet_(trimQuiet),
      trim_(trim ? std::move(trim) : std::function<void()>(trimHeap)),
      thread_([this, niceness] { run(niceness); }) {}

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

void Reclaimer::trimWhenQuiet() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    trimAt_ = std::chrono::steady_clock::now() + trimQuiet_;
  }
  ready_.notify_one();
}

std::uint64_t Reclaimer::trims() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return trims_;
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
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      std::shared_ptr<void> held = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      held.reset();
      lock.lock();
      ++dropped_;
      continue;
    }
    if (stopping_) return;  // nothing left to free; a pending trim is moot
    if (trimAt_ && std::chrono::steady_clock::now() >= *trimAt_) {
      trimAt_.reset();
      lock.unlock();
      trim_();
      lock.lock();
      ++trims_;
      continue;
    }
    // Woken by a release, a stop, or a trim asked for again, which moves
    // the time it is due.
    if (trimAt_) {
      ready_.wait_until(lock, *trimAt_);
    } else {
      ready_.wait(lock);
    }
  }
}

}  // namespace tarnwel::runtime
