// HTTP/1.1 framing and Host rules at the socket, from the table in
// tests/data/framing/cases.txt (which the nginx check in tests/deploy sends
// through the shipped proxy configuration too). Each request is sent without
// closing the sending side: a refused one must be answered 400 and closed
// at once, not left waiting for bytes that never come; a taken one gets
// exactly its replies, never a second one made of its body.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/server_harness.h"

namespace tarnwel::testing {
namespace {

using namespace std::chrono_literals;

struct FramingCase {
  std::string name;
  std::vector<int> statuses;  // of the service, in order
  std::string bytes;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// \r, \n, \t, \\ and \xHH of the table, as bytes.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char e = text[++i];
    if (e == 'r') out.push_back('\r');
    if (e == 'n') out.push_back('\n');
    if (e == 't') out.push_back('\t');
    if (e == '\\') out.push_back('\\');
    if (e == 'x' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    }
  }
  return out;
}

std::vector<FramingCase> readCases() {
  std::ifstream in(TARNWEL_DATA_DIR "/framing/cases.txt", std::ios::binary);
  std::vector<FramingCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> columns;
    std::istringstream split(line);
    for (std::string column; std::getline(split, column, '\t');) columns.push_back(column);
    if (columns.size() != 4) {
      ADD_FAILURE() << "not four columns: " << line;
      continue;
    }
    FramingCase c{columns[0], {}, unescape(columns[3])};
    std::istringstream statuses(columns[1]);
    for (std::string s; statuses >> s;) {
      if (s != "-") c.statuses.push_back(std::stoi(s));
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(Framing, EachRequestOfTheTableGetsItsRepliesAtOnce) {
  const std::vector<FramingCase> cases = readCases();
  ASSERT_GE(cases.size(), 20u) << "the table was not read";
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.stderrText();
  for (const FramingCase& c : cases) {
    Connection conn(server.port());
    ASSERT_TRUE(conn.ok());
    conn.send(c.bytes);  // the server may close before it took them all
    std::vector<Response> replies = conn.readResponses(c.statuses.size(), false, 5s);
    const bool refused = !c.statuses.empty() && c.statuses.back() == 400;
    if (refused) {
      EXPECT_TRUE(conn.readToClose(2s)) << c.name << ": left open after the 400";
    } else {
      // No reply beyond the expected ones, even once the client is done.
      conn.halfClose();
      EXPECT_TRUE(conn.readToClose(5s)) << c.name;
    }
    replies = parseAll(conn.received());
    std::vector<int> got;
    for (const Response& r : replies) got.push_back(r.status);
    EXPECT_EQ(got, c.statuses) << c.name << "\n" << conn.received();
  }
  EXPECT_EQ(server.request("GET /health HTTP/1.1\r\nHost: engine.test\r\n\r\n").status, 200);
}

}  // namespace
}  // namespace tarnwel::testing
