#include "http/connection_deadlines.h"

namespace tarnwel::http {

std::chrono::milliseconds limitLength(const ConnectionLimits& limits, Limit limit) {
  switch (limit) {
    case Limit::Header:
      return limits.header;
    case Limit::Idle:
      return limits.idle;
    case Limit::Body:
      return limits.body;
    case Limit::Write:
      return limits.write;
    case Limit::Linger:
      return limits.linger;
  }
  return limits.header;
}

void ConnectionDeadline::arm(Limit limit, const ConnectionLimits& limits, TimePoint now) {
  limit_ = limit;
  end_ = now + limitLength(limits, limit);
}

void ConnectionDeadlines::link(ConnectionDeadline& d) {
  if (d.list_ != nullptr) return;
  // Entries join at the head, so one linked during a sweep is not visited by it.
  d.next_ = head_;
  if (head_ != nullptr) head_->prev_ = &d;
  head_ = &d;
  d.list_ = this;
}

void ConnectionDeadlines::unlink(ConnectionDeadline& d) {
  if (d.list_ != this) return;
  if (d.prev_ != nullptr) d.prev_->next_ = d.next_;
  if (d.next_ != nullptr) d.next_->prev_ = d.prev_;
  if (head_ == &d) head_ = d.next_;
  // link() does not set d.prev_, so it must be cleared here before the entry can rejoin.
  d.prev_ = d.next_ = nullptr;
  d.list_ = nullptr;
}

namespace {

// The order in which waiting connections give up their place; higher is
// kept longer, kNeverEvicted never given up.
constexpr int kNeverEvicted = 4;

int evictionRank(Limit limit) {
  switch (limit) {
    case Limit::Linger:
      return 0;
    case Limit::Idle:
      return 1;
    case Limit::Header:
      return 2;
    case Limit::Body:
      return 3;
    case Limit::Write:
      return kNeverEvicted;
  }
  return kNeverEvicted;
}

}  // namespace

EvictionOrder evictionOrder(const ConnectionDeadline& d) {
  return {evictionRank(d.limit()), d.endsAt()};
}

ConnectionDeadline* ConnectionDeadlines::longestWaiting() {
  ConnectionDeadline* best = nullptr;
  int bestRank = kNeverEvicted;
  forEach([&](ConnectionDeadline& d) {
    const int rank = evictionRank(d.limit());
    // Within one limit every wait has the same length: the earliest end is
    // the longest wait. The list runs from the newest link to the oldest, so
    // of two ends that the coarse clock makes equal the older one wins.
    if (rank < bestRank || (rank == bestRank && best != nullptr && d.endsAt() <= best->endsAt())) {
      best = &d;
      bestRank = rank;
    }
  });
  return best;
}

void ConnectionDeadlines::sweep(ConnectionDeadline::TimePoint now) {
  forEach([now](ConnectionDeadline& d) {
    // expire() must not unlink the following entry, which forEach has already saved.
    if (d.passed(now)) d.expire();
  });
}

}  // namespace tarnwel::http
