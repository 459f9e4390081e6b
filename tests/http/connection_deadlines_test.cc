#include "http/connection_deadlines.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarnwel::http {
namespace {

using namespace std::chrono_literals;
using TimePoint = ConnectionDeadline::TimePoint;

const TimePoint kStart = TimePoint() + 1000h;

// A connection that records its expiry and, like a session, leaves the list
// as it closes.
struct FakeConnection final : ConnectionDeadline {
  explicit FakeConnection(ConnectionDeadlines& l) : list(l) {}
  ~FakeConnection() override { list.unlink(*this); }
  void expire() override {
    ++expired;
    list.unlink(*this);
  }
  ConnectionDeadlines& list;
  int expired = 0;
};

const ConnectionLimits kLimits{.header = 30s, .idle = 75s, .body = 60s, .write = 45s, .linger = 5s};

TEST(ConnectionDeadlines, EachLimitEndsAfterItsOwnLength) {
  const std::pair<Limit, std::chrono::milliseconds> cases[] = {
      {Limit::Header, 30s}, {Limit::Idle, 75s},  {Limit::Body, 60s},
      {Limit::Write, 45s},  {Limit::Linger, 5s},
  };
  for (const auto& [limit, length] : cases) {
    ConnectionDeadlines list;
    FakeConnection c(list);
    list.link(c);
    c.arm(limit, kLimits, kStart);
    EXPECT_EQ(c.limit(), limit);
    list.sweep(kStart + length);  // the last instant still within the limit
    EXPECT_EQ(c.expired, 0) << length.count();
    EXPECT_TRUE(c.linked());
    list.sweep(kStart + length + 1ms);
    EXPECT_EQ(c.expired, 1) << length.count();
    EXPECT_FALSE(c.linked());
  }
}

TEST(ConnectionDeadlines, ReArmingRestartsTheTime) {
  ConnectionDeadlines list;
  FakeConnection c(list);
  list.link(c);
  c.arm(Limit::Header, kLimits, kStart);
  c.arm(Limit::Body, kLimits, kStart + 20s);  // a byte of the body arrived
  list.sweep(kStart + 79s);
  EXPECT_EQ(c.expired, 0);
  list.sweep(kStart + 81s);
  EXPECT_EQ(c.expired, 1);
  EXPECT_EQ(c.limit(), Limit::Body);
}

TEST(ConnectionDeadlines, DisarmedOrUnlinkedConnectionsNeverExpire) {
  ConnectionDeadlines list;
  FakeConnection handling(list), closed(list), fresh(list);
  list.link(handling);
  handling.arm(Limit::Idle, kLimits, kStart);
  handling.disarm();
  closed.arm(Limit::Idle, kLimits, kStart);  // never linked
  list.link(fresh);                          // linked, never armed
  list.sweep(TimePoint::max() - 1h);
  EXPECT_EQ(handling.expired, 0);
  EXPECT_EQ(closed.expired, 0);
  EXPECT_EQ(fresh.expired, 0);
}

// The sweep walks on when an entry unlinks itself, whatever its place, and
// expires only the entries past their limit.
TEST(ConnectionDeadlines, SweepExpiresEveryPassedEntryInOnePass) {
  ConnectionDeadlines list;
  std::vector<std::unique_ptr<FakeConnection>> conns;
  for (int i = 0; i < 6; ++i) {
    conns.push_back(std::make_unique<FakeConnection>(list));
    list.link(*conns.back());
    // Even ones are past their limit at kStart + 10s, odd ones are not.
    conns.back()->arm(i % 2 == 0 ? Limit::Linger : Limit::Header, kLimits, kStart);
  }
  list.sweep(kStart + 10s);
  int walked = 0;
  list.forEach([&](ConnectionDeadline&) { ++walked; });
  EXPECT_EQ(walked, 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(conns[i]->expired, i % 2 == 0 ? 1 : 0) << i;
}

TEST(ConnectionDeadlines, LinkAndUnlinkAreIdempotent) {
  ConnectionDeadlines list, other;
  FakeConnection a(list), b(list);
  list.link(a);
  list.link(a);
  list.link(b);
  other.unlink(a);  // not on that list: nothing happens
  EXPECT_TRUE(a.linked());
  list.unlink(b);
  list.unlink(b);
  int walked = 0;
  list.forEach([&](ConnectionDeadline& d) {
    EXPECT_EQ(&d, &a);
    ++walked;
  });
  EXPECT_EQ(walked, 1);
}

}  // namespace
}  // namespace tarnwel::http

namespace tarnwel::http {
namespace {

// The connection that gives up its place: lingering, then idle, then
// header, then body, the longest waiting within each; never a writer.
TEST(ConnectionDeadlines, LongestWaitingPrefersTheLeastUsefulWait) {
  struct Entry {
    Limit limit;
    std::chrono::seconds armedAfter;  // after kStart
  };
  const struct {
    const char* name;
    std::vector<Entry> entries;
    int chosen;  // index into entries, -1 for none
  } cases[] = {
      {"empty", {}, -1},
      {"only writers", {{Limit::Write, 0s}, {Limit::Write, 1s}}, -1},
      {"idle before header", {{Limit::Header, 0s}, {Limit::Idle, 9s}}, 1},
      {"linger before idle", {{Limit::Idle, 0s}, {Limit::Linger, 9s}}, 1},
      {"header before body", {{Limit::Body, 0s}, {Limit::Header, 9s}, {Limit::Write, 0s}}, 1},
      {"the older of two idle", {{Limit::Idle, 5s}, {Limit::Idle, 2s}, {Limit::Idle, 7s}}, 1},
      {"a tie goes to the earlier link", {{Limit::Header, 3s}, {Limit::Header, 3s}}, 0},
  };
  for (const auto& c : cases) {
    ConnectionDeadlines list;
    std::vector<std::unique_ptr<FakeConnection>> conns;
    for (const Entry& e : c.entries) {
      conns.push_back(std::make_unique<FakeConnection>(list));
      conns.back()->arm(e.limit, kLimits, kStart + e.armedAfter);
      list.link(*conns.back());
    }
    ConnectionDeadline* got = list.longestWaiting();
    ConnectionDeadline* want = c.chosen < 0 ? nullptr : conns[c.chosen].get();
    EXPECT_EQ(got, want) << c.name;
  }
}

}  // namespace
}  // namespace tarnwel::http
