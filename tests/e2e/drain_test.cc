// A stop signal drains the service: requests already received are answered
// (queued searches included), new connections are refused, idle ones close,
// and the process exits 0; the drain limit and a second signal cut it short.
#include <signal.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/budget_bound_body.h"
#include "e2e/metrics_scrape.h"
#include "e2e/server_harness.h"

namespace tarnwel::testing {
namespace {

using namespace std::chrono_literals;

// Each test starts the real server process, brings it into a known state over sockets, sends a
// signal with kill and then checks the replies, the stderr text and the exit status. Where a
// search must be under way, the state is read from the metrics port before the signal goes out, so
// no test relies on a fixed sleep for that. The order is essential: ready, requests sent, gauges
// as expected, signal, then the checks. The last test needs no search and runs with default
// options.
const std::string kHealth = "GET /health HTTP/1.1\r\nHost: engine.test\r\n\r\n";

// A service with one search worker and its metrics on a free port.
ServerOptions oneWorker(unsigned short metricsPort, std::string drainSeconds = "30") {
  ServerOptions o;
  o.env = {"SEARCH_WORKERS=1", "METRICS_PORT=" + std::to_string(metricsPort),
           "DRAIN_TIMEOUT_SECONDS=" + drainSeconds};
  return o;
}

// Waits until the pool runs `busy` searches with `queued` more waiting.
bool searchesInFlight(unsigned short metricsPort, double busy, double queued) {
  // Both gauges must match exactly in the same scrape. A failed scrape gives empty text, for which
  // seriesValue returns nullopt; that equals no number, so it counts as "not yet" even when 0 is
  // awaited.
  return ServerProcess::waitFor(
      [&] {
        std::this_thread::sleep_for(20ms);
        const std::string text = scrapeMetrics(metricsPort);
        return seriesValue(text, "tarnwel_search_workers_busy") == busy &&
               seriesValue(text, "tarnwel_search_queue_depth") == queued;
      },
      10s);
}

TEST(Drain, SearchesInFlightAreAnsweredIdleConnectionsCloseNewOnesAreRefused) {
  const unsigned short metricsPort = freePort();
  ServerProcess server(oneWorker(metricsPort));
  ASSERT_TRUE(server.ready()) << server.stderrText();

  Connection idle(server.port());
  ASSERT_TRUE(idle.send(kHealth));
  ASSERT_EQ(idle.readResponses(1).size(), 1u);
  const std::string search = postRequest("/purchase/optimize", budgetBoundPurchaseBody());
  // Held by pointer so that the test can close these two connections itself, before it waits for
  // the process to end.
  auto running = std::make_unique<Connection>(server.port());
  ASSERT_TRUE(running->send(search));
  // The first search must occupy the only worker before the second is sent; otherwise it would be
  // unclear which of them runs and which waits.
  ASSERT_TRUE(searchesInFlight(metricsPort, 1, 0)) << server.stderrText();
  auto queued = std::make_unique<Connection>(server.port());
  ASSERT_TRUE(queued->send(search));
  ASSERT_TRUE(searchesInFlight(metricsPort, 1, 1)) << server.stderrText();

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  // The three are idle, running and queued. The scrapes went to the metrics port and are not in
  // this count. Waiting for the line also ensures that the refusal check below does not race with
  // the signal.
  ASSERT_TRUE(server.waitForStderr("draining: stopped accepting, 3 connections open\n"))
      << server.stderrText();
  EXPECT_FALSE(Connection(server.port()).ok()) << "a connection was accepted while draining";
  EXPECT_TRUE(idle.readToClose(2s)) << "the idle connection stayed open";
  // Still one reply, the one read before the signal: the close adds no further response to an idle
  // connection.
  EXPECT_EQ(parseAll(idle.received()).size(), 1u) << idle.received();

  int answered = 0;
  for (auto* c : {running.get(), queued.get()}) {
    // With one worker the queued search starts after the running one ends, so its reply may take
    // the time of two searches.
    auto replies = c->readResponses(1, false, 40s);
    ASSERT_EQ(replies.size(), 1u) << server.stderrText();
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].header("Connection"), "close");
    EXPECT_NE(replies[0].body.find("\"best_cost\""), std::string::npos);
    answered += replies[0].status == 200;
  }
  running.reset();
  queued.reset();
  EXPECT_EQ(server.waitExit(10s), 0) << server.stderrText();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  EXPECT_TRUE(server.waitForStderr("drained in ")) << server.stderrText();
  std::cout << "drain: 2 searches in flight at the signal, " << answered << " answered 200, exit "
            << took << " s after it\n";
}

