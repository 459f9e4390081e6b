/*
 * Checks the header container through its public calls: lookups that ignore ASCII case,
 * replacement in place, refilling after a clear, and a prebuilt block of fields set in one step.
 * The block test compares two routes to the same result. It applies a list of steps to one
 * Headers, then holds the outcome against a second Headers filled by plain adds and against head
 * text joined by hand, so order, spelling, lookups and written bytes all have to agree.
 */
#include "http/exchange.h"

#include <gtest/gtest.h>

#include "http/reply_head.h"

namespace tarnwel::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Uses add rather than set, so a list that repeats a name, such as X-One and x-one, keeps both
// lines in their order.
Headers fieldsOf(const Fields& list) {
  Headers h;
  for (const auto& [name, value] : list) h.add(name, value);
  return h;
}

TEST(Headers, NamesIgnoreAsciiCase) {
  Headers h;
  h.add("Content-Type", "text/plain");
  h.add("X-Two", "1");
  h.add("x-two", "2");
  EXPECT_EQ(h.get("content-type"), "text/plain");
  // Two lines share this name, and get answers with the first, 1 rather than 2.
  EXPECT_EQ(h.get("X-TWO"), "1");
  EXPECT_TRUE(h.has("x-Two"));
  EXPECT_FALSE(h.has("X-Tw"));
  EXPECT_EQ(h.get("Missing"), "");
}

TEST(Headers, SetReplacesEveryLineKeepingTheFirstPosition) {
  Headers h;
  h.add("Allow", "GET");
  h.add("Vary", "Origin");
  h.add("allow", "POST");
  // The lines Allow and allow become one: the first keeps its place and its own spelling, and the
  // later one goes. New matches no line, so it is appended.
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
  // Three fields follow where two stood, and the first value is shorter than the old one, so
  // leftover text or a leftover line would show in the comparison.
  h.set("Content-Type", "application/json");
  h.add("B", "2");
  h.add("C", "3");
  EXPECT_EQ(h.list(), (Fields{{"Content-Type", "application/json"}, {"B", "2"}, {"C", "3"}}));
}

// A block of two fields, like the CORS fields a reply carries.
const FieldBlock kBlock({{"X-One", "1"}, {"X-Two", "2, 3"}});

// Block and Clear read neither string, so the defaults let those steps be written as a kind alone.
struct Op {
  enum Kind { Add, Set, Block, Clear } kind;
  std::string name = "";
  std::string value = "";
};

void apply(Headers& h, const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::Add:
        h.add(op.name, op.value);
        break;
      case Op::Set:
        h.set(op.name, op.value);
        break;
      case Op::Block:
        h.setBlock(kBlock);
        break;
      case Op::Clear:
        h.clear();
        break;
    }
  }
}

// The head's status line and fields for `fields` written one by one.
std::string headOf(const Fields& fields) {
  // Fixed to 200, the code the test passes to appendStatusAndFields, and without the blank line
  // that would end a whole head.
  std::string out = "HTTP/1.1 200 OK\r\n";
  for (const auto& [name, value] : fields) out += name + ": " + value + "\r\n";
  return out;
}

// A block set among other fields behaves as setting its fields one by one:
// the same fields in the same places, the same answers, the same head.
TEST(Headers, BlockActsAsItsFieldsSetInOrder) {
  // For example, x-two old, X-TWO older and then the block: the x-two line takes the value 2, 3
  // where it stands, the X-TWO line goes, and X-One, which had no line yet, is appended last.
  struct Case {
    const char* name;
    std::vector<Op> ops;
    Fields want;
  } cases[] = {
      {"block alone", {{Op::Block}}, {{"X-One", "1"}, {"X-Two", "2, 3"}}},
      {"fields before and after stay in place",
       {{Op::Add, "A", "a"}, {Op::Block}, {Op::Set, "Content-Type", "text/plain"}},
       {{"A", "a"}, {"X-One", "1"}, {"X-Two", "2, 3"}, {"Content-Type", "text/plain"}}},
      {"a later set of a block name in another case replaces its value in place",
       {{Op::Block}, {Op::Add, "B", "b"}, {Op::Set, "x-two", "9"}},
       {{"X-One", "1"}, {"X-Two", "9"}, {"B", "b"}}},
      {"a later add of a block name adds a line after the others",
       {{Op::Block}, {Op::Add, "x-one", "again"}},
       {{"X-One", "1"}, {"X-Two", "2, 3"}, {"x-one", "again"}}},
      {"earlier lines of a block name are replaced where they stand",
       {{Op::Add, "A", "a"}, {Op::Add, "x-two", "old"}, {Op::Add, "X-TWO", "older"}, {Op::Block}},
       {{"A", "a"}, {"x-two", "2, 3"}, {"X-One", "1"}}},
      {"a set that drops lines before the block keeps the block's place",
       {{Op::Add, "V", "1"},
        {Op::Add, "W", "w"},
        {Op::Add, "v", "2"},
        {Op::Block},
        {Op::Set, "V", "3"},
        {Op::Add, "Z", "z"}},
       {{"V", "3"}, {"W", "w"}, {"X-One", "1"}, {"X-Two", "2, 3"}, {"Z", "z"}}},
      {"the block set twice",
       {{Op::Block}, {Op::Add, "B", "b"}, {Op::Block}},
       {{"X-One", "1"}, {"X-Two", "2, 3"}, {"B", "b"}}},
      {"clear drops the block", {{Op::Block}, {Op::Clear}, {Op::Add, "B", "b"}}, {{"B", "b"}}},
  };
  for (const auto& c : cases) {
    Headers h;
    apply(h, c.ops);
    std::string head;
    // The head is taken before any lookup and again after list, so a read that disturbed the
    // stored fields would show as a difference.
    appendStatusAndFields(head, 200, h);
    EXPECT_EQ(head, headOf(c.want)) << c.name;
    const Headers plain = fieldsOf(c.want);
    for (const char* name : {"X-One", "x-two", "A", "B", "V", "Missing"}) {
      EXPECT_EQ(h.has(name), plain.has(name)) << c.name << ": " << name;
      EXPECT_EQ(h.get(name), plain.get(name)) << c.name << ": " << name;
    }
    EXPECT_EQ(h.list(), c.want) << c.name;
    // Written out, the fields stay the same.
    std::string again;
    appendStatusAndFields(again, 200, h);
    EXPECT_EQ(again, head) << c.name;
  }
}

}  // namespace
}  // namespace tarnwel::http
