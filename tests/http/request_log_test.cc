/*
 * Checks the text of a logged duration and then the whole request log line, byte by byte. The
 * fixture gives the logger a fixed wall clock, a steady clock that moves when a test moves it, and
 * a sink that collects lines, so no test waits or depends on real time. A request passes through
 * the logger's layer to a handler; the line is written when the handler is done, and the outcome
 * goes on to the outer Done. The last tests cover handlers that finish late, fail, or finish more
 * than once.
 */
#include "http/request_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <stdexcept>
#include <thread>

#include "http/fake_writer.h"

namespace tarnwel::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeWriter;
using testing::makeRequest;

// The unit follows the size: ns below 1000 ns, then µs, ms and s, and from 60 s on minutes and
// hours. Fractions are exact and lose their trailing zeros, so 153200 ns is 153.2 and 153201 ns is
// 153.201. From a minute on the smaller units stay even when zero, as in "1h0m0s", and hours do
// not turn into days. The bytes \xc2\xb5 are the micro sign in UTF-8.
TEST(Duration, Text) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {850ns, "850ns"},
      {999ns, "999ns"},
      {1000ns, "1\xc2\xb5s"},
      {12000ns, "12\xc2\xb5s"},
      {153200ns, "153.2\xc2\xb5s"},
      {153201ns, "153.201\xc2\xb5s"},
      {999999ns, "999.999\xc2\xb5s"},
      {1ms, "1ms"},
      {5ms, "5ms"},
      {1234567ns, "1.234567ms"},
      {1234567891ns - 1s, "234.567891ms"},
      {499999000ns, "499.999ms"},
      {1s, "1s"},
      {2500ms, "2.5s"},
      {1s + 1ns, "1.000000001s"},
      {59s, "59s"},
      {60s, "1m0s"},
      {60500ms, "1m0.5s"},
      {61s + 213us, "1m1.000213s"},
      {3600s, "1h0m0s"},
      {3600s + 61s, "1h1m1s"},
      {100h, "100h0m0s"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendDuration(out, c.d);
    EXPECT_EQ(out, c.text) << c.d.count() << "ns";
  }
}

// A request logger with a fixed wall clock, a steady clock that the handler
// moves forward, and the lines collected.
class RequestLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The expected lines carry the time in UTC, so the zone is fixed before the first test of the
    // suite; tzset makes the C library read the variable again. The setting stays for the rest of
    // the process.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  Layer logger(bool colour) {
    RequestLogOptions o;
    o.colour = colour;
    // 2026-01-02 15:04:05 UTC
    o.wallClock = [] { return std::chrono::system_clock::time_point(1767366245s); };
    // The clock and the sink hold a pointer to the fixture and read or change its members at each
    // call, so a layer from here must not be used after its test has ended.
    o.steadyClock = [this] { return std::chrono::steady_clock::time_point(now); };
    o.sink = [this](std::string_view line) { lines.emplace_back(line); };
    return requestLogger(o);
  }

  // A handler that takes `elapsed`, then sends status (if nonzero) and body.
  Handler replying(int status, std::string body, std::chrono::nanoseconds elapsed) {
    return syncHandler([=, this](ResponseWriter& w, Request&) {
      // Time moves inside the handler and nowhere else in run(), so the difference the logger sees
      // is exactly `elapsed`.
      now += elapsed;
      if (status != 0) w.writeHeader(status);
      if (!body.empty()) w.write(body);
    });
  }

  std::string run(bool colour, Request r, int status, std::string body,
                  std::chrono::nanoseconds elapsed) {
    FakeWriter w;
    Handler h = logger(colour)(replying(status, std::move(body), elapsed));
    int calls = 0;
    h(w, r, [&](std::exception_ptr e) {
      ++calls;
      EXPECT_FALSE(e);
    });
    EXPECT_EQ(calls, 1);
    // Counts all lines collected so far, so a test that calls run() in a loop has to clear `lines`
    // after each round.
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? "" : lines.back();
  }

  // Starts at one second instead of zero, so a duration wrongly taken from the clock's zero would
  // come out a second too long.
  std::chrono::nanoseconds now{1000000000};
  std::vector<std::string> lines;
};

TEST_F(RequestLogTest, PlainLine) {
  const std::string body(41, 'x');
  EXPECT_EQ(run(false, makeRequest("POST", "/geo/distance"), 200, body, 153200ns),
            "2026/01/02 15:04:05 \"POST http://localhost:8080/geo/distance HTTP/1.1\" "
            "from 127.0.0.1:51000 - 200 41B in 153.2\xc2\xb5s\n");
}

