#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "http/memory_charge.h"
#include "http/middleware.h"
#include "http/session.h"
#include "runtime/reclaimer.h"
#include "support/eventually.h"
#include "support/raw_http.h"
#include "support/short_limits.h"
#include "support/slow_to_free.h"

namespace tarnwel::http {
namespace {

using testing::Connection;
using testing::eventually;
using testing::parseAll;

// An in-process server on a loopback port with one I/O thread, serving until
// the fixture ends.
class ServerTest : public ::testing::Test {
 protected:
  void start(Handler h, Handler tooLarge = nullptr, ConnectionLimits limits = {}) {
    ServerSettings s;
    s.limits = limits;
    s.handler = std::move(h);
    s.tooLarge = std::move(tooLarge);
    startWith(std::move(s));
  }
  // Starts a server with these settings, on a loopback port, with `threads`
  // I/O threads.
  void startWith(ServerSettings s, unsigned threads = 1) {
    s.address = "127.0.0.1:0";
    s.threads = threads;
    server = std::make_unique<Server>(std::move(s));
    ASSERT_EQ(server->listen(), "");
    port = server->port();
    ASSERT_NE(port, 0);
    serving = std::thread([this] { served = server->serve(); });
  }
  void TearDown() override {
    if (server) server->stop();
    if (serving.joinable()) serving.join();
    EXPECT_EQ(served, "");
  }

  std::unique_ptr<Server> server;
  std::thread serving;
  std::string served;
  unsigned short port = 0;
};

const std::string kGetSlow = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kGetFast = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";

TEST_F(ServerTest, LateDoneFromAnotherThreadDoesNotHoldTheIoThread) {
  std::promise<void> fastServed;
  std::shared_future<void> gate = fastServed.get_future().share();
  std::vector<std::thread> workers;
  std::mutex m;
  start([&](ResponseWriter& w, Request& r, Done done) {
    if (r.path == "/fast") {
      w.write("fast");
      done(nullptr);
      return;
    }
    std::lock_guard<std::mutex> lock(m);
    workers.emplace_back([&w, done, gate] {
      gate.wait();  // finishes only after the other connection was served
      w.headers().set("Content-Type", "text/plain");
      w.writeHeader(202);
      w.write("slow");
      done(nullptr);
    });
  });
  Connection slow(port), fast(port);
  ASSERT_TRUE(slow.send(kGetSlow));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fast.send(kGetFast));
  auto f = fast.readResponses(1);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].body, "fast");
  fastServed.set_value();
  auto s = slow.readResponses(1);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].status, 202);
  EXPECT_EQ(s[0].header("Content-Type"), "text/plain");
  EXPECT_EQ(s[0].body, "slow");
  std::lock_guard<std::mutex> lock(m);
  for (auto& t : workers) t.join();
}

TEST_F(ServerTest, NoStatusIs200WithAnEmptyBody) {
  start([](ResponseWriter&, Request&, Done done) { done(nullptr); });
  Connection c(port);
  ASSERT_TRUE(c.send(kGetFast));
  auto r = c.readResponses(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, 200);
  EXPECT_EQ(r[0].header("Content-Length"), "0");
  EXPECT_EQ(r[0].body, "");
  EXPECT_TRUE(r[0].has("Date"));
}

// A keep-alive connection waits for its next request without looking at
// the socket after a read that emptied it; the client's end of input must
// still be seen at once, however it comes: with the request's bytes, after
// the reply, behind pipelined requests, or after a request in pieces. While
// the I/O thread is busy with another connection, the end of input and the
// request arrive together and are reported once.
TEST_F(ServerTest, EndOfInputOnAKeptAliveConnectionClosesItPromptly) {
  start(syncHandler([](ResponseWriter& w, Request& r) {
    // Holds the only I/O thread, so that what a client sends meanwhile is
    // all there when the thread next polls.
    if (r.path == "/busy") std::this_thread::sleep_for(std::chrono::milliseconds(150));
    w.write("fast");
  }));
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent with a pause between them
    bool readReplyFirst;              // read the replies before shutting down
    std::size_t replies;
    bool threadBusy = false;  // sent while another connection holds the thread
  } cases[] = {
      {"with the request", {kGetFast}, false, 1},
      {"with the request, the thread busy", {kGetFast}, false, 1, true},
      {"after the reply", {kGetFast}, true, 1},
      {"behind pipelined requests", {kGetFast + kGetFast + kGetFast}, false, 3},
      {"behind pipelined requests, the thread busy", {kGetFast + kGetFast}, false, 2, true},
      {"after a request in pieces", {"GET /fast HT", "TP/1.1\r\nHost: x\r", "\n\r\n"}, false, 1},
      {"after two requests in turn", {kGetFast, kGetFast}, true, 2},
  };
  for (const Case& c : cases) {
    Connection client(port);
    std::optional<Connection> busy;
    if (c.threadBusy) {
      busy.emplace(port);
      ASSERT_TRUE(busy->send("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n")) << c.name;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::size_t read = 0;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0 && !c.readReplyFirst) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(client.send(c.pieces[i])) << c.name;
      if (c.readReplyFirst) {
        ASSERT_EQ(client.readResponses(++read).size(), read) << c.name;
      }
    }
    // Right behind the last bytes, so that both arrive before the server
    // reads them.
    client.halfClose();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.readToClose(std::chrono::seconds(5))) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
    const auto replies = parseAll(client.received());
    ASSERT_EQ(replies.size(), c.replies) << c.name;
    for (const auto& r : replies) EXPECT_EQ(r.body, "fast") << c.name;
  }
}

TEST_F(ServerTest, StatusAndHeadersAreFixedWhenTheStatusIsSent) {
  start(syncHandler([](ResponseWriter& w, Request&) {
    w.headers().set("X-Before", "1");
    w.writeHeader(201);
    w.headers().set("X-After", "1");
    w.writeHeader(500);
    w.write("a");
    w.write("bc");
  }));
  Connection c(port);
  ASSERT_TRUE(c.send(kGetFast));
  auto r = c.readResponses(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, 201);
  EXPECT_TRUE(r[0].has("X-Before"));
  EXPECT_FALSE(r[0].has("X-After"));
  EXPECT_EQ(r[0].body, "abc");
}

