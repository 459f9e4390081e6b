// What the server counts (open connections, closes by each time limit, its
// own refusals) and how it drains.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/middleware.h"
#include "http/server.h"
#include "support/eventually.h"
#include "support/raw_http.h"
#include "support/short_limits.h"

namespace tarnwel::http {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::eventually;
using testing::parseAll;
using testing::shortLimits;

// A loopback server serving on its own thread until the object dies.
class Serving {
 public:
  explicit Serving(ServerSettings s) {
    s.address = "127.0.0.1:0";
    server = std::make_unique<Server>(std::move(s));
    EXPECT_EQ(server->listen(), "");
    port = server->port();
    thread = std::thread([this] { served = server->serve(); });
  }
  ~Serving() {
    server->stop();
    thread.join();
    EXPECT_EQ(served, "");
  }

  std::unique_ptr<Server> server;
  unsigned short port = 0;
  std::thread thread;
  std::string served;
};

const std::string kGet = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";

using Figure = ServerCounter;

struct NamedFigure {
  const char* name;
  Figure figure;
};

const NamedFigure kFigures[] = {
    {"closedByHeaderLimit", ServerCounter::ClosedByHeaderLimit},
    {"closedByIdleLimit", ServerCounter::ClosedByIdleLimit},
    {"closedByBodyLimit", ServerCounter::ClosedByBodyLimit},
    {"closedByWriteLimit", ServerCounter::ClosedByWriteLimit},
    {"closedToMakeRoom", ServerCounter::ClosedToMakeRoom},
    {"refusedAtConnectionLimit", ServerCounter::RefusedAtConnectionLimit},
    {"refused400", ServerCounter::Refused400},
    {"refused413", ServerCounter::Refused413},
    {"refused431", ServerCounter::Refused431},
    {"refused503", ServerCounter::Refused503},
};
// Every figure but the open connections, so that a new one is checked too.
static_assert(std::size(kFigures) == kServerCounterCount - 1);

TEST(ServerStats, EachCloseAndRefusalCountsUnderItsOwnFigure) {
  // A reply far larger than the loopback socket buffers, for a client that
  // never reads it: the write cannot finish.
  const std::string huge(64 << 20, 'x');
  struct Case {
    const char* name;
    std::string sent;  // on one connection, which then reads nothing more
    Figure expected;
    bool readFirstReply = false;  // read one reply, then stay idle
  };
  const Case cases[] = {
      {"idle after a reply", kGet, ServerCounter::ClosedByIdleLimit, true},
      {"header never ends", "GET /x HTTP/1.1\r\nHost: x\r\n", ServerCounter::ClosedByHeaderLimit},
      {"connection sends nothing", "", ServerCounter::ClosedByHeaderLimit},
      {"body stalls", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345",
       ServerCounter::ClosedByBodyLimit},
      {"reply never read", "GET /huge HTTP/1.1\r\nHost: x\r\n\r\n",
       ServerCounter::ClosedByWriteLimit},
      {"unparseable request", "NOT HTTP\r\n\r\n", ServerCounter::Refused400},
      {"field over the field limit",
       "GET /x HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n",
       ServerCounter::Refused431},
      {"declared body over the body limit",
       "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 67108865\r\n\r\n",
       ServerCounter::Refused413},
      {"declared body over the memory ceiling",
       "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 262145\r\n\r\n", ServerCounter::Refused503},
  };
  for (const Case& c : cases) {
    ServerSettings s;
    s.threads = 1;
    s.limits = shortLimits(300ms);
    // Above the buffer of the 70,000-byte field: header blocks are charged
    // to it too.
    s.bodyMemoryLimit = 256 << 10;
    s.handler = syncHandler([&huge](ResponseWriter& w, Request& r) {
      w.write(r.path == "/huge" ? std::string_view(huge) : std::string_view("ok"));
    });
    Serving serving(std::move(s));
    Connection conn(serving.port);
    ASSERT_TRUE(conn.ok()) << c.name;
    ASSERT_TRUE(c.sent.empty() || conn.send(c.sent)) << c.name;
    if (c.readFirstReply) {
      ASSERT_EQ(conn.readResponses(1).size(), 1u) << c.name;
    }
    const Server& server = *serving.server;
    EXPECT_TRUE(eventually([&] { return server.stats()[c.expected] == 1; })) << c.name;
    // One sweep more: a figure counted twice, or under another name, shows.
    std::this_thread::sleep_for(400ms);
    const ServerStats stats = server.stats();
    for (const NamedFigure& f : kFigures) {
      EXPECT_EQ(stats[f.figure], f.figure == c.expected ? 1u : 0u) << c.name << ": " << f.name;
    }
  }
}

TEST(ServerStats, OpenConnectionsCountsConnectionsInAHandlerToo) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::vector<std::thread> handlers;
  std::mutex m;
  ServerSettings s;
  s.threads = 2;
  s.handler = [&](ResponseWriter& w, Request&, Done done) {
    std::lock_guard<std::mutex> lock(m);
    handlers.emplace_back([&w, done, gate] {
      gate.wait();
      w.write("late");
      done(nullptr);
    });
  };
  {
    Serving serving(std::move(s));
    const Server& server = *serving.server;
    EXPECT_EQ(server.openConnections(), 0u);
    auto busy = std::make_unique<Connection>(serving.port);
    auto idle = std::make_unique<Connection>(serving.port);
    ASSERT_TRUE(busy->send(kGet));
    EXPECT_TRUE(eventually([&] { return server.openConnections() == 2; }));
    EXPECT_EQ(server.stats()[ServerCounter::OpenConnections], server.openConnections());
    idle.reset();
    EXPECT_TRUE(eventually([&] { return server.openConnections() == 1; }));
    release.set_value();
    EXPECT_EQ(busy->readResponses(1).size(), 1u);
    busy.reset();
    EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
  }
  for (auto& t : handlers) t.join();
}

