/*
 * Checks the health reply byte for byte, first the UTC time text by itself, then the whole reply
 * with a clock set through the Context.
 */
#include "app/health.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "http/fake_writer.h"

namespace tarnwel::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeWriter;
using testing::makeRequest;
using TimePoint = std::chrono::system_clock::time_point;

// Fractions round down, not towards zero: 1 ms before the epoch belongs to 23:59:59 of the day
// before.
TEST(UtcSeconds, TruncatesToTheWholeSecondInUtc) {
  // A local zone three hours behind UTC must not show through.
  setenv("TZ", "XYZ+03", 1);
  // Makes the C library take up the new TZ value before any conversion.
  tzset();
  struct Case {
    TimePoint t;
    const char* text;
  } cases[] = {
      {TimePoint(1767366245s), "2026-01-02T15:04:05Z"},
      {TimePoint(1767366245s + 999999us), "2026-01-02T15:04:05Z"},
      {TimePoint(0s), "1970-01-01T00:00:00Z"},
      {TimePoint(-1ms), "1969-12-31T23:59:59Z"},
      {TimePoint(951782400s), "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(utcSeconds(c.t), c.text);
}

// The query and the body are set to show that neither affects the reply.
TEST(HandleHealth, RepliesWithTheContextClock) {
  Context ctx;
  ctx.clock = [] { return TimePoint(1767366245s + 500ms); };
  FakeWriter w;
  http::Request r = makeRequest("GET", "/health", "x=1");
  r.body = "ignored";
  handleHealth(ctx, w, r);
  EXPECT_EQ(w.statuses, std::vector<int>{200});
  EXPECT_EQ(w.fields.get("Content-Type"), "application/json");
  EXPECT_EQ(w.body,
            "{\"service\":\"tarnwel-engine\",\"status\":\"healthy\","
            "\"time\":\"2026-01-02T15:04:05Z\"}\n");
}

// The fourth call steps back 61 seconds, to a time that differs from the first only in its minute,
// so comparing the seconds field alone would not be enough. The last returns to the third call's
// second.
TEST(HandleHealth, EachReplyShowsItsOwnSecond) {
  // One thread, one kept reply: a new second, or the clock going back, must
  // never answer with the text of an earlier call.
  const struct {
    TimePoint now;
    const char* time;
  } calls[] = {
      {TimePoint(1767366245s), "2026-01-02T15:04:05Z"},
      {TimePoint(1767366245s + 999ms), "2026-01-02T15:04:05Z"},
      {TimePoint(1767366246s), "2026-01-02T15:04:06Z"},
      {TimePoint(1767366185s), "2026-01-02T15:03:05Z"},
      {TimePoint(1767366246s + 1ms), "2026-01-02T15:04:06Z"},
  };
  for (const auto& c : calls) {
    Context ctx;
    // Capturing by reference is enough, as the handler runs within this iteration.
    ctx.clock = [&] { return c.now; };
    FakeWriter w;
    http::Request r = makeRequest("GET", "/health");
    handleHealth(ctx, w, r);
    EXPECT_EQ(w.body,
              std::string("{\"service\":\"tarnwel-engine\",\"status\":\"healthy\",\"time\":\"") +
                  c.time + "\"}\n")
        << c.time;
  }
}

}  // namespace
}  // namespace tarnwel::app
