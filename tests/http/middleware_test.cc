/*
 * Drives the CORS, recovery and time limit layers without a server. The layer tests wrap a small
 * handler, run it through runOn, and then read what the FakeWriter recorded and how Done was
 * called. The fake keeps every writeHeader call, so where only the first status should count a
 * StatusRecorder stands in front of it. Failures come both as a throw out of the handler and as an
 * exception handed to Done, and the layers have to treat the two alike. The report texts are also
 * checked by calling their functions directly.
 */
#include "http/middleware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "http/fake_writer.h"
#include "http/status_recorder.h"
#include "runtime/request_memory.h"
#include "support/cors_headers.h"

namespace tarnwel::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeWriter;
using testing::makeRequest;

// Runs h on a fresh request; returns how Done was called.
struct Outcome {
  // Counted rather than flagged, so a Done that never ran and one that ran twice both fail a check
  // for 1.
  int doneCalls = 0;
  // Null after a normal completion but also when Done never ran, so it means something only
  // together with doneCalls.
  std::exception_ptr failure;
};

// The callback writes to a local through a reference, so h must have completed by the time it
// returns. Handlers here that finish on another thread join it before returning for this reason.
Outcome runOn(const Handler& h, ResponseWriter& w, Request& r) {
  Outcome run;
  h(w, r, [&](std::exception_ptr e) {
    ++run.doneCalls;
    run.failure = e;
  });
  return run;
}

TEST(Cors, SetsTheFourHeadersReplacingEarlierValues) {
  bool called = false;
  Handler h = corsMiddleware(syncHandler([&](ResponseWriter&, Request&) { called = true; }));
  FakeWriter w;
  // Two lines of one name are in place beforehand. The whole list is compared at the end, so a
  // leftover of either would show.
  w.fields.add("Access-Control-Allow-Origin", "https://example.test");
  w.fields.add("Access-Control-Allow-Origin", "https://other.test");
  Request r = makeRequest("GET", "/health");
  r.headers.add("Origin", "https://example.test");
  EXPECT_EQ(runOn(h, w, r).doneCalls, 1);
  EXPECT_TRUE(called);
  EXPECT_EQ(w.fields.list(), testing::kCorsHeaders);
}

TEST(Cors, OptionsIsAnsweredWithoutTheNextHandler) {
  // HTTP methods are case-sensitive: only the exact OPTIONS is answered by the layer, while
  // options goes on to the handler just as GET does.
  struct Case {
    const char* method;
    bool answered;
  } cases[] = {{"OPTIONS", true}, {"options", false}, {"Options", false}, {"GET", false}};
  for (const auto& c : cases) {
    bool called = false;
    Handler h = corsMiddleware(syncHandler([&](ResponseWriter&, Request&) { called = true; }));
    FakeWriter w;
    Request r = makeRequest(c.method, "/dispatch/rank");
    EXPECT_EQ(runOn(h, w, r).doneCalls, 1);
    EXPECT_EQ(called, !c.answered) << c.method;
    EXPECT_EQ(w.statuses, c.answered ? std::vector<int>{200} : std::vector<int>{}) << c.method;
    EXPECT_EQ(w.body, "");
    EXPECT_FALSE(w.fields.has("Content-Type"));
    // Expected on requests that are passed on too, because a browser checks this field on the
    // actual response and not just on the preflight.
    EXPECT_EQ(w.fields.get("Access-Control-Allow-Origin"), "*");
    // Only a preflight's answer may be cached.
    EXPECT_EQ(w.fields.get("Access-Control-Max-Age"), c.answered ? "600" : "") << c.method;
  }
}

class RecovererTest : public ::testing::Test {
 protected:
  // The sink stores reports in the fixture instead of printing them. It captures this, so the
  // layer must not be used after the test object is gone. Reports pile up across runs, which is
  // why tests that loop clear them first.
  Layer layer(bool colour = false) {
    RecovererOptions o;
    o.colour = colour;
    o.sink = [this](std::string_view report) { reports.emplace_back(report); };
    return recoverer(o);
  }
  std::vector<std::string> reports;
};

// The throw stands three lines below this one, so adding or removing a line in between means
// changing the 3. The function is kept out of line so that the report can name it as a frame of
// its own.
constexpr int kBoomLine = __LINE__ + 3;
[[gnu::noinline]] void raiseBoom() {
  asm volatile("");  // keeps the function and its frame
  throw std::runtime_error("boom");
}

