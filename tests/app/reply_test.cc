/*
 * Checks the exact status, headers and body bytes that writeJSON and writeErr leave in a
 * FakeWriter.
 */
#include "app/reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "http/fake_writer.h"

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