TEST_F(RequestLogTest, TargetIsLoggedAsReceivedWithQuery) {
  Request r = makeRequest("GET", "/health", "verbose=1&x=%20");
  r.version = "HTTP/1.0";
  r.host = "";
  EXPECT_EQ(run(false, r, 0, "{}\n", 12us),
            "2026/01/02 15:04:05 \"GET http:///health?verbose=1&x=%20 HTTP/1.0\" "
            "from 127.0.0.1:51000 - 200 3B in 12\xc2\xb5s\n");
}

// A byte of the client's texts that is not visible ASCII, a quotation mark
// or a backslash is written as \xHH; the rest of the line stays the
// server's, however long the texts.
TEST_F(RequestLogTest, ClientBytesAreEscaped) {
  // Each of these bytes becomes four characters, so the target grows to 12000 of them, and the
  // line must hold them all without a cut.
  const std::string controls(3000, '\x01');
  std::string escaped;
  for (int i = 0; i < 3000; ++i) escaped += "\\x01";
  // A space in the method is escaped as well, since it would otherwise look like the gap before
  // the URL. Of a colour sequence only the escape byte is rewritten; "[31m" is visible ASCII and
  // stays.
  struct Case {
    const char* name;
    std::string method, host, target;
    std::string quoted;  // the quoted part the line must hold
  } cases[] = {
      {"clean", "GET", "h.test", "/a?b=c", "\"GET http://h.test/a?b=c HTTP/1.1\" "},
      {"quote and backslash", "GET", "h", "/a\"b\\c", "\"GET http://h/a\\x22b\\x5cc HTTP/1.1\" "},
      {"space, line feed, escape, delete", "GE T", "h\n", "/\x1b[31m\x7f",
       "\"GE\\x20T http://h\\x0a/\\x1b[31m\\x7f HTTP/1.1\" "},
      {"bytes past ASCII", "GET", "h", "/\xc3\xa9\xff",
       "\"GET http://h/\\xc3\\xa9\\xff HTTP/1.1\" "},
      {"a long target of control bytes", "GET", "h", "/" + controls,
       "\"GET http://h/" + escaped + " HTTP/1.1\" "},
  };
  for (const auto& c : cases) {
    Request r = makeRequest(c.method, c.target);
    r.host = c.host;
    EXPECT_EQ(run(false, r, 200, "ok", 1us),
              "2026/01/02 15:04:05 " + c.quoted + "from 127.0.0.1:51000 - 200 2B in 1\xc2\xb5s\n")
        << c.name;
    lines.clear();
  }
}

TEST_F(RequestLogTest, NothingSentIsStatus000) {
  EXPECT_EQ(run(false, makeRequest("GET", "/x"), 0, "", 850ns),
            "2026/01/02 15:04:05 \"GET http://localhost:8080/x HTTP/1.1\" "
            "from 127.0.0.1:51000 - 000 0B in 850ns\n");
}

TEST_F(RequestLogTest, ColouredLine) {
  // Each coloured piece ends with its own reset. The opening quotation mark is cyan by itself, the
  // method bold magenta, and the URL up to the closing quotation mark cyan again. The "from" part
  // has no colour.
  EXPECT_EQ(run(true, makeRequest("GET", "/geo/distance"), 405, "", 1234567ns),
            "2026/01/02 15:04:05 \x1b[36m\"\x1b[0m\x1b[35;1mGET \x1b[0m"
            "\x1b[36mhttp://localhost:8080/geo/distance HTTP/1.1\" \x1b[0m"
            "from 127.0.0.1:51000 - \x1b[33;1m405\x1b[0m\x1b[34;1m 0B\x1b[0m"
            " in \x1b[32m1.234567ms\x1b[0m\n");
}