// The requests of one connection, one after the other, so that each
// starts from what the one before left.
TEST_F(ServerTest, RequestFieldsAsReceived) {
  std::mutex m;
  std::vector<Request> seen;
  start(syncHandler([&](ResponseWriter&, Request& r) {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(r);
  }));
  struct Case {
    const char* wire;
    const char* method;
    const char* target;
    const char* path;
    const char* host;
    const char* version;
    const char* body;
  } cases[] = {
      {"PoSt http://api.test:81/a%2Fb?x=1&y HTTP/1.1\r\nHost: other\r\n"
       "X-One: 1\r\nx-one: 2\r\nContent-Length: 3\r\n\r\nabc",
       "PoSt", "http://api.test:81/a%2Fb?x=1&y", "/a%2Fb", "api.test:81", "HTTP/1.1", "abc"},
      {"GET /q?x=1 HTTP/1.1\r\nX-Before: 1\r\nhOsT: first.test:8080\r\n\r\n", "GET", "/q?x=1", "/q",
       "first.test:8080", "HTTP/1.1", ""},
      // No Host at all: none, not the last request's.
      {"GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "GET", "/old", "/old", "", "HTTP/1.0",
       ""},
      {"HEAD /h HTTP/1.1\r\nHost: h\r\n\r\n", "HEAD", "/h", "/h", "h", "HTTP/1.1", ""},
  };
  Connection c(port);
  for (const auto& k : cases) ASSERT_TRUE(c.send(k.wire)) << k.wire;
  ASSERT_EQ(c.readResponses(std::size(cases)).size(), std::size(cases));
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    const Request& r = seen[i];
    EXPECT_EQ(r.method, k.method) << k.wire;
    EXPECT_EQ(r.target, k.target) << k.wire;
    EXPECT_EQ(r.path, k.path) << k.wire;
    EXPECT_EQ(r.host, k.host) << k.wire;
    EXPECT_EQ(r.version, k.version) << k.wire;
    EXPECT_EQ(r.body, k.body) << k.wire;
    EXPECT_EQ(r.peer.rfind("127.0.0.1:", 0), 0u) << r.peer;
  }
  EXPECT_EQ(seen[0].headers.get("X-ONE"), "1");
  EXPECT_EQ(seen[1].headers.list(), (std::vector<std::pair<std::string, std::string>>{
                                        {"X-Before", "1"}, {"hOsT", "first.test:8080"}}));
}

TEST_F(ServerTest, FailedCompletionDropsTheConnectionWithoutAReply) {
  start([](ResponseWriter& w, Request& r, Done done) {
    w.writeHeader(200);
    if (r.path == "/abort") throw AbortHandler();
    done(nullptr);
  });
  Connection c(port);
  ASSERT_TRUE(c.send("GET /abort HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(c.readToClose());
  EXPECT_EQ(c.received(), "");
}

TEST_F(ServerTest, SecondDoneIsIgnored) {
  start([](ResponseWriter& w, Request&, Done done) {
    w.write("once");
    done(nullptr);
    done(nullptr);
  });
  Connection c(port);
  ASSERT_TRUE(c.send(kGetFast + kGetFast));
  auto r = c.readResponses(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].body, "once");
  EXPECT_EQ(r[1].body, "once");
  EXPECT_EQ(parseAll(c.received()).size(), 2u);
}

// A handler that keeps its Done and calls it again while the connection's
// next request is being handled: that Done belongs to a finished run, and
// must neither send the next reply early nor stop it from being sent.
TEST_F(ServerTest, ADoneOfAnEarlierRequestDoesNotCompleteTheNextOne) {
  std::promise<void> release, slowRuns;
  std::shared_future<void> gate = release.get_future().share();
  std::mutex m;
  Done stale;
  std::thread slow;
  start([&](ResponseWriter& w, Request& r, Done done) {
    if (r.path == "/fast") {
      w.write("fast");
      {
        std::lock_guard<std::mutex> lock(m);
        stale = done;
      }
      return done(nullptr);
    }
    slow = std::thread([&w, done, gate] {
      gate.wait();
      w.write("slow");
      done(nullptr);
    });
    slowRuns.set_value();
  });
  Connection c(port);
  ASSERT_TRUE(c.send(kGetFast));
  ASSERT_EQ(c.readResponses(1).size(), 1u);
  ASSERT_TRUE(c.send(kGetSlow));
  slowRuns.get_future().wait();
  {
    std::lock_guard<std::mutex> lock(m);
    stale(nullptr);
  }
  EXPECT_EQ(c.readResponses(2, false, std::chrono::milliseconds(300)).size(), 1u)
      << "the earlier request's Done sent the reply of the running one";
  release.set_value();
  auto replies = c.readResponses(2);
  slow.join();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].body, "fast");
  EXPECT_EQ(replies[1].body, "slow");
  EXPECT_EQ(parseAll(c.received()).size(), 2u);
}

TEST_F(ServerTest, TooLargeHandlerSeesTheHeaderOnly) {
  std::promise<std::string> seen;
  start([](ResponseWriter&, Request&, Done done) { done(nullptr); },
        syncHandler([&](ResponseWriter& w, Request& r) {
          seen.set_value(r.method + " " + r.target + " body=" + r.body);
          w.writeHeader(413);
        }));
  Connection c(port);
  ASSERT_TRUE(c.send("PUT /big HTTP/1.1\r\nHost: x\r\nContent-Length: 67108865\r\n\r\n"));
  EXPECT_TRUE(c.readToClose());
  auto r = parseAll(c.received());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, 413);
  EXPECT_EQ(seen.get_future().get(), "PUT /big body=");
}

TEST_F(ServerTest, BodyAtTheLimitIsAccepted) {
  std::promise<std::size_t> size;
  start(syncHandler([&](ResponseWriter&, Request& r) { size.set_value(r.body.size()); }));
  Connection c(port);
  ASSERT_TRUE(c.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                     std::to_string(kMaxBodyBytes) + "\r\n\r\n"));
  ASSERT_TRUE(c.send(std::string(kMaxBodyBytes, 'z')));
  auto r = c.readResponses(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, 200);
  EXPECT_EQ(size.get_future().get(), kMaxBodyBytes);
}