TEST(ServerDrain, RefusesNewConnectionsClosesIdleOnesAndAnswersEveryRequestReceived) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::vector<std::thread> handlers;
  std::mutex m;
  std::promise<void> handlerRuns;
  ServerSettings s;
  s.threads = 2;
  s.handler = [&](ResponseWriter& w, Request& r, Done done) {
    if (r.path != "/slow") {
      w.write("fast");
      return done(nullptr);
    }
    handlerRuns.set_value();
    std::lock_guard<std::mutex> lock(m);
    handlers.emplace_back([&w, done, gate] {
      gate.wait();
      w.write("slow");
      done(nullptr);
    });
  };
  {
    Serving serving(std::move(s));
    Server& server = *serving.server;
    Connection idle(serving.port);
    ASSERT_TRUE(idle.send(kGet));
    ASSERT_EQ(idle.readResponses(1).size(), 1u);
    Connection busy(serving.port);
    ASSERT_TRUE(busy.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    handlerRuns.get_future().wait();
    auto midHeader = std::make_unique<Connection>(serving.port);
    ASSERT_TRUE(midHeader->send("GET /x HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_TRUE(eventually([&] { return server.openConnections() == 3; }));
    // Time for the server to read the partial header (nothing tells when).
    std::this_thread::sleep_for(200ms);

    server.drain();

    EXPECT_FALSE(Connection(serving.port).ok()) << "the listener still accepts";
    EXPECT_TRUE(idle.readToClose(2s));
    EXPECT_EQ(parseAll(idle.received()).size(), 1u) << "only the reply before the drain";
    // A request under way is read to its end and answered, then closed.
    ASSERT_TRUE(midHeader->send("\r\n"));
    EXPECT_TRUE(midHeader->readToClose(2s));
    auto mid = parseAll(midHeader->received());
    ASSERT_EQ(mid.size(), 1u);
    EXPECT_EQ(mid[0].body, "fast");
    EXPECT_EQ(mid[0].header("Connection"), "close");
    midHeader.reset();  // the server lingers until its client has closed
    // The request in the handler is answered when it completes.
    EXPECT_TRUE(eventually([&] { return server.openConnections() == 1; }));
    release.set_value();
    EXPECT_TRUE(busy.readToClose(2s));
    auto slow = parseAll(busy.received());
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].status, 200);
    EXPECT_EQ(slow[0].body, "slow");
    EXPECT_EQ(slow[0].header("Connection"), "close");
    busy.halfClose();
    EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
  }
  for (auto& t : handlers) t.join();
}

}  // namespace
}  // namespace tarnwel::http

namespace tarnwel::http {
namespace {

// Line breaks before a request line start no request: a connection that
// sends only them waits as an idle one does, held to the idle limit, and
// during a drain to the drain's short grace, not to the header limit (30 s
// here), whenever they came: on a new connection, left over after a reply,
// or after the drain began.
TEST(ServerDrain, ConnectionsSendingOnlyLineBreaksAreHeldToTheIdleLimitOrTheGrace) {
  struct Case {
    const char* name;
    std::string first;  // sent, with the reply to kGet read when it holds it
    bool drain;
    std::chrono::milliseconds idle;
  } cases[] = {
      {"idle after a reply, then a drain", kGet, true, 75s},
      {"a new connection, then a drain", "\r\n", true, 75s},
      {"a line break left after a reply, then a drain", kGet + "\r\n", true, 75s},
      {"idle after a reply, no drain", kGet, false, 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSettings s;
    s.threads = 1;
    s.limits.idle = c.idle;
    s.handler = [](ResponseWriter& w, Request&, Done done) {
      w.write("fast");
      done(nullptr);
    };
    Serving serving(std::move(s));
    Connection conn(serving.port);
    ASSERT_TRUE(conn.send(c.first));
    if (c.first.starts_with("GET")) {
      ASSERT_EQ(conn.readResponses(1).size(), 1u);
    }
    ASSERT_TRUE(eventually([&] { return serving.server->openConnections() == 1; }));
    // The server has read what came (nothing tells when).
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    if (c.drain) serving.server->drain();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < 4s) {
      closed = !conn.send("\r\n") || conn.readToClose(100ms);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed) << "still open 4 s on";
    // The grace is 1 s and the idle limit 0.3 s, each checked every 0.25 s.
    EXPECT_LT(took, 3s);
    EXPECT_EQ(parseAll(conn.received()).size(), c.first.starts_with("GET") ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tarnwel::http