TEST_F(RequestLogTest, StatusColourByClass) {
  struct Case {
    int status;
    const char* coloured;
  } cases[] = {
      {101, "\x1b[34;1m101\x1b[0m"}, {200, "\x1b[32;1m200\x1b[0m"}, {299, "\x1b[32;1m299\x1b[0m"},
      {304, "\x1b[36;1m304\x1b[0m"}, {404, "\x1b[33;1m404\x1b[0m"}, {500, "\x1b[31;1m500\x1b[0m"},
      {504, "\x1b[31;1m504\x1b[0m"},
  };
  for (const auto& c : cases) {
    const std::string line = run(true, makeRequest("GET", "/"), c.status, "", 1us);
    // The search text runs on into the size, so it also fixes where the status colour ends and
    // that the size follows at once in bold blue.
    EXPECT_NE(line.find(std::string(" - ") + c.coloured + "\x1b[34;1m 0B"), std::string::npos)
        << c.status << ": " << line;
    lines.clear();
  }
  // A reply with nothing sent shares the blue of the 1xx statuses.
  EXPECT_NE(run(true, makeRequest("GET", "/"), 0, "", 1us).find(" - \x1b[34;1m000\x1b[0m"),
            std::string::npos);
}

TEST_F(RequestLogTest, ElapsedColourBands) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    const char* coloured;
  } cases[] = {
      {499999us, " in \x1b[32m499.999ms\x1b[0m\n"},      {500ms, " in \x1b[33m500ms\x1b[0m\n"},
      {4999ms, " in \x1b[33m4.999s\x1b[0m\n"},           {5s, " in \x1b[31m5s\x1b[0m\n"},
      {61s + 213us, " in \x1b[31m1m1.000213s\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    const std::string line = run(true, makeRequest("GET", "/"), 200, "", c.elapsed);
    const std::string want = c.coloured;
    // Must stop the test here: with a shorter line the start position below would wrap round and
    // substr would throw.
    ASSERT_GE(line.size(), want.size());
    EXPECT_EQ(line.substr(line.size() - want.size()), want) << line;
    lines.clear();
  }
}

TEST_F(RequestLogTest, LineWaitsForALateDoneFromAnotherThread) {
  FakeWriter w;
  Request r = makeRequest("POST", "/purchase/optimize");
  Done held;
  // Keeps the Done and returns without calling it, as a handler does that answers later.
  Handler h = logger(false)([&](ResponseWriter&, Request&, Done d) { held = std::move(d); });
  std::exception_ptr seen;
  int calls = 0;
  h(w, r, [&](std::exception_ptr e) {
    ++calls;
    seen = e;
  });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(calls, 0);
  // The handler's writer is the recorder: what goes through it is logged.
  std::thread worker([&] {
    // The clock is moved before Done is called, because the elapsed time is taken during that
    // call. The join below comes before `lines` and `calls` are read, so the two threads do not
    // touch them at once.
    now += 2500ms;
    held(nullptr);
  });
  worker.join();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" - 000 0B in 2.5s\n"), std::string::npos) << lines[0];
  EXPECT_EQ(calls, 1);
}

TEST_F(RequestLogTest, FailuresAreLoggedAndPassedOnUnchanged) {
  struct Boom : std::runtime_error {
    Boom() : std::runtime_error("boom") {}
  };
  // Thrown out of the call, and passed to Done: both reach the outer Done.
  std::vector<Handler> inner = {
      [](ResponseWriter& w, Request&, Done) {
        // The status is already set when the failure comes, and the line reports that 201, not one
        // made up for the error.
        w.writeHeader(201);
        throw Boom();
      },
      [](ResponseWriter& w, Request&, Done d) {
        w.writeHeader(201);
        d(std::make_exception_ptr(Boom()));
      },
  };
  for (auto& next : inner) {
    lines.clear();
    FakeWriter w;
    Request r = makeRequest("GET", "/");
    std::exception_ptr seen;
    int calls = 0;
    logger(false)(next)(w, r, [&](std::exception_ptr e) {
      ++calls;
      seen = e;
    });
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(seen);
    // Rethrowing as the local type shows that the original exception arrived and not a general one
    // in its place.
    EXPECT_THROW(std::rethrow_exception(seen), Boom);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" - 201 0B in "), std::string::npos) << lines[0];
  }
}

TEST_F(RequestLogTest, SecondDoneAndThrowAfterDoneAreIgnored) {
  FakeWriter w;
  Request r = makeRequest("GET", "/");
  int calls = 0;
  logger(false)([](ResponseWriter& rw, Request&, Done d) {
    rw.writeHeader(200);
    // This first call settles the request with success. The second call and the throw come too
    // late: they may not add a line, reach the outer Done or escape from the handler's call.
    d(nullptr);
    d(nullptr);
    throw std::runtime_error("late");
  })(w, r, [&](std::exception_ptr e) {
    ++calls;
    EXPECT_FALSE(e);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace tarnwel::http