// Limits the timing tests below measure each close against.
ConnectionLimits shortLimits() { return testing::shortLimits(std::chrono::milliseconds(400)); }

// How long the server took to close c, reading whatever it sent.
std::chrono::milliseconds timeToClose(Connection& c) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.readToClose(std::chrono::seconds(5)));
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

TEST_F(ServerTest, IdleKeptAliveConnectionIsClosedAfterTheIdleLimit) {
  start(syncHandler([](ResponseWriter& w, Request&) { w.write("ok"); }), nullptr, shortLimits());
  Connection c(port);
  ASSERT_TRUE(c.send(kGetFast));
  ASSERT_EQ(c.readResponses(1).size(), 1u);
  const auto waited = timeToClose(c);
  EXPECT_GE(waited.count(), 300);
  EXPECT_LT(waited.count(), 2000);
  EXPECT_EQ(parseAll(c.received()).size(), 1u);
}

TEST_F(ServerTest, SlowHeaderIsCutAtTheHeaderLimitEvenWhileBytesTrickle) {
  start(syncHandler([](ResponseWriter& w, Request&) { w.write("ok"); }), nullptr, shortLimits());
  Connection c(port);
  const std::string request = kGetFast;
  const auto start = std::chrono::steady_clock::now();
  // One byte every 100 ms: never idle for long, but the header takes ~3 s.
  for (std::size_t i = 0; i < request.size() - 2 && c.send(request.substr(i, 1)); ++i) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(c.readToClose(std::chrono::seconds(3)));
  EXPECT_EQ(c.received(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(ServerTest, StalledBodyIsCut) {
  start(syncHandler([](ResponseWriter& w, Request&) { w.write("ok"); }), nullptr, shortLimits());
  Connection c(port);
  ASSERT_TRUE(c.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345"));
  const auto waited = timeToClose(c);
  EXPECT_GE(waited.count(), 300);
  EXPECT_EQ(c.received(), "");
}

TEST_F(ServerTest, LimitsDoNotApplyWhileTheHandlerRuns) {
  std::vector<std::thread> workers;
  std::mutex m;
  start(
      [&](ResponseWriter& w, Request&, Done done) {
        std::lock_guard<std::mutex> lock(m);
        workers.emplace_back([&w, done] {
          std::this_thread::sleep_for(std::chrono::milliseconds(1200));
          w.write("late");
          done(nullptr);
        });
      },
      nullptr, shortLimits());
  Connection c(port);
  ASSERT_TRUE(c.send(kGetFast));
  auto r = c.readResponses(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].body, "late");
  std::lock_guard<std::mutex> lock(m);
  for (auto& t : workers) t.join();
}

// Runs work on threads of its own and joins them when it dies, so that a
// handler can complete later, the way one on a worker pool does.
class Later {
 public:
  ~Later() {
    std::lock_guard<std::mutex> lock(m_);
    for (auto& t : threads_) t.join();
  }
  template <class F>
  void run(F f) {
    std::lock_guard<std::mutex> lock(m_);
    threads_.emplace_back(std::move(f));
  }

 private:
  std::mutex m_;
  std::vector<std::thread> threads_;
};

TEST_F(ServerTest, ClientThatLeavesWhileTheHandlerRunsRaisesTheFlagAndGetsNoReply) {
  // The client either closes outright or only shuts down its sending side
  // (and so can still see whether anything is written to it).
  struct Case {
    const char* name;
    bool fullClose;
  } cases[] = {{"close", true}, {"shutdown of the sending side", false}};
  Later later;
  std::promise<std::chrono::milliseconds> rose[2];
  std::atomic<int> slowCalls{0};
  start([&](ResponseWriter& w, Request& r, Done done) {
    if (r.path == "/fast") {
      w.write("fast");
      return done(nullptr);
    }
    const int call = slowCalls++;
    later.run([&w, &rose, call, gone = r.clientGone, done] {
      const auto start = std::chrono::steady_clock::now();
      const bool seen = eventually([&] { return gone->load(); });
      rose[call].set_value(seen ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                : std::chrono::milliseconds::max());
      w.write("too late");
      done(nullptr);
    });
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    {
      Connection client(port);
      ASSERT_TRUE(client.send(kGetSlow));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!c.fullClose) {
        client.halfClose();
        EXPECT_TRUE(client.readToClose(std::chrono::seconds(10))) << c.name;
        EXPECT_EQ(client.received(), "") << c.name;
      }
    }
    auto f = rose[i].get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    EXPECT_LT(f.get().count(), 2000) << c.name;
    Connection next(port);
    ASSERT_TRUE(next.send(kGetFast)) << c.name;
    auto r = next.readResponses(1);
    ASSERT_EQ(r.size(), 1u) << c.name;
    EXPECT_EQ(r[0].body, "fast") << c.name;
  }
}

TEST_F(ServerTest, ClientThatStaysKeepsTheFlagLowered) {
  Later later;
  std::promise<bool> goneAtDone;
  start([&](ResponseWriter& w, Request& r, Done done) {
    later.run([&w, &goneAtDone, gone = r.clientGone, done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      goneAtDone.set_value(gone->load());
      w.write("kept");
      done(nullptr);
    });
  });
  Connection c(port);
  ASSERT_TRUE(c.send(kGetSlow));
  auto r = c.readResponses(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].body, "kept");
  EXPECT_FALSE(goneAtDone.get_future().get());
}

TEST_F(ServerTest, PipelinedRequestsAroundALateHandlerAreAnsweredInOrder) {
  // The next request arrives with the first, or while its handler runs (and
  // the server watches the socket). When the next one is late too, its
  // handler starts in the step that sends the first reply, before the
  // cancelled watch of the first run reports: that stale report must not
  // pass for the client leaving.
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;
    const std::string& second;
    const char* secondBody;
  } cases[] = {{"together", std::chrono::milliseconds(0), kGetFast, "fast"},
               {"while the handler runs", std::chrono::milliseconds(100), kGetFast, "fast"},
               {"together, both late", std::chrono::milliseconds(0), kGetSlow, "slow"}};
  Later later;
  start([&](ResponseWriter& w, Request& r, Done done) {
    if (r.path == "/fast") {
      w.write("fast");
      return done(nullptr);
    }
    later.run([&w, done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      w.write("slow");
      done(nullptr);
    });
  });
  for (const Case& c : cases) {
    Connection conn(port);
    if (c.gap.count() == 0) {
      ASSERT_TRUE(conn.send(kGetSlow + c.second)) << c.name;
    } else {
      ASSERT_TRUE(conn.send(kGetSlow)) << c.name;
      std::this_thread::sleep_for(c.gap);
      ASSERT_TRUE(conn.send(c.second)) << c.name;
    }
    auto r = conn.readResponses(2);
    ASSERT_EQ(r.size(), 2u) << c.name;
    EXPECT_EQ(r[0].body, "slow") << c.name;
    EXPECT_EQ(r[1].body, c.secondBody) << c.name;
  }
}

// The Date field's value, the same length in every reply, blanked so that
// replies written in different seconds compare equal.
std::string blankDates(std::string bytes) {
  static constexpr std::string_view kField = "\r\nDate: ";
  for (std::size_t at = bytes.find(kField); at != std::string::npos;
       at = bytes.find(kField, at + 1)) {
    const std::size_t end = bytes.find("\r\n", at + kField.size());
    if (end == std::string::npos) break;
    bytes.replace(at + kField.size(), end - at - kField.size(), end - at - kField.size(), '#');
  }
  return bytes;
}

// Replies whose bytes name their request: "/fast" at once, "/big" with a
// body of 3,000 bytes, "/late" from another thread once the gate opens,
// "/abort" none (the handler fails: the connection is dropped); a body is
// echoed back.
class PipelineServer {
 public:
  // A failed check may leave the gate closed: the waiting handlers must
  // still finish.
  ~PipelineServer() { openGate(); }

  Handler handler() {
    return [this](ResponseWriter& w, Request& r, Done done) {
      if (r.path == "/abort") throw AbortHandler();
      std::string body = r.method + " " + r.target + " [" + r.body + "]";
      if (r.path == "/big") body.append(3000, static_cast<char>('a' + body.size() % 26));
      if (r.path != "/late") {
        w.write(body);
        return done(nullptr);
      }
      std::shared_future<void> g;
      {
        std::lock_guard<std::mutex> lock(m_);
        g = gate_;
      }
      later_.run([&w, done, g, body] {
        g.wait();
        w.write(body);
        done(nullptr);
      });
    };
  }
  void closeGate() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = std::promise<void>();
    gate_ = open_.get_future().share();
    opened_ = false;
  }
  void openGate() {
    std::lock_guard<std::mutex> lock(m_);
    if (!opened_) open_.set_value();
    opened_ = true;
  }

 private:
  std::mutex m_;
  std::promise<void> open_;
  std::shared_future<void> gate_;
  bool opened_ = false;
  Later later_;
};

