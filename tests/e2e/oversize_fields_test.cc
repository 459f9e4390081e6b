// Client bytes that reach the parser's own limits: long header and trailer
// fields, long chunk lines, long targets and methods, many fields. Each is
// answered (431 or 400 by the server itself when it is over a limit, the
// routes' reply when it is within them) and the service serves on.
#include <gtest/gtest.h>

#include <string>

#include "e2e/server_harness.h"

namespace tarnwel::testing {
namespace {

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: engine.test\r\n\r\n";
const std::string kDistance = R"({"lat1":0,"lng1":0,"lat2":0,"lng2":1})";

std::string getWith(const std::string& fields) {
  return "GET /health HTTP/1.1\r\nHost: engine.test\r\n" + fields + "\r\n";
}

// A chunked POST of kDistance in one chunk, announced by `chunkLine`, with
// `trailers` after the last chunk.
std::string chunked(const std::string& trailers, const std::string& chunkLine = "25") {
  return "POST /geo/distance HTTP/1.1\r\nHost: engine.test\r\nTransfer-Encoding: chunked\r\n\r\n" +
         chunkLine + "\r\n" + kDistance + "\r\n0\r\n" + trailers + "\r\n";
}

std::string fields(int count, std::size_t valueBytes) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += "X-F" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
  }
  return out;
}

TEST(OversizeFields, EachIsAnsweredAndServingGoesOn) {
  const std::string longest(65533, 'n');
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"100,000-byte header name", getWith(std::string(100000, 'N') + ": v\r\n"), 431},
      {"70,000-byte header name", getWith(std::string(70000, 'N') + ": v\r\n"), 431},
      {"70,000-byte header value", getWith("X-A: " + std::string(70000, 'v') + "\r\n"), 431},
      {"65,534-byte header name", getWith(longest + "N: v\r\n"), 431},
      {"65,533-byte header name, the longest taken", getWith(longest + ": v\r\n"), 200},
      {"65,533-byte header value, the longest taken", getWith("X-A: " + longest + "\r\n"), 200},
      {"100,000-byte trailer name", chunked(std::string(100000, 'T') + ": v\r\n"), 431},
      {"100,000-byte trailer value", chunked("T: " + std::string(100000, 'v') + "\r\n"), 431},
      {"trailer fields over 1 MiB", chunked(fields(20, 60000)), 431},
      {"trailer of the longest value", chunked("T: " + longest + "\r\n"), 200},
      {"chunk size over 64 bits", chunked("", "1ffffffffffffffff"), 400},
      {"chunk size not hexadecimal", chunked("", "2g"), 400},
      {"100,000-byte chunk extension", chunked("", "25;" + std::string(100000, 'e')), 200},
      {"chunk line over 1 MiB", chunked("", "25;" + std::string(1200000, 'e')), 400},
      {"100,000-byte target", "GET /" + std::string(100000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       404},
      {"target over 1 MiB", "GET /" + std::string(1100000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       431},
      {"absolute target with a 100,000-byte host",
       "GET http://" + std::string(100000, 'h') + "/health HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"100,000-byte method", std::string(100000, 'M') + " /health HTTP/1.1\r\nHost: x\r\n\r\n",
       405},
      {"20,000 header fields", getWith(fields(20000, 8)), 200},
      {"header block over 1 MiB", getWith(fields(20, 60000)), 431},
  };
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.stderrText();
  for (const Case& c : cases) {
    Connection conn(server.port());
    ASSERT_TRUE(conn.ok()) << c.name;
    conn.send(c.request);  // the server may answer and close before it has all of it
    const auto replies = conn.readResponses(1, false, std::chrono::seconds(20));
    ASSERT_EQ(replies.size(), 1u) << c.name << "\n" << server.stderrText();
    EXPECT_EQ(replies[0].status, c.status) << c.name;
    if (c.status == 431 || c.status == 400) {
      EXPECT_EQ(replies[0].header("Connection"), "close") << c.name;
      EXPECT_EQ(replies[0].body,
                c.status == 431 ? "431 Request Header Fields Too Large" : "400 Bad Request")
          << c.name;
    }
    const Response health = server.request(kHealth);
    EXPECT_EQ(health.status, 200) << "after " << c.name << "\n" << server.stderrText();
  }
  EXPECT_EQ(server.waitExit(std::chrono::milliseconds(0)), -1) << server.stderrText();
  EXPECT_EQ(server.stderrText().find("terminate"), std::string::npos) << server.stderrText();
}

}  // namespace
}  // namespace tarnwel::testing
