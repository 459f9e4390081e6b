/*
 * Wraps a fake writer that logs the statuses and body text reaching it, then compares that log
 * with what the wrapper itself reports. One status gets through, the first, whether set by
 * writeHeader or implied by a write. Headers are shared with the wrapped reply.
 */
#include "http/status_recorder.h"

#include <gtest/gtest.h>

#include "http/fake_writer.h"

namespace tarnwel::http {
namespace {

using testing::FakeWriter;

TEST(StatusRecorder, FirstStatusWinsAndLaterOnesNeverReachTheReply) {
  FakeWriter inner;
  StatusRecorder rec(inner);
  EXPECT_EQ(rec.status(), 0);
  EXPECT_FALSE(rec.statusSent());
  rec.writeHeader(404);
  rec.writeHeader(500);
  rec.writeHeader(504);
  EXPECT_EQ(rec.status(), 404);
  EXPECT_TRUE(rec.statusSent());
  EXPECT_EQ(inner.statuses, std::vector<int>{404});
}

TEST(StatusRecorder, WriteSends200FirstAndCountsAcceptedBytes) {
  FakeWriter inner;
  // The limit holds per call: "hello" is cut to "hel" (3), then the newline fits whole (1), so
  // bytes() is 4 and not the 6 offered.
  inner.acceptLimit = 3;
  StatusRecorder rec(inner);
  EXPECT_EQ(rec.write("hello"), 3u);
  EXPECT_EQ(rec.write("\n"), 1u);
  rec.writeHeader(500);  // too late: 200 went out with the first byte
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.bytes(), 4u);
  EXPECT_EQ(inner.statuses, std::vector<int>{200});
  EXPECT_EQ(inner.body, "hel\n");
}

TEST(StatusRecorder, WriteAfterExplicitStatusKeepsIt) {
  FakeWriter inner;
  StatusRecorder rec(inner);
  rec.writeHeader(400);
  rec.write("{}");
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(inner.statuses, std::vector<int>{400});
  EXPECT_EQ(rec.bytes(), 2u);
}

TEST(StatusRecorder, HeadersAreTheWrappedReplys) {
  FakeWriter inner;
  StatusRecorder rec(inner);
  rec.headers().set("Content-Type", "application/json");
  EXPECT_EQ(&rec.headers(), &inner.fields);
  EXPECT_EQ(inner.fields.get("content-type"), "application/json");
}

}  // namespace
}  // namespace tarnwel::http