// Pipelined requests are answered with the very bytes each would get on its
// own, in order, however their replies are grouped into sends; and no reply
// waits for anything but a request the server can answer at once: the
// earlier replies are out before the server waits for the rest of a
// request, for a handler that completes later, or for a body behind
// "100 Continue"; nor are they lost when a later request's handler fails.
TEST_F(ServerTest, PipelinedRepliesAreTheBytesOfSeparateRepliesInOrder) {
  PipelineServer replies;
  start(replies.handler());
  const std::string fast = kGetFast;
  const std::string late = "GET /late HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string big = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string head = "HEAD /fast HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /fast HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
  const std::string expectHead =
      "POST /fast HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n";
  const std::string last = "GET /fast?last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string abort = "GET /abort HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Step {
    std::string bytes;
    // How many of the requests' replies must have arrived before the next
    // step; the gate of "/late" opens once they have, when openGate is set.
    std::size_t repliesBefore;
    bool openGate = false;
  };
  struct Case {
    const char* name;
    std::vector<std::string> requests;  // each as sent on its own
    std::vector<Step> steps;            // the same bytes, as pipelined
  };
  std::string many;
  std::vector<std::string> manyRequests;
  for (int i = 0; i < 12; ++i) {
    manyRequests.push_back(i % 3 == 0 ? fast : big);
    many += manyRequests.back();
  }
  const Case cases[] = {
      {"three at once", {fast, head, post}, {{fast + head + post, 3}}},
      {"then a request in pieces",
       {fast, post, fast},
       {{fast + post + fast.substr(0, 9), 2}, {fast.substr(9), 3}}},
      {"around a handler that completes later",
       {fast, post, late, fast},
       {{fast + post + late + fast, 2, true}, {"", 4}}},
      {"before 100 Continue", {fast, expectHead + "body"}, {{fast + expectHead, 1}, {"body", 2}}},
      {"more than one send holds", manyRequests, {{many, 12}}},
      {"the last one closing", {fast, big, last}, {{fast + big + last, 3}}},
      {"then one whose handler fails", {fast, big, abort}, {{fast + big + abort + fast, 3}}},
  };
  for (const Case& c : cases) {
    replies.closeGate();
    replies.openGate();
    std::vector<std::string> alone;
    std::string expected;
    for (const std::string& request : c.requests) {
      Connection conn(port);
      ASSERT_TRUE(conn.send(request.substr(0, request.find("\r\n\r\n") + 4))) << c.name;
      if (request.find("100-continue") != std::string::npos) {
        ASSERT_TRUE(conn.readUntil([](const std::string& got) { return got.size() >= 25; }));
      }
      ASSERT_TRUE(conn.send(request.substr(request.find("\r\n\r\n") + 4))) << c.name;
      const bool isHead = request.rfind("HEAD", 0) == 0;
      if (request == abort) {
        ASSERT_TRUE(conn.readToClose()) << c.name;  // no reply at all
      } else {
        ASSERT_EQ(conn.readResponses(1, isHead).size(), 1u) << c.name;
      }
      alone.push_back(blankDates(conn.received()));
      expected += alone.back();
    }
    replies.closeGate();
    Connection conn(port);
    std::size_t replied = 0;
    std::size_t bytesBefore = 0;
    for (const Step& step : c.steps) {
      ASSERT_TRUE(step.bytes.empty() || conn.send(step.bytes)) << c.name;
      for (; replied < step.repliesBefore; ++replied) bytesBefore += alone[replied].size();
      ASSERT_TRUE(conn.readUntil([&](const std::string& got) { return got.size() >= bytesBefore; },
                                 std::chrono::seconds(10)))
          << c.name << ": waited for " << step.repliesBefore << " replies";
      // Later replies (and "100 Continue") may have come with them.
      EXPECT_EQ(blankDates(conn.received().substr(0, bytesBefore)), expected.substr(0, bytesBefore))
          << c.name;
      if (step.openGate) replies.openGate();
    }
    EXPECT_EQ(blankDates(conn.received()), expected) << c.name;
  }
}

