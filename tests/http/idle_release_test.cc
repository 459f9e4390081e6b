// An I/O thread that has gone quiet gives back what it kept warm: after a
// burst of connections closes, every thread's warm request states, recycling
// blocks and the loop's spare socket records fall to their floor, and the
// server serves on from there. Counts, not resident memory, which the rest of
// the process and the heap make noisy.
#include "http/idle_release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/recycling_allocator.h"
#include "http/server.h"
#include "http/session.h"
#include "runtime/reclaimer.h"
#include "support/eventually.h"
#include "support/raw_http.h"

namespace tarnwel::http {
namespace {

using testing::Connection;
using testing::eventually;

constexpr unsigned kThreads = 2;
constexpr std::uint64_t kSweepsToGiveBack = 3;
const std::string kGet = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";

// Holds every request's Done until `expected` requests are in, so that as
// many request states are taken at once, then completes them all from its
// own thread.
class Gate {
 public:
  explicit Gate(std::size_t expected) : expected_(expected) {}
  ~Gate() {
    if (worker_.joinable()) worker_.join();
  }

  Handler handler() {
    return [this](ResponseWriter& w, Request&, Done done) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (opened_) {
        lock.unlock();
        w.write("ok");
        return done(nullptr);
      }
      held_.push_back({&w, std::move(done)});
      if (held_.size() == expected_) worker_ = std::thread([this] { openAll(); });
    };
  }

 private:
  void openAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [w, done] : held_) {
      w->write("ok");
      done(nullptr);
    }
    held_.clear();
    opened_ = true;  // later requests wait for nothing
  }

  std::mutex mutex_;
  std::size_t expected_;
  bool opened_ = false;
  std::vector<std::pair<ResponseWriter*, Done>> held_;
  std::thread worker_;
};

class IdleReleaseTest : public ::testing::Test {
 protected:
  void start(Handler h) {
    ServerSettings s;
    s.reclaimer = trimmer;
    s.address = "127.0.0.1:0";
    s.threads = kThreads;
    s.handler = std::move(h);
    server = std::make_unique<Server>(std::move(s));
    ASSERT_EQ(server->listen(), "");
    port = server->port();
    serving = std::thread([this] { served = server->serve(); });
  }
  void TearDown() override {
    if (server) server->stop();
    if (serving.joinable()) serving.join();
    EXPECT_EQ(served, "");
  }

  // Waits for every connection to be gone and then for kSweepsToGiveBack
  // more sweeps of every thread: one that may still see the last requests
  // begin, one that sees the thread quiet, gives back and sets the socket
  // records aside to be freed at once after it, and one more to be sure
  // that has happened. Returns what the threads hold then.
  std::vector<IdleHoldings> afterGivingBack() {
    EXPECT_TRUE(eventually([&] { return server->openConnections() == 0; }));
    const std::vector<IdleHoldings> closed = server->idleHoldings();
    EXPECT_TRUE(eventually(
        [&] {
          const auto now = server->idleHoldings();
          for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i].sweeps < closed[i].sweeps + kSweepsToGiveBack) return false;
          }
          return true;
        },
        std::chrono::seconds(10)));
    return server->idleHoldings();
  }

  static void expectAtFloor(const std::vector<IdleHoldings>& held) {
    ASSERT_EQ(held.size(), kThreads);
    for (const IdleHoldings& h : held) {
      EXPECT_LE(h.warmStates, kKeptExchangesWhenQuiet);
      EXPECT_LE(h.recycledBlocks, 8 * detail::kKeptPerClassWhenQuiet);
      EXPECT_EQ(h.spareSocketRecords, 0u);
    }
  }

  // Opens n connections, each sending one request answered at once or
  // behind a gate; returns them open, all answered 200.
  std::vector<std::unique_ptr<Connection>> burst(std::size_t n) {
    std::vector<std::unique_ptr<Connection>> conns;
    for (std::size_t i = 0; i < n; ++i) {
      conns.push_back(std::make_unique<Connection>(port));
      EXPECT_TRUE(conns.back()->send(kGet));
    }
    for (auto& c : conns) {
      auto r = c->readResponses(1);
      EXPECT_EQ(r.size(), 1u);
      if (!r.empty()) {
        EXPECT_EQ(r[0].status, 200);
      }
    }
    return conns;
  }

  // Trims the heap 50 ms after the last ask.
  std::shared_ptr<runtime::Reclaimer> trimmer =
      std::make_shared<runtime::Reclaimer>(0, std::chrono::milliseconds(50));
  std::unique_ptr<Server> server;
  std::thread serving;
  std::string served;
  unsigned short port = 0;
};

TEST_F(IdleReleaseTest, ABurstOfConnectionsLeavesNothingWarmOnceClosed) {
  constexpr std::size_t kBurst = 150;
  auto gate = std::make_shared<Gate>(kBurst);
  start(gate->handler());
  // Held at once: far more request states than a thread keeps, and a socket
  // record for each connection.
  burst(kBurst);
  expectAtFloor(afterGivingBack());
  // The states alone are well past the bytes after which the heap is trimmed.
  EXPECT_TRUE(eventually([&] { return trimmer->trims() >= 1; }));

  // The server serves on after giving back, and gives back again.
  {
    auto again = burst(20);
    for (auto& c : again) {
      ASSERT_TRUE(c->send(kGet));
      auto r = c->readResponses(2);
      ASSERT_EQ(r.size(), 2u);
      EXPECT_EQ(r[1].body, "ok");
    }
  }
  expectAtFloor(afterGivingBack());
}

// A thread serving request after request is not quiet: its sweeps leave its
// warm state alone while the requests keep coming. Seen as the recycling
// blocks and warm states still held by the serving thread at a sweep well
// into the load.
TEST_F(IdleReleaseTest, ABusyThreadKeepsItsWarmState) {
  start(syncHandler([](ResponseWriter& w, Request&) { w.write("ok"); }));
  std::vector<std::unique_ptr<Connection>> conns;
  for (int i = 0; i < 8; ++i) conns.push_back(std::make_unique<Connection>(port));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  std::size_t heldMost = 0;
  while (std::chrono::steady_clock::now() < until) {
    for (auto& c : conns) ASSERT_TRUE(c->send(kGet));
    for (auto& c : conns) {
      const std::size_t before = c->received().size();
      ASSERT_TRUE(c->readUntil(
          [&](const std::string& d) { return d.size() > before && d.ends_with("ok"); }));
    }
    std::size_t held = 0;
    for (const IdleHoldings& h : server->idleHoldings()) held += h.recycledBlocks;
    heldMost = std::max(heldMost, held);
  }
  // Each request takes blocks from its thread's lists and gives them back;
  // a thread trimmed under load would show none at its sweeps.
  EXPECT_GT(heldMost, 8 * detail::kKeptPerClassWhenQuiet);
  conns.clear();
  expectAtFloor(afterGivingBack());
}

}  // namespace
}  // namespace tarnwel::http
