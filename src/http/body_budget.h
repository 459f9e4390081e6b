// The memory that request bodies may hold at once, summed over every
// connection of a server, and the share of it that one body holds.
//
// A BodyBudget counts bytes taken against a fixed limit: take() succeeds only
// while the total stays within the limit, so the total never exceeds it, even
// under concurrent callers. Bytes are counted as the body's buffer holds them
// (its capacity, not only what has arrived), since that is what the process
// pays for.
//
// A BodyReservation is one body's share: it grows as the body's buffer grows
// and gives everything back exactly once, on release() or when it is
// destroyed, whichever comes first. Moving a reservation moves the share; the
// moved-from one holds nothing.
//
// BodyBudget is thread-safe. A BodyReservation belongs to one thread at a
// time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tarnwel::http {

class BodyBudget {
 public:
  // REQUIRES: limit > 0. A limit of UINT64_MAX means no ceiling.
  explicit BodyBudget(std::uint64_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Adds `bytes` to the total and returns true, or returns false and leaves
  // the total as it was when that would take it over the limit.
  [[nodiscard]] bool take(std::uint64_t bytes);
  // REQUIRES: `bytes` were taken and not yet given back.
  void give(std::uint64_t bytes);

  std::uint64_t held() const { return held_.load(std::memory_order_acquire); }
  std::uint64_t limit() const { return limit_; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> held_{0};
};

class BodyReservation {
 public:
  BodyReservation() = default;  // holds nothing and can take nothing
  explicit BodyReservation(std::shared_ptr<BodyBudget> budget) : budget_(std::move(budget)) {}
  ~BodyReservation() { release(); }
  BodyReservation(BodyReservation&& other) noexcept;
  BodyReservation& operator=(BodyReservation&& other) noexcept;
  BodyReservation(const BodyReservation&) = delete;
  BodyReservation& operator=(const BodyReservation&) = delete;

  // Makes the share `total` bytes when it is less; true when the share now
  // covers `total`. On false the share is unchanged.
  [[nodiscard]] bool growTo(std::uint64_t total);
  // Makes the share `total` bytes when it is more, giving the rest back.
  void shrinkTo(std::uint64_t total);
  // Gives the whole share back; the reservation may grow again afterwards.
  void release() { shrinkTo(0); }

  std::uint64_t bytes() const { return bytes_; }

 private:
  std::shared_ptr<BodyBudget> budget_;
  std::uint64_t bytes_ = 0;
};

}  // namespace tarnwel::http
