// The time limits of the connections of one I/O thread, and the sweep that
// closes the connections past theirs.
//
// Each connection is a ConnectionDeadline: the limit it is under now (the
// header block, an idle keep-alive, a body making no progress, a reply write,
// the linger before close; ConnectionLimits gives each one's length) and
// when that limit ends. ConnectionDeadlines is the thread's list of them: a
// connection is on it while it waits on its client, and off it while a
// handler has its request (no limit runs then, and a connection whose last
// owner is a completion on another thread can die there without touching
// this thread's list) and once it is closed.
//
// sweep(now) calls expire() on each listed connection whose limit ended
// before now; the connection unlinks itself as it closes. The clock is the
// caller's: both take the time as an argument.
//
// longestWaiting() is the connection to close when the server needs room
// for a new one: the one that has waited on its client the longest, taken
// first among those lingering after their last reply, then among idle
// kept-alive ones, then among those still sending a header block, then
// among those sending a body. One writing a reply is never chosen. Null
// when none is listed but writers. evictionOrder() puts the choices of
// several threads' lists in the same order, so that the server can pick
// among its threads' longest-waiting connections.
//
// Intrusive and single-threaded: linking never allocates, and the list and
// its entries are used on their I/O thread only. An entry must be unlinked
// before it is destroyed.
#pragma once

#include <chrono>

#include "http/server.h"

namespace tarnwel::http {

// Which of the connection limits a deadline stands for.
enum class Limit { Header, Idle, Body, Write, Linger };

// The length of limit in limits.
std::chrono::milliseconds limitLength(const ConnectionLimits& limits, Limit limit);

class ConnectionDeadlines;

class ConnectionDeadline {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ConnectionDeadline() = default;
  ConnectionDeadline(const ConnectionDeadline&) = delete;
  ConnectionDeadline& operator=(const ConnectionDeadline&) = delete;

  // Starts `limit`, ending its length after now.
  void arm(Limit limit, const ConnectionLimits& limits, TimePoint now);
  // No limit until the next arm().
  void disarm() { end_ = TimePoint::max(); }
  Limit limit() const { return limit_; }
  // When the current limit ends (TimePoint::max() when disarmed).
  TimePoint endsAt() const { return end_; }
  bool passed(TimePoint now) const { return now > end_; }
  bool linked() const { return list_ != nullptr; }

  // Called by the sweep once the limit has passed.
  virtual void expire() = 0;
  // Called when the connection is closed to make room for a new one; the
  // connection unlinks itself as it closes. Expires it unless overridden.
  virtual void evict() { expire(); }

 protected:
  virtual ~ConnectionDeadline() = default;

 private:
  friend class ConnectionDeadlines;
  TimePoint end_ = TimePoint::max();
  Limit limit_ = Limit::Header;
  ConnectionDeadline* next_ = nullptr;
  ConnectionDeadline* prev_ = nullptr;
  ConnectionDeadlines* list_ = nullptr;
};

// Where a listed connection stands in the order of giving up its place:
// the lesser gives way first.
struct EvictionOrder {
  int rank = 0;  // by its limit: lingering, idle, header, body
  ConnectionDeadline::TimePoint end;
  friend bool operator<(const EvictionOrder& a, const EvictionOrder& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.end < b.end;
  }
};
EvictionOrder evictionOrder(const ConnectionDeadline& d);

class ConnectionDeadlines {
 public:
  ConnectionDeadlines() = default;
  ConnectionDeadlines(const ConnectionDeadlines&) = delete;
  ConnectionDeadlines& operator=(const ConnectionDeadlines&) = delete;

  // Adds d (nothing when it is on the list already).
  void link(ConnectionDeadline& d);
  // Removes d (nothing when it is not on the list).
  void unlink(ConnectionDeadline& d);
  // Calls expire() on every entry whose limit has passed at now.
  void sweep(ConnectionDeadline::TimePoint now);
  ConnectionDeadline* longestWaiting();

  // Calls f(entry) on every entry; f may unlink the entry it is given.
  template <class F>
  void forEach(F&& f) {
    for (ConnectionDeadline* d = head_; d != nullptr;) {
      ConnectionDeadline* next = d->next_;
      f(*d);
      d = next;
    }
  }

 private:
  ConnectionDeadline* head_ = nullptr;
};

}  // namespace tarnwel::http
