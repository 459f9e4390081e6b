/*
 * Keeps a shared byte count under a limit with a lock-free loop, and ties each body's share to a
 * movable owner.
 */
#include "http/body_budget.h"

#include <utility>

namespace tarnwel::http {

bool BodyBudget::take(std::uint64_t bytes) {
  std::uint64_t held = held_.load(std::memory_order_relaxed);
  do {
    // Subtracting avoids the overflow that held + bytes could hit. A failed exchange reloads held,
    // so this test runs again on the fresh total.
    if (bytes > limit_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_acq_rel,
                                        std::memory_order_relaxed));
  return true;
}

void BodyBudget::give(std::uint64_t bytes) { held_.fetch_sub(bytes, std::memory_order_acq_rel); }

BodyReservation::BodyReservation(BodyReservation&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyReservation& BodyReservation::operator=(BodyReservation&& other) noexcept {
  if (this != &other) {
    // Must precede the budget_ overwrite, so the bytes return to the budget they came from.
    release();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BodyReservation::growTo(std::uint64_t total) {
  if (total <= bytes_) return true;
  if (!budget_ || !budget_->take(total - bytes_)) return false;
  bytes_ = total;
  return true;
}

void BodyReservation::shrinkTo(std::uint64_t total) {
  if (total >= bytes_) return;
  budget_->give(bytes_ - total);
  bytes_ = total;
}

}  // namespace tarnwel::http