TEST_F(RecovererTest, FailureBeforeStatusBecomes500WithAReport) {
  // The second pass catches the exception on another thread and hands it to Done, so the report
  // must still lead to the throw and not to the place where Done was called.
  for (bool async : {false, true}) {
    reports.clear();
    Handler h = layer()([async](ResponseWriter&, Request&, Done d) {
      if (!async) raiseBoom();
      std::thread([d] {
        try {
          raiseBoom();
        } catch (...) {
          d(std::current_exception());
        }
      }).join();
    });
    FakeWriter w;
    Request r = makeRequest("POST", "/geo/distance");
    Outcome run = runOn(h, w, r);
    EXPECT_EQ(run.doneCalls, 1);
    EXPECT_FALSE(run.failure) << "the recoverer completes normally";
    EXPECT_EQ(w.statuses, std::vector<int>{500});
    EXPECT_EQ(w.body, "");
    EXPECT_FALSE(w.fields.has("Content-Type"));
    ASSERT_EQ(reports.size(), 1u);
    const std::string& report = reports[0];
    // The raise site comes first, marked, with its file and line.
    const std::string head = "\n panic: boom\n \n -> ";
    ASSERT_EQ(report.substr(0, head.size()), head) << report;
    // The marked line up to here holds the function. Its position starts on the next line and runs
    // to the following blank line.
    const auto firstLineEnd = report.find('\n', head.size());
    EXPECT_NE(report.substr(head.size(), firstLineEnd - head.size()).find("raiseBoom"),
              std::string::npos)
        << report;
    // The position names this file and the throw's line. How the file's
    // directory is written depends on the compiler and where the build ran
    // (clang's debug information joined with libbacktrace puts the build
    // directory in front of an absolute path), so only the path within the
    // checkout is compared.
    const auto positionEnd = report.find("\n\n", firstLineEnd + 1);
    ASSERT_NE(positionEnd, std::string::npos) << report;
    const std::string position = report.substr(firstLineEnd + 1, positionEnd - firstLineEnd - 1);
    const std::string file = __FILE__;
    // The prefix is cut off by length, so the file must be spelled with the checkout directory in
    // front. With /src/app as that directory, /src/app/tests/x.cc leaves /tests/x.cc to compare.
    ASSERT_TRUE(file.starts_with(TARNWEL_SOURCE_DIR)) << file;
    const std::string inCheckout = file.substr(std::strlen(TARNWEL_SOURCE_DIR));
    const std::string tail = inCheckout + ":" + std::to_string(kBoomLine);
    EXPECT_TRUE(position.starts_with(" ->   /")) << report;
    EXPECT_TRUE(position.ends_with(tail)) << tail << " in\n" << report;
    // Outer frames are indented, function then position.
    EXPECT_NE(report.find("\n    "), std::string::npos);
    EXPECT_NE(report.find("\n      "), std::string::npos);
  }
}

TEST_F(RecovererTest, ColourWrapsThePanicLine) {
  Handler h = layer(true)(syncHandler([](ResponseWriter&, Request&) { raiseBoom(); }));
  FakeWriter w;
  Request r = makeRequest("GET", "/");
  runOn(h, w, r);
  ASSERT_EQ(reports.size(), 1u);
  // The first escape sequence turns on bold red and the second resets it, so the blank line stays
  // plain and the marker line has to turn the colour on again.
  const std::string want = "\n\x1b[31;1m panic: boom\x1b[0m\n \n\x1b[31;1m -> ";
  EXPECT_EQ(reports[0].substr(0, want.size()), want);
}

