#include "dispatch/odoo_time.h"

#include <gtest/gtest.h>

#include <string>

#include "fixed_clock.h"

namespace tarnwel::dispatch {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// Seconds since the Unix epoch of y-m-d h:mi:s UTC.
std::int64_t utc(int y, unsigned m, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return (sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s})
      .time_since_epoch()
      .count();
}

TEST(ParseOdooDT, AcceptedForms) {
  const std::int64_t ten = utc(2024, 3, 1, 10, 0, 0);
  struct Case {
    std::string text;
    std::int64_t seconds;
    std::int32_t nanos;
  } cases[] = {
      {"2024-03-01 10:00:00", ten, 0},
      {"2024-03-01T10:00:00Z", ten, 0},
      {"2024-03-01T10:00:00-03:00", utc(2024, 3, 1, 13, 0, 0), 0},
      {"2024-03-01T10:00:00+05:30", utc(2024, 3, 1, 4, 30, 0), 0},
      {"2024-03-01T23:30:00-03:00", utc(2024, 3, 2, 2, 30, 0), 0},  // crosses midnight
      {"2024-03-01 10:00:00.5", ten, 500000000},
      {"2024-03-01 10:00:00,5", ten, 500000000},
      {"2024-03-01T10:00:00.123456789Z", ten, 123456789},
      {"2024-03-01T10:00:00,25+00:00", ten, 250000000},
      {"2024-03-01 10:00:00.1234567899", ten, 123456789},  // past the ninth digit: dropped
      {"2024-03-01 10:00:00.000000001", ten, 1},
      {"2024-03-01 9:05:00", utc(2024, 3, 1, 9, 5, 0), 0},  // one-digit hour
      {"2024-03-01T9:05:00Z", utc(2024, 3, 1, 9, 5, 0), 0},
      {"2024-03-01 00:00:00", utc(2024, 3, 1, 0, 0, 0), 0},
      {"2024-02-29 23:59:59", utc(2024, 2, 29, 23, 59, 59), 0},  // leap day
      {"2000-02-29 12:00:00", utc(2000, 2, 29, 12, 0, 0), 0},
      {"0000-01-01 00:00:00", utc(0, 1, 1, 0, 0, 0), 0},  // far outside a nanosecond count's range
      {"9999-12-31 23:59:59", utc(9999, 12, 31, 23, 59, 59), 0},
      // White space around the text, ASCII and Unicode.
      {" \t2024-03-01 10:00:00\r\n", ten, 0},
      {"\v\f2024-03-01 10:00:00 ", ten, 0},
      {"\u00a02024-03-01 10:00:00\u00a0", ten, 0},
      {"\u3000\u20282024-03-01T10:00:00Z\u2029\u0085", ten, 0},
      {"\u2003\u202f\u205f\u16802024-03-01 10:00:00\u200a\u2000", ten, 0},
  };
  for (const auto& c : cases) {
    const std::optional<Instant> got = parseOdooDT(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->Seconds.time_since_epoch().count(), c.seconds) << c.text;
    EXPECT_EQ(got->Nanos, c.nanos) << c.text;
  }
}

TEST(ParseOdooDT, RefusedTexts) {
  const char* cases[] = {
      "",
      "   ",
      "\t\n\u00a0\u3000",
      "2024-03-01",            // date only
      "2024-03-01T10:00:00",   // RFC 3339 without a zone
      "2024-03-01 10:00:00Z",  // zone after the Odoo form
      "2024-03-01 10:00:00+00:00",
      "2024-03-01  10:00:00",  // two spaces
      "2024-03-01\t10:00:00",
      "2024-02-30 10:00:00",  // no such day
      "2023-02-29 10:00:00",  // not a leap year
      "1900-02-29 10:00:00",
      "2024-04-31 10:00:00",
      "2024-00-10 10:00:00",
      "2024-13-01 10:00:00",
      "2024-03-00 10:00:00",
      "2024-03-01 10:00:60",  // second 60
      "2024-03-01 10:60:00",
      "2024-03-01 24:00:00",
      "2024-03-01 010:00:00",  // three-digit hour
      "2024-03-01 10:0:00",    // one-digit minute
      "2024-03-01 10:00:0",
      "2024-3-01 10:00:00",
      "2024-03-1 10:00:00",
      "24-03-01 10:00:00",  // two-digit year
      "02024-03-01 10:00:00",
      "+2024-03-01 10:00:00",
      "2024-03-01 10:00:00.",  // separator without digits
      "2024-03-01 10:00:00.5x",
      "2024-03-01 10:00:00 x",      // trailing text
      "2024-03-01 10:00:00\u200b",  // zero-width space is not white space
      "2024-03-01t10:00:00Z",       // lower-case letters
      "2024-03-01T10:00:00z",
      "2024-03-01T10:00:00+0300",  // offset without colon
      "2024-03-01T10:00:00+3:00",
      "2024-03-01T10:00:00+03",
      "2024-03-01T10:00:00.Z",
      "2024-03-01T10:00:00Z ok",
      "2024/03/01 10:00:00",
      "2024-03-01 10:00",
      "2024-03-01 -1:00:00",
      "\3772024-03-01 10:00:00",  // byte 0xff (octal 377) before a valid text
  };
  for (const char* text : cases) EXPECT_FALSE(parseOdooDT(text).has_value()) << text;
}