// A stop signal with the queue full: of the five waiting searches, those
// that could not end within the drain limit are answered 503 at once, with
// Retry-After and Connection: close, so a proxy takes them elsewhere; the
// running one and the waiting ones that fit end with 200. Every accepted
// request gets its one reply and the process exits 0. With a 3 s budget and
// a 10 s limit, two waiting searches fit (they end by 9 s at worst).
TEST(Drain, WaitingSearchesThatCannotEndInTimeAreAnswered503AtOnce) {
  const unsigned short metricsPort = freePort();
  ServerOptions o = oneWorker(metricsPort, "10");
  o.env.push_back("SEARCH_BUDGET_SECONDS=3");
  ServerProcess server(o);
  ASSERT_TRUE(server.ready()) << server.stderrText();
  const std::string search = postRequest("/purchase/optimize", budgetBoundPurchaseBody());
  std::vector<std::unique_ptr<Connection>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<Connection>(server.port()));
    ASSERT_TRUE(clients.back()->send(search));
    // One at a time, so that the queue's order is the clients' order.
    ASSERT_TRUE(searchesInFlight(metricsPort, 1, i)) << server.stderrText();
  }
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  for (int i = 3; i < 6; ++i) {
    auto replies = clients[i]->readResponses(1, false, 2s);
    ASSERT_EQ(replies.size(), 1u) << "waiting search " << i << " got no reply at once\n"
                                  << server.stderrText();
    EXPECT_EQ(replies[0].status, 503) << i;
    EXPECT_EQ(replies[0].header("Retry-After"), "3") << i;
    EXPECT_EQ(replies[0].header("Connection"), "close") << i;
    // Closed after its one reply; the client closes too, as a proxy would.
    EXPECT_TRUE(clients[i]->readToClose(2s)) << i;
    EXPECT_EQ(parseAll(clients[i]->received()).size(), 1u) << clients[i]->received();
    clients[i].reset();
  }
  EXPECT_TRUE(server.waitForStderr(
      "draining: 3 waiting searches answered 503, as they could not end within the drain limit\n"))
      << server.stderrText();
  for (int i = 0; i < 3; ++i) {
    auto replies = clients[i]->readResponses(1, false, 15s);
    ASSERT_EQ(replies.size(), 1u) << "search " << i << "\n" << server.stderrText();
    EXPECT_EQ(replies[0].status, 200) << i;
    EXPECT_EQ(replies[0].header("Connection"), "close") << i;
    EXPECT_TRUE(clients[i]->readToClose(2s)) << i;
    EXPECT_EQ(parseAll(clients[i]->received()).size(), 1u) << clients[i]->received();
    clients[i].reset();
  }
  EXPECT_EQ(server.waitExit(5s), 0) << server.stderrText();
  EXPECT_TRUE(server.waitForStderr("drained in ")) << server.stderrText();
  std::cout << "drain with a full queue: 3 answered 503 at once, 3 answered 200, exit after "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count()
            << " s\n";
}

TEST(Drain, TheDrainLimitEndsTheProcessWithStatus1) {
  const unsigned short metricsPort = freePort();
  // A limit of 1 second is shorter than the search, so the drain cannot finish by itself.
  ServerProcess server(oneWorker(metricsPort, "1"));
  ASSERT_TRUE(server.ready()) << server.stderrText();
  Connection c(server.port());
  ASSERT_TRUE(c.send(postRequest("/purchase/optimize", budgetBoundPurchaseBody())));
  ASSERT_TRUE(searchesInFlight(metricsPort, 1, 0)) << server.stderrText();
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  EXPECT_EQ(server.waitExit(5s), 1) << server.stderrText();
  // The 1 second limit plus 2 seconds of slack; the search is not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
  EXPECT_NE(server.stderrText().find("drain limit reached with 1 connections open\n"),
            std::string::npos)
      << server.stderrText();
  EXPECT_TRUE(c.readToClose(2s));
  // The client sees a bare close, with neither an error reply nor part of one.
  EXPECT_EQ(c.received(), "");
}

TEST(Drain, ASecondSignalExitsAtOnce) {
  const unsigned short metricsPort = freePort();
  ServerProcess server(oneWorker(metricsPort));
  ASSERT_TRUE(server.ready()) << server.stderrText();
  Connection c(server.port());
  ASSERT_TRUE(c.send(postRequest("/purchase/optimize", budgetBoundPurchaseBody())));
  ASSERT_TRUE(searchesInFlight(metricsPort, 1, 0)) << server.stderrText();
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  // The second signal must wait until the first has been acted on: two pending SIGTERMs merge into
  // one, and the server would then see a single signal.
  ASSERT_TRUE(server.waitForStderr("draining: stopped accepting")) << server.stderrText();
  const auto second = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  // The shell convention for death by signal: 128 + 15 = 143, which differs from both the clean 0
  // and the drain limit's 1.
  EXPECT_EQ(server.waitExit(5s), 128 + SIGTERM) << server.stderrText();
  EXPECT_LT(std::chrono::steady_clock::now() - second, 2s) << "the search was waited for";
  EXPECT_NE(server.stderrText().find("second signal: exiting at once\n"), std::string::npos)
      << server.stderrText();
  EXPECT_EQ(server.stderrText().find("drained in"), std::string::npos);
}

TEST(Drain, SigintDrainsLikeSigterm) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.stderrText();
  EXPECT_EQ(server.request(kHealth).status, 200);
  ASSERT_EQ(::kill(server.pid(), SIGINT), 0);
  EXPECT_EQ(server.waitExit(5s), 0) << server.stderrText();
  const std::string err = server.stderrText();
  // The text stops before the number of connections, so the check holds whatever the count is at
  // that moment.
  EXPECT_NE(err.find("draining: stopped accepting, "), std::string::npos) << err;
  EXPECT_NE(err.find("drained in "), std::string::npos) << err;
}

}  // namespace
}  // namespace tarnwel::testing