// The replies to the requests of one read go out together once the last of
// them is answered: a handler that holds the I/O thread holds the replies
// before it too. (Handlers on the I/O thread are short by rule.)
TEST_F(ServerTest, RepliesToTheRequestsOfOneReadGoOutInOneSend) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  start(syncHandler([&](ResponseWriter& w, Request& r) {
    if (r.path == "/hold") {
      holding = true;
      released.wait();
    }
    w.write(r.path);
  }));
  Connection conn(port);
  ASSERT_TRUE(conn.send(kGetFast + kGetFast + "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  EXPECT_FALSE(conn.readUntil([](const std::string& got) { return !got.empty(); },
                              std::chrono::milliseconds(100)));
  EXPECT_EQ(conn.received(), "");
  release.set_value();
  const auto r = conn.readResponses(3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].body, "/fast");
  EXPECT_EQ(r[1].body, "/fast");
  EXPECT_EQ(r[2].body, "/hold");
}

// A client that sends many requests before it reads a reply fills the
// socket's send buffer: the replies held for it then go out as it drains,
// all of them, in order, while the server reads on.
TEST_F(ServerTest, HeldRepliesReachAClientThatReadsLate) {
  start(syncHandler([](ResponseWriter& w, Request& r) {
    std::string body = r.target;
    body.append(2000, '.');
    w.write(body);
  }));
  constexpr int kRequests = 3000;
  std::string requests;
  for (int i = 0; i < kRequests; ++i) {
    requests += "GET /n" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  }
  Connection conn(port);
  std::thread sender([&] { EXPECT_TRUE(conn.send(requests)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto r = conn.readResponses(kRequests);
  sender.join();
  ASSERT_EQ(r.size(), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(r[i].body, "/n" + std::to_string(i) + std::string(2000, '.')) << i;
  }
}

TEST_F(ServerTest, BodyMemoryIsChargedAndGivenBackOnEveryPath) {
  constexpr std::uint64_t kCeiling = 1 << 20;
  Later later;
  ServerSettings s;
  s.bodyMemoryLimit = kCeiling;
  s.limits = shortLimits();
  // Long enough that a busy machine does not cut the megabyte bodies below
  // while they are being sent, short enough for the stalled-body case.
  s.limits.body = std::chrono::milliseconds(2000);
  s.handler = [&](ResponseWriter& w, Request& r, Done done) {
    if (r.path != "/wait") {
      w.write(std::to_string(r.body.size()));
      return done(nullptr);
    }
    // Completes once its client has gone.
    later.run([gone = r.clientGone, done] {
      eventually([&] { return gone->load(); });
      done(nullptr);
    });
  };
  startWith(std::move(s));
  auto held = [&] { return server->bodyMemoryHeld(); };
  auto post = [](const std::string& path, std::uint64_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };
  const std::string chunkedHead =
      "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunk64k = "10000\r\n" + std::string(0x10000, 'c') + "\r\n";

  {
    SCOPED_TRACE("declared body, answered");
    Connection c(port);
    ASSERT_TRUE(c.send(post("/x", 1000) + std::string(1000, 'b')));
    auto r = c.readResponses(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].body, "1000");
    // Given back before the reply is sent, not when the connection ends.
    EXPECT_EQ(held(), 0u);
  }
  {
    SCOPED_TRACE("chunked body, answered; two bodies kept alive on one connection");
    Connection c(port);
    ASSERT_TRUE(c.send(chunkedHead + chunk64k + chunk64k + "0\r\n\r\n"));
    ASSERT_TRUE(c.send(post("/x", 5) + "hello"));
    auto r = c.readResponses(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].body, "131072");
    EXPECT_EQ(r[1].body, "5");
    EXPECT_EQ(held(), 0u);
  }
  {
    SCOPED_TRACE("declared body over the ceiling: 503 before the body is sent");
    Connection c(port);
    ASSERT_TRUE(c.send(post("/x", kCeiling + 1)));
    EXPECT_TRUE(c.readToClose(std::chrono::seconds(5)));
    auto r = parseAll(c.received());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 503);
    EXPECT_EQ(r[0].header("Retry-After"), "5");
    EXPECT_EQ(r[0].header("Connection"), "close");
    EXPECT_EQ(held(), 0u);
  }
  {
    SCOPED_TRACE("chunked body growing over the ceiling: 503");
    Connection c(port);
    bool sent = c.send(chunkedHead);
    for (int i = 0; i < 24 && sent; ++i) sent = c.send(chunk64k);
    EXPECT_TRUE(c.readToClose(std::chrono::seconds(5)));
    auto r = parseAll(c.received());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 503);
    EXPECT_TRUE(eventually([&] { return held() == 0; })) << held();
  }
  {
    SCOPED_TRACE("declared body over the size limit: 413, nothing charged");
    Connection c(port);
    ASSERT_TRUE(c.send(post("/x", kMaxBodyBytes + 1)));
    EXPECT_TRUE(c.readToClose(std::chrono::seconds(5)));
    auto r = parseAll(c.received());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, 413);
    EXPECT_EQ(held(), 0u);
  }
  {
    SCOPED_TRACE("client leaves halfway through a declared body");
    {
      Connection c(port);
      ASSERT_TRUE(c.send(post("/x", 500000) + std::string(1000, 'b')));
      EXPECT_TRUE(eventually([&] { return held() == 500000; })) << held();
    }
    EXPECT_TRUE(eventually([&] { return held() == 0; })) << held();
  }
  {
    SCOPED_TRACE("stalled body cut by the body time limit");
    Connection c(port);
    ASSERT_TRUE(c.send(post("/x", 300000) + std::string(10, 'b')));
    EXPECT_TRUE(eventually([&] { return held() == 300000; })) << held();
    EXPECT_TRUE(c.readToClose(std::chrono::seconds(5)));
    EXPECT_TRUE(eventually([&] { return held() == 0; })) << held();
  }
  {
    SCOPED_TRACE("client leaves while the handler runs");
    {
      Connection c(port);
      ASSERT_TRUE(c.send(post("/wait", 2000) + std::string(2000, 'b')));
      EXPECT_TRUE(eventually([&] { return held() == 2000; })) << held();
    }
    EXPECT_TRUE(eventually([&] { return held() == 0; })) << held();
  }
  {
    SCOPED_TRACE("after all that, a body of the whole ceiling still fits");
    Connection c(port);
    ASSERT_TRUE(c.send(post("/x", kCeiling) + std::string(kCeiling, 'b')));
    auto r = c.readResponses(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].body, std::to_string(kCeiling));
    EXPECT_EQ(held(), 0u);
  }
}