TEST(SecondsBetween, WholeSecondsPlusNanosecondsWithSign) {
  const Instant a{sys_days{std::chrono::year{2024} / 3 / 1}, 250000000};
  const Instant b{a.Seconds + 10s, 0};
  EXPECT_EQ(secondsBetween(a, b), 9.75);
  EXPECT_EQ(secondsBetween(b, a), -9.75);
  EXPECT_EQ(secondsBetween(a, a), 0);
  const Instant c{a.Seconds, 750000000};
  EXPECT_EQ(secondsBetween(a, c), 0.5);
  EXPECT_EQ(secondsBetween(c, a), -0.5);
}

TEST(IsGPSStale, MoreThanFiveMinutesEitherWay) {
  const Clock now = testing::fixedClock();  // 2024-03-01 10:00:00 UTC
  struct Case {
    const char* writeDate;
    bool stale;
  } cases[] = {
      {"2024-03-01 10:00:00", false},
      {"2024-03-01 09:55:00", false},           // exactly 300 s before
      {"2024-03-01 09:54:59", true},            // 301 s before
      {"2024-03-01 09:54:59.999999999", true},  // 300.000000001 s before
      {"2024-03-01 10:05:00", false},           // exactly 300 s after
      {"2024-03-01 10:05:01", true},            // 301 s after
      {"2024-03-01 10:05:00.000000001", true},
      {"2024-03-01T07:05:00-03:00", false},  // 10:05 UTC
      {"2024-03-01T07:05:01-03:00", true},
      {"2024-03-01 09:50:00", true},  // ten minutes old
      {"0001-01-01 00:00:00", true},  // far in the past
      {"9999-12-31 23:59:59", true},  // far in the future
      {"", false},                    // no date: trusted
      {"   ", false},
      {"yesterday", false},  // unreadable: trusted
  };
  for (const auto& c : cases) EXPECT_EQ(isGPSStale(c.writeDate, now), c.stale) << c.writeDate;
}

TEST(IsGPSStale, SubSecondClockReading) {
  // now = 10:05:00.5: a write at 10:00:00.5 is exactly 300 s old.
  const Clock now = testing::fixedClock(testing::testNow() + 300s + 500ms);
  EXPECT_FALSE(isGPSStale("2024-03-01 10:00:00.5", now));
  EXPECT_TRUE(isGPSStale("2024-03-01 10:00:00.499999999", now));
}

TEST(TrimUnicodeSpace, KeepsInnerSpaceAndOtherBytes) {
  EXPECT_EQ(trimUnicodeSpace(" \u00a0a b\u2028 "), "a b");
  EXPECT_EQ(trimUnicodeSpace("\u200ba\u200b"), "\u200ba\u200b");  // not White_Space
  EXPECT_EQ(trimUnicodeSpace("\xc2"), "\xc2");                    // truncated sequence kept
  EXPECT_EQ(trimUnicodeSpace("\u3000"), "");
  // Wide spaces straight against text at either end, and text that only
  // ends in a lead or continuation byte.
  EXPECT_EQ(trimUnicodeSpace("\u2003x\u00a0"), "x");
  EXPECT_EQ(trimUnicodeSpace("\u0085\u2029x y\u205f\u202f"), "x y");
  EXPECT_EQ(trimUnicodeSpace("\u00e9x\u00e9"), "\u00e9x\u00e9");
}

}  // namespace
}  // namespace tarnwel::dispatch
