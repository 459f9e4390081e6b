// Pipelined requests on the service itself: the replies that go out
// together are byte for byte those of the same requests sent one at a time,
// in order, and every request still gets one whole line of the request log,
// in the order the requests came.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/server_harness.h"

namespace tarnwel::testing {
namespace {

using namespace std::chrono_literals;

// Blanks what changes with the clock: the Date field's value and the
// health reply's time, each of a fixed length.
std::string blankClock(std::string bytes) {
  for (const std::string_view mark :
       {std::string_view("\r\nDate: "), std::string_view("\"time\":\"")}) {
    const std::size_t length = mark[0] == '\r' ? 29 : 20;
    for (std::size_t at = bytes.find(mark); at != std::string::npos;
         at = bytes.find(mark, at + 1)) {
      if (at + mark.size() + length <= bytes.size()) {
        bytes.replace(at + mark.size(), length, length, '#');
      }
    }
  }
  return bytes;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Pipelined {
  std::string bytes;
  std::string method;
  std::string target;
  int status;
};

TEST(Pipelining, RepliesAreThoseOfSeparateRequestsAndEachRequestIsLoggedWhole) {
  const std::string distance =
      R"({"lat1":-23.5505,"lng1":-46.6333,"lat2":-22.9068,"lng2":-43.1729})";
  auto post = [](const std::string& target, const std::string& body) {
    return "POST " + target +
           " HTTP/1.1\r\nHost: engine.test\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::vector<Pipelined> requests = {
      {"GET /health HTTP/1.1\r\nHost: engine.test\r\n\r\n", "GET", "/health", 200},
      {post("/geo/distance", distance), "POST", "/geo/distance", 200},
      {post("/geo/distance", "{\"lat1\":"), "POST", "/geo/distance", 400},
      {"GET /nowhere HTTP/1.1\r\nHost: engine.test\r\n\r\n", "GET", "/nowhere", 404},
      {"OPTIONS /geo/distance HTTP/1.1\r\nHost: engine.test\r\nOrigin: https://erp.test\r\n"
       "Access-Control-Request-Method: POST\r\n\r\n",
       "OPTIONS", "/geo/distance", 200},
      {"GET /health HTTP/1.1\r\nHost: engine.test\r\n\r\n", "GET", "/health", 200},
  };
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.stderrText();

  // All at once, in one send, many times over so that several reads and
  // sends are involved.
  constexpr int kRounds = 50;
  std::string all;
  for (int i = 0; i < kRounds; ++i) {
    for (const Pipelined& r : requests) all += r.bytes;
  }
  Connection pipelined(server.port());
  ASSERT_TRUE(pipelined.send(all));
  const std::size_t total = kRounds * requests.size();
  ASSERT_EQ(pipelined.readResponses(total, false, 20s).size(), total);
  ASSERT_TRUE(server.waitForLogLines(total, 10s));
  const std::vector<std::string> lines = linesOf(server.stdoutText());
  ASSERT_EQ(lines.size(), total);
  const std::regex whole(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "([A-Z]+) http://engine\.test(\S+) HTTP/1\.1" from 127\.0\.0\.1:\d+ - (\d{3}) \d+B in [0-9.]+(ns|µs|ms|s))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Pipelined& r = requests[i % requests.size()];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, whole)) << i << ": " << lines[i];
    EXPECT_EQ(m[1], r.method) << i;
    EXPECT_EQ(m[2], r.target) << i;
    EXPECT_EQ(m[3], std::to_string(r.status)) << i;
  }

  // One at a time, each on a connection of its own.
  std::string expected;
  for (const Pipelined& r : requests) {
    Connection alone(server.port());
    ASSERT_TRUE(alone.send(r.bytes));
    ASSERT_EQ(alone.readResponses(1, false, 10s).size(), 1u) << r.target;
    expected += blankClock(alone.received());
  }
  std::string expectedAll;
  for (int i = 0; i < kRounds; ++i) expectedAll += expected;
  EXPECT_EQ(blankClock(pipelined.received()), expectedAll);
}

}  // namespace
}  // namespace tarnwel::testing
