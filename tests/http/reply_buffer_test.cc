/*
 * Builds replies in a ReplyBuffer and compares the finished head and the body meant for the wire
 * with exact text. A handler's part comes first: fields, then a status, then body bytes. The
 * server's part follows, when finishHead adds the framing from the connection's state and a date.
 * The later tests cover reuse of one buffer for a next reply and what becomes of a large body
 * buffer.
 */
#include "http/reply_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwel::http {
namespace {

constexpr std::string_view kDate = "Wed, 16 Dec 2026 06:00:00 GMT";
// Spells out the date of kDate a second time, so the two must be changed together.
const std::string kDateLine = "Date: Wed, 16 Dec 2026 06:00:00 GMT\r\n";

// The head is copied into a string of its own, so the text compared does not depend on what
// happens to r afterwards.
std::string finished(ReplyBuffer& r, bool keepAlive = true, bool http10 = false) {
  r.finishHead(keepAlive, http10, kDate);
  return std::string(r.head());
}

TEST(ReplyBuffer, NoStatusIs200WithAnEmptyBody) {
  ReplyBuffer r;
  EXPECT_EQ(r.status(), 0);
  EXPECT_EQ(finished(r), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + kDateLine + "\r\n");
  EXPECT_EQ(r.wireBody(false), "");
}

TEST(ReplyBuffer, StatusAndFieldsAreFixedByTheFirstWriteHeader) {
  ReplyBuffer r;
  r.headers().set("X-Before", "1");
  r.writeHeader(201);
  r.headers().set("X-After", "1");
  r.writeHeader(500);
  r.write("a");
  r.write("bc");
  EXPECT_EQ(r.status(), 201);
  EXPECT_EQ(finished(r),
            "HTTP/1.1 201 Created\r\nX-Before: 1\r\nContent-Length: 3\r\n" + kDateLine + "\r\n");
  EXPECT_EQ(r.wireBody(false), "abc");
}

TEST(ReplyBuffer, WriteSends200First) {
  ReplyBuffer r;
  r.headers().set("Content-Type", "text/plain");
  EXPECT_EQ(r.write("hello"), 5u);
  r.writeHeader(404);  // too late
  EXPECT_EQ(r.status(), 200);
  EXPECT_EQ(finished(r, false),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n" + kDateLine +
                "Connection: close\r\n\r\n");
}

TEST(ReplyBuffer, StatusOutsideThreeDigitsIs500) {
  // A 0 passed in is a bad status and becomes 500, while a status() of 0 on a fresh buffer means
  // that none was sent yet.
  for (int status : {-1, 0, 99, 1000, 100000}) {
    ReplyBuffer r;
    r.writeHeader(status);
    EXPECT_EQ(r.status(), 500) << status;
  }
  for (int status : {100, 999}) {
    ReplyBuffer r;
    r.writeHeader(status);
    EXPECT_EQ(r.status(), status);
  }
}

// The body is counted in Content-Length but not sent for HEAD; statuses
// without a body send neither.
TEST(ReplyBuffer, WireBody) {
  const struct {
    int status;
    bool headRequest;
    std::string_view want;
  } cases[] = {
      {200, false, "body"}, {200, true, ""},  {204, false, ""},
      {304, false, ""},     {101, false, ""}, {500, false, "body"},
  };
  for (const auto& c : cases) {
    ReplyBuffer r;
    r.writeHeader(c.status);
    r.write("body");
    EXPECT_EQ(r.wireBody(c.headRequest), c.want) << c.status << " head " << c.headRequest;
  }
}

TEST(ReplyBuffer, ResetLeavesNothingOfTheLastReply) {
  ReplyBuffer r;
  r.headers().set("X-First", "1");
  r.writeHeader(418);
  r.write("first body");
  finished(r);
  r.reset();
  EXPECT_EQ(r.status(), 0);
  EXPECT_TRUE(r.headers().list().empty());
  EXPECT_EQ(r.bodySize(), 0u);
  r.write("2nd");
  // The length is 3, for "2nd" alone: the 10 bytes of the first body are no longer counted.
  EXPECT_EQ(finished(r, true, true), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + kDateLine +
                                         "Connection: keep-alive\r\n\r\n");
  EXPECT_EQ(r.wireBody(false), "2nd");
}

TEST(ReplyBuffer, ShrinkBodyFreesOnlyALargeBuffer) {
  ReplyBuffer r;
  r.write(std::string(100, 'x'));
  r.shrinkBody(1 << 20);
  EXPECT_EQ(r.wireBody(false), std::string(100, 'x'));  // small: kept as it is
  // The body is now 100 + 2097152 bytes, past the limit of 1048576. The shrink then drops the body
  // with its buffer, so it belongs after the bytes have been used.
  r.write(std::string(2 << 20, 'y'));
  r.shrinkBody(1 << 20);
  EXPECT_EQ(r.bodySize(), 0u);
}

// A large body buffer is given up whole, bytes and capacity, for the caller
// to free elsewhere; a smaller one stays, and so does its body.
TEST(ReplyBuffer, TakeBodyOfGivesUpOnlyABufferAtLeastThatLarge) {
  // A string's capacity may be somewhat larger than its size; the 64 bytes missing in the second
  // case leave room for that below the limit.
  struct Case {
    std::size_t bodyBytes;
    std::size_t minCapacity;
    bool taken;
  } cases[] = {
      {100, 1 << 20, false},
      {(1 << 20) - 64, 1 << 20, false},
      {1 << 20, 1 << 20, true},
      {3 << 20, 1 << 20, true},
  };
  for (const Case& c : cases) {
    ReplyBuffer r;
    std::string bytes(c.bodyBytes, 'b');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    // Copied before writeSwapped, which may leave other contents in bytes.
    const std::string want = bytes;
    r.writeSwapped(bytes);
    std::string took = r.takeBodyOf(c.minCapacity);
    if (c.taken) {
      EXPECT_EQ(took, want) << c.bodyBytes;
      EXPECT_EQ(r.bodySize(), 0u) << c.bodyBytes;
      EXPECT_EQ(r.wireBody(false), "") << c.bodyBytes;
    } else {
      // Nothing taken means a string that owns no heap buffer, with the capacity of a default one.
      EXPECT_EQ(took.capacity(), std::string().capacity()) << c.bodyBytes;
      EXPECT_EQ(r.wireBody(false), want) << c.bodyBytes;
    }
  }
}

}  // namespace
}  // namespace tarnwel::http
