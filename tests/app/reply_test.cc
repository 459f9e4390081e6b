#include "app/reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/fake_writer.h"
#include "runtime/request_memory.h"

namespace tarnwel::app {
namespace {

using testing::FakeWriter;

// Both earlier Content-Type values give way to a single one, while the unrelated header keeps its
// place.
TEST(WriteJSON, ReplacesContentTypeSendsStatusAndOneBodyWithLineFeed) {
  FakeWriter w;
  w.fields.add("Access-Control-Allow-Origin", "*");
  w.fields.add("Content-Type", "text/html");
  w.fields.add("Content-Type", "text/plain");
  // std::map sorts by byte value, so "B" comes before "a" in the expected body.
  const std::map<std::string, std::string> value = {{"b", "x"}, {"B", "<y>"}, {"a", "z"}};
  writeJSON(w, 200, value);
  EXPECT_EQ(w.statuses, std::vector<int>{200});
  EXPECT_EQ(w.body, "{\"B\":\"\\u003cy\\u003e\",\"a\":\"z\",\"b\":\"x\"}\n");
  EXPECT_EQ(w.fields.list(), (std::vector<std::pair<std::string, std::string>>{
                                 {"Access-Control-Allow-Origin", "*"},
                                 {"Content-Type", "application/json"},
                             }));
}

// The expected size only sizes the buffer: the bytes are the same whether it
// is missing, too small, exact or far too large, and reply after reply on one
// thread.
TEST(WriteJSON, ExpectedSizeChangesNoByte) {
  std::vector<std::string> value;
  for (int i = 0; i < 3000; ++i) value.push_back("item <" + std::to_string(i) + ">");
  FakeWriter plain;
  writeJSON(plain, 200, value);
  ASSERT_GT(plain.body.size(), 60000u);
  for (const std::size_t expected : {std::size_t{1}, plain.body.size() / 3, plain.body.size(),
                                     plain.body.size() * 4, std::size_t{0}}) {
    FakeWriter w;
    writeJSON(w, 201, value, expected);
    EXPECT_EQ(w.statuses, std::vector<int>{201}) << expected;
    EXPECT_EQ(w.body, plain.body) << expected;
  }
}

// NaN and the infinities have no JSON form. The valid member "a" comes first, so an empty body
// shows that no partial output is sent, though the status still is.
TEST(WriteJSON, UnencodableValueLeavesAnEmptyBody) {
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    FakeWriter w;
    const std::map<std::string, double> value = {{"a", 1.5}, {"b", bad}};
    writeJSON(w, 200, value);
    EXPECT_EQ(w.statuses, std::vector<int>{200});
    EXPECT_EQ(w.body, "");
    EXPECT_EQ(w.fields.get("Content-Type"), "application/json");
  }
}

// Running out of memory while encoding leaves before any status is sent,
// so that the recoverer can answer it: never a 200 with an empty body. The
// allocation fails for real: this executable charges operator new to the
// current request memory account (app/charged_heap.cc).
TEST(WriteJSON, FailureWhileEncodingSendsNoStatus) {
  auto ceiling = std::make_shared<runtime::MemoryCeiling>(1 << 20);
  const std::vector<std::string> value(100000, "<<<<<<<<<<");  // 6.3 MB encoded
  FakeWriter w;
  {
    const runtime::MemoryScope scope(std::make_shared<runtime::RequestMemory>(ceiling));
    EXPECT_THROW(writeJSON(w, 200, value), runtime::MemoryCeilingReached);
  }
  EXPECT_TRUE(w.statuses.empty());
  EXPECT_EQ(w.body, "");
  EXPECT_EQ(ceiling->held(), 0u);
  // The same reply fits without the ceiling.
  writeJSON(w, 200, value);
  EXPECT_EQ(w.statuses, std::vector<int>{200});
  EXPECT_EQ(w.body.size(), 100000 * 63 + 2);  // "\u003c" x10 quoted, commas, brackets, line feed
}

TEST(WriteErr, Is400WithTheFixed30ByteBody) {
  FakeWriter w;
  writeErr(w);
  EXPECT_EQ(w.statuses, std::vector<int>{400});
  EXPECT_EQ(w.body, "{\"error\":\"invalid json body\"}\n");
  // The JSON text is 29 bytes and the line feed makes 30.
  EXPECT_EQ(w.body.size(), 30u);
  EXPECT_EQ(w.fields.get("Content-Type"), "application/json");
}

}  // namespace
}  // namespace tarnwel::app
