// Reading a declared body into its own buffer: what is taken from the
// connection's buffer, the room each receive gets (never past the declared
// length, never more than kBodyStep ahead), the bytes that end up in the
// body, and the reuse of a spare buffer that is large enough.
#include "http/declared_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwel::http {
namespace {

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST(DeclaredBody, FillsTheBodyFromTheBufferThenFromReceives) {
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t buffered;          // bytes of the body already buffered
    std::size_t behind;            // bytes of a next request buffered after them
    std::vector<std::size_t> got;  // what each receive writes, at most the room given
  };
  const Case cases[] = {
      {"whole body buffered", 100, 100, 0, {}},
      {"body and a next request buffered", 100, 100, 40, {}},
      {"nothing buffered", 10, 0, 0, {10}},
      {"one byte at a time", 5, 1, 0, {1, 1, 1, 1}},
      {"larger than a step",
       3 * kBodyStep + 7,
       5,
       0,
       {kBodyStep, 100, kBodyStep, kBodyStep, kBodyStep}},
  };
  for (const Case& c : cases) {
    const std::string wire = pattern(c.length + c.behind);
    std::string body = "left from before";
    std::string spare;
    DeclaredBody d;
    const std::size_t taken =
        d.begin(body, spare, c.length, std::string_view(wire).substr(0, c.buffered + c.behind));
    EXPECT_EQ(taken, c.buffered) << c.name;
    EXPECT_TRUE(d.active()) << c.name;
    EXPECT_GE(body.capacity(), c.length) << c.name;
    std::size_t at = taken;
    for (const std::size_t want : c.got) {
      ASSERT_FALSE(d.complete()) << c.name;
      const auto room = d.room();
      EXPECT_LE(room.size(), kBodyStep) << c.name;
      EXPECT_LE(at + room.size(), c.length) << c.name;
      const std::size_t n = std::min(want, room.size());
      std::memcpy(room.data(), wire.data() + at, n);
      d.commit(n);
      at += n;
    }
    EXPECT_TRUE(d.complete()) << c.name << " at " << at;
    EXPECT_EQ(d.received(), c.length) << c.name;
    EXPECT_TRUE(body == wire.substr(0, c.length)) << c.name;
    d.end();
    EXPECT_FALSE(d.active()) << c.name;
  }
}

TEST(DeclaredBody, TakesASpareBufferThatFitsAndLeavesOneThatDoesNot) {
  for (const std::size_t spareRoom : {std::size_t{5000}, std::size_t{50}}) {
    std::string spare;
    spare.reserve(spareRoom);
    const char* spareBytes = spare.data();
    std::string body;
    DeclaredBody d;
    d.begin(body, spare, 1000, "xyz");
    EXPECT_EQ(body.data() == spareBytes, spareRoom >= 1000) << spareRoom;
    EXPECT_EQ(body, "xyz") << spareRoom;
    EXPECT_GE(body.capacity(), 1000u) << spareRoom;
  }
}

}  // namespace
}  // namespace tarnwel::http
