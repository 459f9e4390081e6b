/*
 * Pins down the header list: lookups ignore case, while stored names keep the spelling and order
 * in which they were added. add appends a line even when the name exists, and set leaves a single
 * line for it.
 */
#include "http/exchange.h"

#include <gtest/gtest.h>

namespace tarnwel::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(Headers, NamesIgnoreAsciiCase) {
  Headers h;
  h.add("Content-Type", "text/plain");
  h.add("X-Two", "1");
  h.add("x-two", "2");
  EXPECT_EQ(h.get("content-type"), "text/plain");
  EXPECT_EQ(h.get("X-TWO"), "1");
  EXPECT_TRUE(h.has("x-Two"));
  EXPECT_FALSE(h.has("X-Tw"));
  EXPECT_EQ(h.get("Missing"), "");
}

// The surviving line keeps its old spelling, Allow, although set was called with ALLOW. A name not
// yet present goes to the end.
TEST(Headers, SetReplacesEveryLineKeepingTheFirstPosition) {
  Headers h;
  h.add("Allow", "GET");
  h.add("Vary", "Origin");
  h.add("allow", "POST");
  h.set("ALLOW", "PUT");
  h.set("New", "1");
  EXPECT_EQ(h.list(), (Fields{{"Allow", "PUT"}, {"Vary", "Origin"}, {"New", "1"}}));
}

TEST(Headers, ClearedHeadersReuseTheirBuffersButHoldOnlyNewFields) {
  Headers h;
  h.add("Access-Control-Allow-Origin", "a long value that will not fit inline");
  h.add("Short", "x");
  h.clear();
  EXPECT_TRUE(h.list().empty());
  EXPECT_FALSE(h.has("Short"));
  h.set("Content-Type", "application/json");
  h.add("B", "2");
  h.add("C", "3");
  EXPECT_EQ(h.list(), (Fields{{"Content-Type", "application/json"}, {"B", "2"}, {"C", "3"}}));
}

}  // namespace
}  // namespace tarnwel::http