TEST_F(RecovererTest, StatusAlreadySentIsKept) {
  Handler h = layer()(syncHandler([](ResponseWriter& w, Request&) {
    w.writeHeader(200);
    w.write("{}");
    raiseBoom();
  }));
  // The recorder lets only the first status through, so the inner writer must show a single 200
  // and the body already sent, while the failure is still reported.
  FakeWriter inner;
  StatusRecorder w(inner);
  Request r = makeRequest("GET", "/");
  EXPECT_EQ(runOn(h, w, r).doneCalls, 1);
  EXPECT_EQ(inner.statuses, std::vector<int>{200});
  EXPECT_EQ(inner.body, "{}");
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(RecovererTest, UpgradeConnectionGetsNoStatus) {
  // The first Connection line must equal Upgrade exactly. One line reading Upgrade, keep-alive is
  // a different string and gets the 500, whereas the same two words on separate lines, Upgrade
  // first, do not.
  struct Case {
    std::vector<std::string> connection;
    bool gets500;
  } cases[] = {
      {{"Upgrade"}, false}, {{"Upgrade", "keep-alive"}, false},  // only the first line counts
      {{"upgrade"}, true},  {{"Upgrade, keep-alive"}, true},    {{"keep-alive", "Upgrade"}, true},
      {{}, true},
  };
  for (const auto& c : cases) {
    reports.clear();
    Handler h = layer()(syncHandler([](ResponseWriter&, Request&) { raiseBoom(); }));
    FakeWriter w;
    Request r = makeRequest("GET", "/ws");
    // Each value becomes a line of its own in the given order, which the two-line cases depend on.
    for (const auto& v : c.connection) r.headers.add("Connection", v);
    EXPECT_EQ(runOn(h, w, r).doneCalls, 1);
    EXPECT_EQ(w.statuses, c.gets500 ? std::vector<int>{500} : std::vector<int>{})
        << ::testing::PrintToString(c.connection);
    EXPECT_EQ(reports.size(), 1u);
  }
}

TEST_F(RecovererTest, AbortIsPassedOnUnreported) {
  Handler h = layer()([](ResponseWriter&, Request&, Done) { throw AbortHandler(); });
  FakeWriter w;
  Request r = makeRequest("GET", "/");
  // The handler throws, yet the exception arrives through Done with its type intact, so whoever
  // runs the chain can still tell an abort from other failures.
  Outcome run = runOn(h, w, r);
  EXPECT_EQ(run.doneCalls, 1);
  ASSERT_TRUE(run.failure);
  EXPECT_THROW(std::rethrow_exception(run.failure), AbortHandler);
  EXPECT_TRUE(w.statuses.empty());
  EXPECT_TRUE(reports.empty());
}

// Running out of memory is a failure of the service (500, reported); the
// request memory ceiling is a refusal (503 with Retry-After, unreported). On
// either thread the handler completes on, and with the CORS headers that the
// inner layers set before the failure.
TEST_F(RecovererTest, OutOfMemoryIs500AndTheMemoryCeilingIs503) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    int status;
    // Empty stands for no such field, since get gives an empty value for a missing name.
    std::string retryAfter;
    std::size_t reports;
  } cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, 500, "", 1},
      {"ceiling", [] { throw runtime::MemoryCeilingReached(); }, 503, "2", 0},
  };
  for (const auto& c : cases) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (async ? " async" : " sync"));
      reports.clear();
      // The recoverer is the outer layer, so the CORS fields are already on the writer when the
      // failure comes back out. Clearing every field before sending the error status would lose
      // them.
      Handler h = layer()(corsMiddleware([&c, async](ResponseWriter&, Request&, Done d) {
        if (!async) c.raise();
        // Holding c by reference works because the thread is joined before this pass of the loop
        // ends.
        std::thread([&c, d] {
          try {
            c.raise();
          } catch (...) {
            d(std::current_exception());
          }
        }).join();
      }));
      FakeWriter inner;
      StatusRecorder w(inner);
      Request r = makeRequest("POST", "/dispatch/rank");
      Outcome run = runOn(h, w, r);
      EXPECT_EQ(run.doneCalls, 1);
      EXPECT_FALSE(run.failure);
      EXPECT_EQ(inner.statuses, std::vector<int>{c.status});
      EXPECT_EQ(inner.body, "");
      EXPECT_EQ(std::string(inner.fields.get("Retry-After")), c.retryAfter);
      EXPECT_EQ(inner.fields.get("Access-Control-Allow-Origin"), "*");
      EXPECT_EQ(reports.size(), c.reports);
    }
  }
}

TEST(FailureText, ByThrownType) {
  // The parameter is taken by value, so the literal is thrown as a const char pointer and not as
  // an array. Each call thus throws exactly the type that failureText has to recognise.
  auto textOf = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return failureText(std::current_exception());
    }
  };
  EXPECT_EQ(textOf(std::out_of_range("index 7")), "index 7");
  EXPECT_EQ(textOf(std::string("plain text")), "plain text");
  EXPECT_EQ(textOf("literal"), "literal");
  EXPECT_EQ(textOf(42), "exception of type int");
}

