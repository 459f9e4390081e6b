/*
 * Checks how the reason for a refused request body is reported to the client and to the log. A
 * reason is turned into a bounded header value of printable ASCII, and refuseBody sends that value
 * beside a fixed 400 reply and raises the count for the error's kind. Log lines come from a
 * separate sampler that is handed its times, so these tests need no waiting.
 */
#include "app/refusal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/fake_writer.h"

namespace tarnwel::app {
namespace {

TEST(RefusalHeaderValue, EscapesEverythingButPrintableAscii) {
  struct Case {
    const char* name;
    // A std::string, not a C string, because the NUL case passes its length of 6; a C string would
    // end after "a".
    std::string why;
    std::string header;
  } cases[] = {
      {"plain", "qty: expected an integer, got 10.0", "qty: expected an integer, got 10.0"},
      {"quotes stay", R"(x: got "a")", R"(x: got "a")"},
      {"CR LF cannot split the header", "a\r\nX-Injected: 1", "a\\x0D\\x0AX-Injected: 1"},
      {"NUL, tab, DEL", std::string("a\0b\tc\x7F", 6), "a\\x00b\\x09c\\x7F"},
      {"backslash doubled, so \\x in the text is told apart", "a\\x0Db", "a\\\\x0Db"},
      {"UTF-8 byte by byte", "S\xC3\xA3o", "S\\xC3\\xA3o"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(refusalHeaderValue(c.why), c.header) << c.name;
}

TEST(RefusalHeaderValue, BoundedWithoutCuttingAnEscape) {
  const std::string exact(kRefusalHeaderBytes, 'a');
  // A value of exactly the limit stays whole; one byte more costs three bytes of text to make room
  // for "...".
  EXPECT_EQ(refusalHeaderValue(exact), exact);
  EXPECT_EQ(refusalHeaderValue(exact + "b"), std::string(kRefusalHeaderBytes - 3, 'a') + "...");
  // 196 plain bytes then a line feed: its 4-byte escape would pass 197.
  const std::string nearEnd = std::string(kRefusalHeaderBytes - 4, 'a') + "\n" + "tail";
  // Uncut, this would take 196 + 4 + 4 = 204 bytes, so it is shortened, and the escape is dropped
  // whole.
  EXPECT_EQ(refusalHeaderValue(nearEnd), std::string(kRefusalHeaderBytes - 4, 'a') + "...");
  // A hostile megabyte of CR LF stays within the bound and holds no CR or LF.
  const std::string hostile = refusalHeaderValue(std::string(1 << 20, '\r'));
  // A fiftieth escape would end at byte 200, past the 197 left for text.
  EXPECT_EQ(hostile.size(), 199u);  // 49 escapes of 4 bytes and "..."
  EXPECT_EQ(hostile.find_first_of("\r\n"), std::string::npos);
}

TEST(RefusalSampler, OneLinePerIntervalCountingTheRest) {
  using namespace std::chrono;
  RefusalSampler sampler(seconds(10));
  const steady_clock::time_point t0{seconds(1000)};
  std::vector<std::string> lines;
  auto offer = [&](steady_clock::duration at, const char* what) {
    if (auto line = sampler.offer(t0 + at, what)) lines.push_back(*line);
  };
  offer(seconds(0), "POST /geo/distance: lat1: expected a number, got false");
  // Times run from 0 to 4.99 s, all inside the interval opened by the line at 0 s, so all 500 are
  // held back.
  for (int i = 0; i < 500; ++i) offer(milliseconds(10 * i), "POST /geo/inside: flood");
  offer(seconds(10), "POST /dispatch/rank: not JSON at byte 3");
  offer(seconds(11), "POST /x: quiet");
  // The interval runs from the last line written, at 10 s, not from the offer held back at 11 s,
  // and the count restarted after that line.
  offer(seconds(20), "POST /x: again");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "body refused: POST /geo/distance: lat1: expected a number, got false",
                       "body refused: POST /dispatch/rank: not JSON at byte 3 (and 500 more since "
                       "the last line)",
                       "body refused: POST /x: again (and 1 more since the last line)",
                   }));
}

TEST(RefuseBody, KeepsTheFixedBodyAddsTheHeaderAndCounts) {
  http::Request r;
  r.method = "POST";
  r.path = "/geo/distance";
  // The count is not tied to an object made here, so the test compares against its earlier value
  // instead of assuming zero.
  const std::uint64_t before = refusalCount(json::ReadError::WrongKind);
  testing::FakeWriter w;
  refuseBody(w, r, json::ReadError::WrongKind, "lat1: expected a number, got \"1\"\r\n");
  EXPECT_EQ(w.statuses, std::vector<int>{400});
  EXPECT_EQ(w.body, "{\"error\":\"invalid json body\"}\n");
  EXPECT_EQ(w.fields.get("X-Refusal-Reason"), "lat1: expected a number, got \"1\"\\x0D\\x0A");
  EXPECT_EQ(w.fields.get("Content-Type"), "application/json");
  EXPECT_EQ(refusalCount(json::ReadError::WrongKind), before + 1);
}

}  // namespace
}  // namespace tarnwel::app
