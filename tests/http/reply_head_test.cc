/*
 * Pins the bytes of a reply head, from the status line to the empty line that ends it. A case
 * turns a list of pairs into Headers, appends the head to a string and compares the whole string,
 * so order, letter case and line ends all count. appendReplyHead is tested as a whole, and its two
 * halves, the status with the handler's fields and the server's framing, also on their own. The
 * date is passed in as text, which keeps the results fixed; the functions that make that text are
 * tested at the end.
 */
#include "http/reply_head.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/middleware.h"

namespace tarnwel::http {
namespace {

constexpr std::string_view kDate = "Wed, 16 Dec 2026 06:00:00 GMT";

// Uses add, not set, so a repeated name stays in the list as a second field. The case with "vary"
// and "Vary" needs both to arrive.
Headers fieldsOf(std::vector<std::pair<std::string, std::string>> list) {
  Headers h;
  for (const auto& [name, value] : list) h.add(name, value);
  return h;
}

struct HeadCase {
  const char* name;
  int status;
  std::vector<std::pair<std::string, std::string>> fields;
  // Holds what the server knows about the reply: body length, connection state and date. A member
  // that a case leaves out takes its default, and with keepAlive and http10 both left out no
  // Connection line is expected.
  Framing framing;
  std::string want;
};

TEST(ReplyHead, ExactBytes) {
  const HeadCase cases[] = {
      {"plain 200 kept alive",
       200,
       {},
       {.bodyLength = 5, .date = kDate},
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: Wed, 16 Dec 2026 06:00:00 GMT\r\n\r\n"},
      {"fields in order, letter case and repeats kept",
       201,
       {{"Content-Type", "application/json"}, {"vary", "Origin"}, {"Vary", "Accept"}},
       {.bodyLength = 2, .date = kDate},
       "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nvary: Origin\r\n"
       "Vary: Accept\r\nContent-Length: 2\r\nDate: Wed, 16 Dec 2026 06:00:00 GMT\r\n\r\n"},
      {"closing connection",
       400,
       {{"Content-Type", "text/plain; charset=utf-8"}},
       {.bodyLength = 15, .keepAlive = false, .date = kDate},
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 15\r\nDate: Wed, 16 Dec 2026 06:00:00 GMT\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0 kept alive",
       200,
       {},
       {.bodyLength = 0, .http10 = true, .date = kDate},
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: Wed, 16 Dec 2026 06:00:00 GMT\r\n"
       "Connection: keep-alive\r\n\r\n"},
      {"HTTP/1.0 closing says close only",
       200,
       {},
       {.bodyLength = 0, .keepAlive = false, .http10 = true, .date = kDate},
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: Wed, 16 Dec 2026 06:00:00 GMT\r\n"
       "Connection: close\r\n\r\n"},
      {"204 has no Content-Length",
       204,
       {{"X-A", "1"}},
       {.bodyLength = 3, .date = kDate},
       "HTTP/1.1 204 No Content\r\nX-A: 1\r\nDate: Wed, 16 Dec 2026 06:00:00 GMT\r\n\r\n"},
      {"304 has no Content-Length",
       304,
       {},
       {.bodyLength = 3, .date = kDate},
       "HTTP/1.1 304 Not Modified\r\nDate: Wed, 16 Dec 2026 06:00:00 GMT\r\n\r\n"},
      {"1xx has no Content-Length",
       101,
       {},
       {.bodyLength = 0, .date = kDate},
       "HTTP/1.1 101 Switching Protocols\r\nDate: Wed, 16 Dec 2026 06:00:00 GMT\r\n\r\n"},
      {"unregistered status has an empty reason",
       299,
       {},
       {.bodyLength = 0, .date = kDate},
       "HTTP/1.1 299 \r\nContent-Length: 0\r\nDate: Wed, 16 Dec 2026 06:00:00 GMT\r\n\r\n"},
      {"three-digit status beyond 599",
       999,
       {},
       {.bodyLength = 0, .date = kDate},
       "HTTP/1.1 999 \r\nContent-Length: 0\r\nDate: Wed, 16 Dec 2026 06:00:00 GMT\r\n\r\n"},
      {"503 with Retry-After",
       503,
       {{"Retry-After", "5"}},
       {.bodyLength = 0, .date = kDate},
       "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\n"
       "Date: Wed, 16 Dec 2026 06:00:00 GMT\r\n\r\n"},
      {"large body length",
       200,
       {},
       {.bodyLength = 67108864, .date = kDate},
       "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\nDate: Wed, 16 Dec 2026 06:00:00 "
       "GMT\r\n\r\n"},
  };
  for (const auto& c : cases) {
    // A new string for each case, because the head is appended and would otherwise follow the one
    // before.
    std::string out;
    appendReplyHead(out, c.status, fieldsOf(c.fields), c.framing);
    EXPECT_EQ(out, c.want) << c.name;
  }
}

// Fields the handler may not send are dropped, whatever stands around them.
TEST(ReplyHead, RefusedFieldsAreLeftOut) {
  const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> cases[] = {
      {"server-owned names in any letter case",
       {{"Date", "yesterday"},
        {"CONNECTION", "upgrade"},
        {"content-length", "99"},
        {"Transfer-Encoding", "chunked"}}},
      {"CR or LF in a value",
       {{"X-Split", "a\r\nSet-Cookie: evil=1"}, {"X-Lf", "a\nb"}, {"X-Cr", "a\rb"}}},
      {"CR or LF in a name", {{"X-Bad\r\nInjected", "1"}, {"X\nY", "1"}}},
  };
  // The Date and Content-Length here are the server's own. "yesterday" and "99" from the refused
  // fields must not show up, either in place of these or beside them.
  const std::string want =
      "HTTP/1.1 200 OK\r\nX-Keep: before\r\nX-Keep: after\r\nContent-Length: 0\r\n"
      "Date: Wed, 16 Dec 2026 06:00:00 GMT\r\n\r\n";
  for (const auto& [name, refused] : cases) {
    // Each refused list stands between two X-Keep fields. Both must come out, which shows that
    // dropping a field neither ends the loop over the fields nor takes a neighbour along.
    std::vector<std::pair<std::string, std::string>> fields{{"X-Keep", "before"}};
    fields.insert(fields.end(), refused.begin(), refused.end());
    fields.emplace_back("X-Keep", "after");
    std::string out;
    appendReplyHead(out, 200, fieldsOf(fields), {.bodyLength = 0, .date = kDate});
    EXPECT_EQ(out, want) << name;
  }
}

// Names that only look like the server's own (same length, or a prefix)
// are the handler's.
TEST(ReplyHead, NamesNearTheServersOwnAreKept) {
  std::string out;
  // "Data" is as long as "Date", and "Transfer-Encodinx" differs from the server's name in its
  // last letter alone, so neither a check of the length nor one of the first letters is enough.
  // "Connections" and "Content-Lengths" have a whole server name as their prefix. The framing half
  // is not called here, so the expected text stops after the last field, without the empty line.
  appendStatusAndFields(out, 200,
                        fieldsOf({{"Data", "1"},
                                  {"Connections", "2"},
                                  {"Content-Lengths", "3"},
                                  {"Content-Language", "de"},
                                  {"Transfer-Encodinx", "4"},
                                  {"Keep-Alive", "timeout=5"}}));
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\nData: 1\r\nConnections: 2\r\nContent-Lengths: 3\r\n"
            "Content-Language: de\r\nTransfer-Encodinx: 4\r\nKeep-Alive: timeout=5\r\n");
}

TEST(ReplyHead, AppendsToWhatTheBufferHolds) {
  std::string out = "kept";
  // The framing half ends the head with the empty line, so it has to be appended last, after the
  // status and the fields.
  appendFraming(out, 200, {.bodyLength = 1, .keepAlive = false, .date = kDate});
  EXPECT_EQ(out,
            "keptContent-Length: 1\r\nDate: Wed, 16 Dec 2026 06:00:00 GMT\r\n"
            "Connection: close\r\n\r\n");
}

// The CORS fields every reply carries go out as one pre-written block, in
// their order, among the handler's own, with the same bytes as fields set
// one by one.
TEST(ReplyHead, CorsFieldsOnTheWire) {
  // Written out by hand rather than built from the constants of the code under test, so a changed
  // value shows up as a difference.
  const std::string cors =
      "Access-Control-Allow-Origin: *\r\n"
      "Access-Control-Allow-Headers: Content-Type, Authorization\r\n"
      "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"
      "Access-Control-Expose-Headers: Retry-After, X-Refusal-Reason\r\n";
  const std::string framing = "Content-Length: 2\r\nDate: " + std::string(kDate) + "\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before, after;
    std::string want;
  } cases[] = {
      {"alone", {}, {}, "HTTP/1.1 200 OK\r\n" + cors + framing},
      {"then the handler's",
       {},
       {{"Content-Type", "application/json"}},
       "HTTP/1.1 200 OK\r\n" + cors + "Content-Type: application/json\r\n" + framing},
      {"after a field set earlier, before a later one",
       {{"Vary", "Origin"}},
       {{"Retry-After", "5"}},
       "HTTP/1.1 200 OK\r\nVary: Origin\r\n" + cors + "Retry-After: 5\r\n" + framing},
  };
  for (const auto& c : cases) {
    // The order of these three steps is the order on the wire: the earlier field, the CORS block,
    // then the later fields. In the last case Retry-After is set as a field although the same word
    // stands in the block as a value, and it must still get a line of its own.
    Headers h = fieldsOf(c.before);
    setCorsHeaders(h);
    for (const auto& [name, value] : c.after) h.set(name, value);
    std::string out;
    appendReplyHead(out, 200, h, {.bodyLength = 2, .date = kDate});
    EXPECT_EQ(out, c.want) << c.name;
  }
  // Ties the constant to the text in the block above, so that the two cannot drift apart.
  EXPECT_EQ(kCorsExposeHeaders, "Retry-After, X-Refusal-Reason");
}

TEST(ReplyHead, ImfFixdate) {
  // The cases cover the epoch, a day of the month below ten, which keeps its leading zero, and 29
  // February of 2000, a century year that is a leap year.
  const std::pair<std::time_t, const char*> cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1797400800, "Wed, 16 Dec 2026 06:00:00 GMT"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(imfFixdate(t), want) << t;
}

TEST(ReplyHead, CurrentDateIsNow) {
  // The clock is read on both sides of the call, since a second may turn over in between; the date
  // may match either reading.
  const std::time_t before = std::time(nullptr);
  const std::string date(currentDate());
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(date == imfFixdate(before) || date == imfFixdate(after)) << date;
}

}  // namespace
}  // namespace tarnwel::http