TEST(FailureReport, WithoutARaiseSiteFallsBackToThePlainStack) {
  // Made without a throw: no raise site is known.
  const std::string report =
      failureReport(std::make_exception_ptr(std::runtime_error("made")), false);
  const std::string head = "\n panic: made\n \n";
  ASSERT_EQ(report.substr(0, head.size()), head);
  EXPECT_EQ(report.find(" -> "), std::string::npos) << report;
  // The frames differ from build to build, so it is only checked that some text follows the head.
  EXPECT_GT(report.size(), head.size());
}

// The time limit with a clock that the handler moves forward; wrapped in a
// recorder as in the real chain, so that only the first status shows.
class TimeLimitTest : public ::testing::Test {
 protected:
  // The clock reads the fixture's now, so a handler makes time pass by adding to it and no test
  // has to sleep.
  Layer layer() {
    return timeLimit(60s, [this] { return std::chrono::steady_clock::time_point(now); });
  }
  // Starts above zero and is not reset between cases, so a limit measured from anything but the
  // start of its own request would fail. The second case runs from 64s to 124s, which is still
  // exactly 60s.
  std::chrono::nanoseconds now{5s};
};

TEST_F(TimeLimitTest, Sends504OnlyWhenTheDeadlinePassedWithoutAStatus) {
  // The bound is strict: 60s sends nothing and one nanosecond more sends 504. In the last case the
  // handler's own 200 comes first, so no 504 reaches the inner writer.
  struct Case {
    std::chrono::nanoseconds elapsed;
    int status;  // sent by the handler, 0 for none
    std::vector<int> reached;
  } cases[] = {
      {59s, 0, {}}, {60s, 0, {}}, {60s + 1ns, 0, {504}}, {61s, 0, {504}}, {61s, 200, {200}},
  };
  for (const auto& c : cases) {
    Handler h = layer()(syncHandler([&, this](ResponseWriter& w, Request&) {
      now += c.elapsed;
      if (c.status != 0) w.writeHeader(c.status);
    }));
    FakeWriter inner;
    StatusRecorder w(inner);
    Request r = makeRequest("GET", "/");
    EXPECT_EQ(runOn(h, w, r).doneCalls, 1);
    EXPECT_EQ(inner.statuses, c.reached) << c.elapsed.count();
  }
}

TEST_F(TimeLimitTest, LateFailureGets504AndTheRecoverersStatusIsDropped) {
  std::vector<std::string> reports;
  RecovererOptions o;
  o.colour = false;
  o.sink = [&](std::string_view s) { reports.emplace_back(s); };
  for (bool thrown : {true, false}) {
    reports.clear();
    // The time limit is the inner layer, so it sees the failure first and its 504 goes out before
    // the recoverer acts. The failure still travels on, which is why a report is expected as well.
    Handler h = recoverer(o)(layer()([&, this](ResponseWriter&, Request&, Done d) {
      now += 61s;
      if (thrown) raiseBoom();
      d(std::make_exception_ptr(std::runtime_error("late")));
    }));
    FakeWriter inner;
    StatusRecorder w(inner);
    Request r = makeRequest("POST", "/purchase/optimize");
    Outcome run = runOn(h, w, r);
    EXPECT_EQ(run.doneCalls, 1);
    EXPECT_FALSE(run.failure);
    EXPECT_EQ(inner.statuses, std::vector<int>{504});
    EXPECT_EQ(reports.size(), 1u);
  }
}

TEST_F(TimeLimitTest, FailureIsPassedOnAfterTheCheck) {
  // The clock is left alone, so the deadline has not passed and the layer adds no status. With no
  // recoverer around it, the failure itself reaches Done.
  Handler h = layer()([](ResponseWriter&, Request&, Done) { raiseBoom(); });
  FakeWriter w;
  Request r = makeRequest("GET", "/");
  Outcome run = runOn(h, w, r);
  EXPECT_EQ(run.doneCalls, 1);
  ASSERT_TRUE(run.failure);
  EXPECT_THROW(std::rethrow_exception(run.failure), std::runtime_error);
  EXPECT_TRUE(w.statuses.empty());
}

}  // namespace
}  // namespace tarnwel::http