TEST_F(ServerTest, BodyOverTheMemoryCeilingGoesToTheMemoryFullHandler) {
  std::promise<std::string> seen;
  ServerSettings s;
  s.bodyMemoryLimit = 4096;
  s.handler = [](ResponseWriter&, Request&, Done done) { done(nullptr); };
  s.memoryFull = syncHandler([&](ResponseWriter& w, Request& r) {
    seen.set_value(r.method + " " + r.target + " body=" + r.body);
    w.headers().set("Retry-After", "7");
    w.writeHeader(503);
  });
  startWith(std::move(s));
  Connection c(port);
  // Refused before "100 Continue", so the client never sends the body.
  ASSERT_TRUE(
      c.send("PUT /big HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
             "Content-Length: 4097\r\n\r\n"));
  EXPECT_TRUE(c.readToClose(std::chrono::seconds(5)));
  auto r = parseAll(c.received());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, 503);
  EXPECT_EQ(r[0].header("Retry-After"), "7");
  EXPECT_EQ(c.received().find("100 Continue"), std::string::npos);
  EXPECT_EQ(seen.get_future().get(), "PUT /big body=");
}

}  // namespace
}  // namespace tarnwel::http

namespace tarnwel::http {
namespace {

// At maxConnections a new connection is served, and the connection that
// waited on its client the longest is closed to make room: an idle
// kept-alive one before one still sending its header, the older of two
// such. One whose handler runs is never closed: when every connection is
// being answered the new one is closed at once.
TEST_F(ServerTest, AtTheConnectionMaximumTheLongestWaitingMakesRoom) {
  // Joined before the server goes: a held handler's completion still refers
  // to its session. Declared first, so that the promise is gone (and every
  // held handler woken) before it joins.
  Later later;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ServerSettings s;
  s.maxConnections = 3;
  s.handler = [released, &later](ResponseWriter& w, Request& r, Done done) {
    if (r.path != "/hold") {
      w.write("ok");
      return done(nullptr);
    }
    later.run([&w, done, released] {
      released.wait();
      w.write("held");
      done(nullptr);
    });
  };
  startWith(std::move(s));
  const auto openBecomes = [this](std::uint64_t n) {
    for (int i = 0; i < 400 && server->openConnections() != n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return server->openConnections() == n;
  };
  const std::string kHold = "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string kHalfHeader = "GET /fast HTTP/1.1\r\nHo";
  // A newcomer that asks for one reply and closes: whether it got "ok".
  const auto newcomerServed = [this] {
    Connection fresh(port);
    if (!fresh.send("GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
      return false;
    }
    fresh.readToClose(std::chrono::seconds(5));
    const auto replies = parseAll(fresh.received());
    return replies.size() == 1 && replies[0].body == "ok";
  };

  Connection held(port);
  ASSERT_TRUE(held.send(kHold));
  Connection header(port);
  ASSERT_TRUE(header.send(kHalfHeader));
  Connection idle(port);
  ASSERT_TRUE(idle.send(kGetFast));
  ASSERT_EQ(idle.readResponses(1).size(), 1u);
  ASSERT_TRUE(openBecomes(3));

  EXPECT_TRUE(newcomerServed());
  EXPECT_TRUE(idle.readToClose(std::chrono::seconds(2))) << "the idle one made room";
  EXPECT_FALSE(header.closed());
  ASSERT_TRUE(openBecomes(2));

  auto header2 = std::make_unique<Connection>(port);
  ASSERT_TRUE(header2->send(kHalfHeader));
  ASSERT_TRUE(openBecomes(3));
  EXPECT_TRUE(newcomerServed());
  EXPECT_TRUE(header.readToClose(std::chrono::seconds(2))) << "the older header made room";
  EXPECT_FALSE(header2->closed());
  ASSERT_TRUE(openBecomes(2));

  header2.reset();  // the client leaves
  ASSERT_TRUE(openBecomes(1));
  Connection held2(port), held3(port);
  ASSERT_TRUE(held2.send(kHold));
  ASSERT_TRUE(held3.send(kHold));
  ASSERT_TRUE(openBecomes(3));
  EXPECT_FALSE(newcomerServed()) << "every place is being answered";

  release.set_value();
  for (Connection* c : {&held, &held2, &held3}) {
    const auto replies = c->readResponses(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "held");
  }
  const ServerStats stats = server->stats();
  EXPECT_EQ(stats.figures[static_cast<std::size_t>(ServerCounter::ClosedToMakeRoom)], 2u);
  EXPECT_EQ(stats.figures[static_cast<std::size_t>(ServerCounter::RefusedAtConnectionLimit)], 1u);
}

// Room at the maximum is looked for on every I/O thread, not only the new
// connection's. Connections go to the two threads in turn (the first to
// thread 0), so the plan below fixes which thread holds which: the
// newcomer, accepted last, lands on thread `plan.size() % 2`. The one closed
// is the first in the order of giving way over both threads; when every
// connection of both threads is being answered the newcomer is closed.
TEST_F(ServerTest, AtTheConnectionMaximumRoomIsMadeOnWhicheverThreadHasIt) {
  enum Kind { Hold, Idle, HalfHeader };
  struct Case {
    const char* name;
    std::vector<Kind> plan;  // in accept order
    int closed;              // index in plan of the one closed; -1: none
  } cases[] = {
      {"the newcomer's thread has only a handler running", {Hold, Idle}, 1},
      {"an idle one elsewhere before a header here", {HalfHeader, Idle}, 1},
      {"the older of two idle ones, on the other thread", {Idle, Idle, Hold}, 0},
      {"every connection being answered", {Hold, Hold}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's server goes once its held handlers are joined.
    const auto runCase = [&] {
      Later later;  // joined after the promise below is gone
      std::promise<void> release;
      std::shared_future<void> released = release.get_future().share();
      std::atomic<int> holding{0};
      ServerSettings s;
      s.maxConnections = c.plan.size();
      s.handler = [released, &holding, &later](ResponseWriter& w, Request& r, Done done) {
        if (r.path != "/hold") {
          w.write("ok");
          return done(nullptr);
        }
        ++holding;
        later.run([&w, done, released] {
          released.wait();
          w.write("held");
          done(nullptr);
        });
      };
      startWith(std::move(s), 2);

      std::vector<std::unique_ptr<Connection>> conns;
      int holds = 0;
      for (Kind kind : c.plan) {
        conns.push_back(std::make_unique<Connection>(port));
        Connection& conn = *conns.back();
        ASSERT_TRUE(eventually([&] { return server->openConnections() == conns.size(); }));
        switch (kind) {
          case Hold:
            ASSERT_TRUE(conn.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
            ++holds;
            ASSERT_TRUE(eventually([&] { return holding.load() == holds; }));
            break;
          case Idle:
            ASSERT_TRUE(conn.send(kGetFast));
            ASSERT_EQ(conn.readResponses(1).size(), 1u);
            break;
          case HalfHeader:
            ASSERT_TRUE(conn.send("GET /fast HTTP/1.1\r\nHo"));
            break;
        }
        // Waits that end on distinct ticks of the server's coarse clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }

      Connection fresh(port);
      ASSERT_TRUE(fresh.send("GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
      fresh.readToClose(std::chrono::seconds(5));
      const auto replies = parseAll(fresh.received());
      if (c.closed < 0) {
        EXPECT_TRUE(replies.empty()) << fresh.received();
      } else {
        EXPECT_EQ(replies.size(), 1u) << fresh.received();
        if (!replies.empty()) {
          EXPECT_EQ(replies[0].body, "ok");
        }
      }
      for (std::size_t i = 0; i < conns.size(); ++i) {
        if (static_cast<int>(i) == c.closed) {
          EXPECT_TRUE(conns[i]->readToClose(std::chrono::seconds(2))) << i << " made room";
        } else {
          EXPECT_FALSE(conns[i]->readToClose(std::chrono::milliseconds(100))) << i << " closed";
        }
      }
      const ServerStats stats = server->stats();
      EXPECT_EQ(stats.figures[static_cast<std::size_t>(ServerCounter::ClosedToMakeRoom)],
                c.closed < 0 ? 0u : 1u);
      EXPECT_EQ(stats.figures[static_cast<std::size_t>(ServerCounter::RefusedAtConnectionLimit)],
                c.closed < 0 ? 1u : 0u);

      release.set_value();
      for (std::size_t i = 0; i < conns.size(); ++i) {
        if (c.plan[i] != Hold) continue;
        const auto held = conns[i]->readResponses(1);
        ASSERT_EQ(held.size(), 1u) << i;
        EXPECT_EQ(held[0].body, "held");
      }
      conns.clear();
    };
    runCase();
    TearDown();
    server.reset();
  }
}

}  // namespace
}  // namespace tarnwel::http

namespace tarnwel::http {
namespace {

// Header blocks are charged to the same ceiling as bodies while they are
// read: a second long unfinished header block that would pass it is refused
// with a bare 503 (Retry-After, CORS headers) and its connection closed;
// once the first one is gone, its memory is free again.
TEST_F(ServerTest, LongHeaderBlocksAreHeldToTheBodyMemoryCeiling) {
  ServerSettings s;
  s.bodyMemoryLimit = 1536 << 10;
  s.handler = syncHandler([](ResponseWriter& w, Request&) { w.write("ok"); });
  startWith(std::move(s));
  std::string longHeader = "GET /fast HTTP/1.1\r\nHost: x\r\n";
  const std::string line = "X-Pad: " + std::string(1000, 'a') + "\r\n";
  while (longHeader.size() < (700 << 10)) longHeader += line;
  const auto heldSoon = [this](bool some) {
    for (int i = 0; i < 400 && (server->bodyMemoryHeld() > 0) != some; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return (server->bodyMemoryHeld() > 0) == some;
  };

  // The first block must be charged whole before the second arrives: half
  // read, it would leave room for the second, and be refused itself.
  const auto firstHeldWhole = [this] {
    for (int i = 0; i < 400 && server->bodyMemoryHeld() < (512u << 10); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return server->bodyMemoryHeld() >= (512u << 10);
  };

  auto first = std::make_unique<Connection>(port);
  ASSERT_TRUE(first->send(longHeader));
  ASSERT_TRUE(firstHeldWhole());
  EXPECT_LE(server->bodyMemoryHeld(), std::uint64_t{1536} << 10);

  Connection second(port);
  ASSERT_TRUE(second.send(longHeader));
  ASSERT_TRUE(second.readToClose(std::chrono::seconds(5)));
  const auto refused = parseAll(second.received());
  ASSERT_EQ(refused.size(), 1u) << second.received().substr(0, 200);
  EXPECT_EQ(refused[0].status, 503);
  EXPECT_EQ(refused[0].header("Retry-After"), "5");
  EXPECT_EQ(refused[0].header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(refused[0].body, "");

  first.reset();
  ASSERT_TRUE(heldSoon(false));
  Connection third(port);
  ASSERT_TRUE(third.send(longHeader + "\r\n"));
  const auto replies = third.readResponses(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, "ok");
  EXPECT_EQ(server->stats().figures[static_cast<std::size_t>(ServerCounter::Refused503)], 1u);
}

}  // namespace
}  // namespace tarnwel::http

namespace tarnwel::http {
namespace {

// A request's memory account stays charged while its reply is being
// written to a client that reads slowly, and is given back once the reply
// is out.
TEST_F(ServerTest, AReplyStaysChargedUntilItIsWritten) {
  auto ceiling = std::make_shared<runtime::MemoryCeiling>(std::uint64_t{1} << 30);
  const std::string huge(8 << 20, 'x');  // more than the socket buffers hold
  ServerSettings s;
  s.handler = chargeRequestMemory(ceiling)(syncHandler([&huge](ResponseWriter& w, Request&) {
    // What encoding a large reply would have charged.
    EXPECT_TRUE(runtime::currentRequestMemory()->charge(huge.size()));
    w.write(huge);
  }));
  startWith(std::move(s));
  const auto heldBecomes = [&ceiling](bool some) {
    for (int i = 0; i < 400 && (ceiling->held() > 0) != some; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return (ceiling->held() > 0) == some;
  };
  Connection c(port);
  ASSERT_TRUE(c.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(heldBecomes(true));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(ceiling->held(), huge.size()) << "released before the reply was out";
  const auto replies = c.readResponses(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body.size(), huge.size());
  EXPECT_TRUE(heldBecomes(false));
}

// The body of a large reply: bytes that differ along it, so that a piece
// lost, repeated or out of order shows.
std::string patterned(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('A' + (i * 7 + i / 4093) % 58);
  return out;
}

// A reply whose buffer is at least kReclaimedReplyBytes goes out byte-exact,
// in write calls of at most kWriteSliceBytes and the rest as the socket
// drains, and its buffer is then freed by the reclaimer, not by the I/O
// thread: also when the client leaves before reading it, and the connection
// serves its next request as usual afterwards. Smaller replies are freed
// where they were written.
TEST_F(ServerTest, LargeReplyBuffersAreFreedByTheReclaimer) {
  auto reclaimer = std::make_shared<runtime::Reclaimer>();
  std::map<std::string, std::string> bodies = {
      {"/small", patterned(600 << 10)},
      {"/large", patterned(3 << 20)},
      {"/huge", patterned(24 << 20)},  // far more than the socket buffers hold
  };
  ServerSettings s;
  s.reclaimer = reclaimer;
  s.handler = syncHandler([&bodies](ResponseWriter& w, Request& r) {
    std::string body = bodies.at(r.path);  // a buffer of the reply's own
    w.writeSwapped(body);
  });
  startWith(std::move(s));
  struct Case {
    const char* path;
    bool clientReads;          // or leaves as soon as the reply starts
    std::uint64_t freedThere;  // buffers the reclaimer frees for it
  } cases[] = {
      {"/small", true, 0},
      {"/large", true, 1},
      {"/huge", true, 1},
      {"/huge", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.clientReads ? " read" : " left"));
    const std::uint64_t before = reclaimer->dropped();
    const std::string& want = bodies.at(c.path);
    auto conn = std::make_unique<Connection>(port);
    ASSERT_TRUE(conn->send("GET " + std::string(c.path) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    if (!c.clientReads) {
      ASSERT_TRUE(conn->readUntil([](const std::string& got) { return got.size() > 4096; }));
      conn.reset();  // closes with the rest of the reply unread
      EXPECT_TRUE(eventually([&] { return reclaimer->dropped() == before + c.freedThere; }));
      continue;
    }
    ASSERT_TRUE(conn->send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Both bodies first (parsing once), then both replies.
    const std::size_t bodyBytes = want.size() + bodies.at("/small").size();
    ASSERT_TRUE(conn->readUntil([&](const std::string& got) { return got.size() >= bodyBytes; }));
    const auto replies = conn->readResponses(2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].header("Content-Length"), std::to_string(want.size()));
    EXPECT_TRUE(replies[0].body == want) << "the body differs";
    EXPECT_TRUE(replies[1].body == bodies.at("/small")) << "the next reply differs";
    EXPECT_TRUE(eventually([&] { return reclaimer->dropped() == before + c.freedThere; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reclaimer->dropped(), before + c.freedThere) << "freed more than once";
  }
}

// A large reply's memory account is closed only after its buffer is freed:
// while the reclaimer is held up, the reply is out but still charged.
TEST_F(ServerTest, ALargeReplyStaysChargedUntilTheReclaimerFreesIt) {
  auto ceiling = std::make_shared<runtime::MemoryCeiling>(std::uint64_t{1} << 30);
  auto reclaimer = std::make_shared<runtime::Reclaimer>();
  const std::string body = patterned(4 << 20);
  ServerSettings s;
  s.reclaimer = reclaimer;
  s.handler = chargeRequestMemory(ceiling)(syncHandler([&body](ResponseWriter& w, Request&) {
    // What the server's charged heap would take for it (not in this test).
    EXPECT_TRUE(runtime::currentRequestMemory()->charge(body.size()));
    std::string copy = body;
    w.writeSwapped(copy);
  }));
  startWith(std::move(s));
  // Something slow to free, ahead of the reply's buffer.
  std::promise<void> open;
  reclaimer->release(std::make_shared<testing::SlowToFree>(open.get_future().share()));
  Connection c(port);
  ASSERT_TRUE(c.send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(c.readUntil([&](const std::string& got) { return got.size() >= body.size(); }));
  const auto replies = c.readResponses(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].body == body) << "the body differs";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(ceiling->held(), body.size()) << "let go of before its buffer was freed";
  open.set_value();
  EXPECT_TRUE(eventually([&] { return reclaimer->dropped() == 2; }));
  EXPECT_TRUE(eventually([&] { return ceiling->held() == 0; }));
}

}  // namespace
}  // namespace tarnwel::http
