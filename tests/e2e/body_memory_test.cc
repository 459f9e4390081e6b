// The ceiling on memory held by request bodies (BODY_MEMORY_LIMIT_MB), over
// real sockets: while one client holds a body open, another whose body would
// go over the ceiling is refused at once with 503, and is let in again once
// the first body is gone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "e2e/server_harness.h"

namespace tarnwel::testing {
namespace {

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: engine.test\r\n\r\n";

// A /geo/distance body of exactly `size` bytes: the JSON object, then spaces.
std::string paddedDistance(std::size_t size) {
  std::string body = R"({"lat1":0,"lng1":0,"lat2":0,"lng2":1})";
  body.resize(size, ' ');
  return body;
}

std::string head(const std::string& path, std::size_t length, const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: engine.test\r\n" + extra +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

void expectRefused(Connection& c, const char* what) {
  EXPECT_TRUE(c.readToClose(std::chrono::seconds(10))) << what;
  const auto replies = parseAll(c.received());
  ASSERT_EQ(replies.size(), 1u) << what << ": " << c.received();
  const Response& r = replies[0];
  EXPECT_EQ(r.status, 503) << what;
  EXPECT_EQ(r.header("Retry-After"), "5") << what;
  EXPECT_EQ(r.header("Connection"), "close") << what;
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << what;
  EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS") << what;
  EXPECT_EQ(r.body, "") << what;
}

TEST(BodyMemory, BodyOverTheCeilingIsRefusedWhileAnotherIsHeld) {
  ServerOptions options;
  options.env = {"BODY_MEMORY_LIMIT_MB=1"};
  ServerProcess server(options);
  ASSERT_TRUE(server.ready()) << server.stderrText();

  // The first client's 700,000-byte body is granted when its header is done:
  // the interim reply comes only after that.
  constexpr std::size_t kHeld = 700000;
  Connection holder(server.port());
  ASSERT_TRUE(holder.send(head("/geo/distance", kHeld, "Expect: 100-continue\r\n")));
  ASSERT_TRUE(holder.readUntil(
      [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; },
      std::chrono::seconds(10)));
  ASSERT_EQ(holder.received().rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << holder.received();
  const std::string held = paddedDistance(kHeld);
  ASSERT_TRUE(holder.send(std::string_view(held).substr(0, kHeld / 2)));

  {
    // 500,000 more declared bytes would make 1,200,000 > 1 MiB.
    Connection c(server.port());
    ASSERT_TRUE(c.send(head("/purchase/optimize", 500000)));
    expectRefused(c, "declared");
  }
  {
    Connection c(server.port());
    bool sent = c.send(
        "POST /purchase/optimize HTTP/1.1\r\nHost: engine.test\r\nTransfer-Encoding: "
        "chunked\r\n\r\n");
    const std::string chunk = "186a0\r\n" + std::string(100000, ' ') + "\r\n";
    for (int i = 0; i < 10 && sent; ++i) sent = c.send(chunk);
    expectRefused(c, "chunked");
  }
  EXPECT_EQ(server.request(kHealth).status, 200);

  ASSERT_TRUE(server.waitForLogLines(3));
  std::istringstream log(server.stdoutText());
  std::string line;
  int refusedLines = 0;
  while (std::getline(log, line)) {
    if (line.find("\"POST http://engine.test/purchase/optimize HTTP/1.1\" from 127.0.0.1:") !=
            std::string::npos &&
        line.find(" - 503 0B in ") != std::string::npos) {
      ++refusedLines;
    }
  }
  EXPECT_EQ(refusedLines, 2) << server.stdoutText();

  // Once the held body is answered its memory is free again.
  ASSERT_TRUE(holder.send(std::string_view(held).substr(kHeld / 2)));
  const auto answered = holder.readResponses(2);
  ASSERT_EQ(answered.size(), 2u) << holder.received();
  EXPECT_EQ(answered[1].status, 200) << answered[1].body;

  Connection after(server.port());
  ASSERT_TRUE(after.send(head("/geo/distance", 500000) + paddedDistance(500000)));
  const auto replies = after.readResponses(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 200) << replies[0].body;
}

}  // namespace
}  // namespace tarnwel::testing
