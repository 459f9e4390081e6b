/*
 * Checks the JSON text written by appendNumber, appendString and encode against exact expected
 * strings. The helpers number, escaped and encoded start from an empty string and return what was
 * appended, so the tests compare whole outputs. For records, encode relies on the Members
 * specializations, which give the JSON names and options of a struct's fields. These stand outside
 * the unnamed namespace, since a template has to be specialized in a namespace that encloses it,
 * and ahead of the tests that first use them.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tarnwel::json {
namespace {

std::string number(double x) {
  std::string out;
  EXPECT_TRUE(appendNumber(out, x)) << x;
  return out;
}

TEST(AppendNumber, ShortestDigitsInFixedOrExponentLayout) {
  struct Case {
    double x;
    const char* want;
  };
  // The layout changes at 1e21 at the upper end and between 0.000001 and 1e-7 at the lower end.
  // Digits are the fewest that read back as the same double, so 0.1 + 0.2 needs seventeen. The
  // literal 9007199254740993.0 is 2^53 + 1, which a double cannot hold; it is already rounded to
  // the even neighbour before appendNumber sees it.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {100.0, "100"},
      {-100.0, "-100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.1, "0.1"},
      {12.345, "12.345"},
      {-12.345, "-12.345"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {1e-7, "1e-7"},
      {2.5e-10, "2.5e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {123.0, "123"},
      {1.0, "1"},
      {0.5, "0.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(number(c.x), c.want) << c.want;
}

TEST(AppendNumber, RefusesNonFinite) {
  for (double x :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    // The x already in out shows that a refusal leaves the string untouched: a minus sign written
    // before the check on negative infinity would make it x-.
    std::string out = "x";
    EXPECT_FALSE(appendNumber(out, x));
    EXPECT_EQ(out, "x");
  }
}

std::string escaped(std::string_view s) {
  std::string out;
  appendString(out, s);
  return out;
}

TEST(AppendString, EscapesHtmlControlAndLineSeparators) {
  struct Case {
    std::string in;
    const char* want;
  };
  // Newline, carriage return and tab get short escapes, while backspace and form feed take the
  // six-character form. U+2028 and U+2029 are legal in JSON but ended a line in older JavaScript.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\u0008\u000c")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xe2\x80\xaa", "\"\xe2\x80\xaa\""},  // U+202A, a neighbour, unchanged
      {"S\xc3\xa3o Paulo \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"S\xc3\xa3o Paulo \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays raw
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.want) << c.want;
}

TEST(AppendString, EachBrokenUtf8ByteBecomesOneReplacement) {
  struct Case {
    const char* in;
    const char* want;
  };
  // After a bad byte the writer moves on by one byte, not by the length the lead byte announced.
  // In e2 82 z, e2 gives a mark, 82 is then a stray continuation byte and gives another, and z is
  // kept.
  const Case cases[] = {
      {"a\x80z", R"("a\ufffdz")"},                            // stray continuation byte
      {"\xff\xfe", R"("\ufffd\ufffd")"},                      // never valid
      {"\xc3", R"("\ufffd")"},                                // cut at the end
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},                    // cut inside: two bytes, two marks
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},           // U+10FFFF itself is fine
      {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},                   // U+D7FF is fine
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.want) << c.want;
}

struct Inner {
  std::string Name;
  double Score = 0;
};

struct Outer {
  std::string Text;
  double Float = 0;
  std::int64_t Int = 0;
  bool Flag = false;
  std::optional<double> Maybe;
  std::optional<std::int64_t> MaybeInt;
  std::vector<std::int64_t> Ids;
  std::optional<Inner> Child;
  std::map<std::string, std::string> Table;
  Inner Nested;
  Value Any;
};

// Kept is the one field listed without omitEmpty, so a record of empty values still shows a plain
// zero being written.
struct Omitting {
  std::string Text;
  double Float = 0;
  std::int64_t Int = 0;
  bool Flag = false;
  std::optional<double> Maybe;
  std::vector<std::int64_t> Ids;
  std::map<std::string, std::string> Table;
  std::int64_t Kept = 0;
};

struct Nothing {};

}  // namespace

template <>
struct Members<Inner> {
  static constexpr auto list =
      std::make_tuple(field("name", &Inner::Name), field("score", &Inner::Score));
};

template <>
struct Members<Outer> {
  using R = Outer;
  // The order here is the order of the output. The name given to ignore has no struct member
  // behind it and leaves nothing in the text: flag follows int directly.
  static constexpr auto list = std::make_tuple(
      field("text", &R::Text), field("float", &R::Float), field("int", &R::Int), ignore("dropped"),
      field("flag", &R::Flag), field("maybe", &R::Maybe), field("maybe_int", &R::MaybeInt),
      field("ids", &R::Ids), field("child", &R::Child), field("table", &R::Table),
      field("nested", &R::Nested), field("any", &R::Any));
};

template <>
struct Members<Omitting> {
  using R = Omitting;
  static constexpr auto list =
      std::make_tuple(field("text", &R::Text, omitEmpty), field("float", &R::Float, omitEmpty),
                      field("int", &R::Int, omitEmpty), field("flag", &R::Flag, omitEmpty),
                      field("maybe", &R::Maybe, omitEmpty), field("ids", &R::Ids, omitEmpty),
                      field("table", &R::Table, omitEmpty), field("kept", &R::Kept));
};

template <>
struct Members<Nothing> {
  static constexpr auto list = std::make_tuple();
};

namespace {

template <class T>
std::string encoded(const T& value) {
  std::string out;
  EXPECT_TRUE(encode(out, value));
  return out;
}

TEST(Encode, RecordInDeclaredOrderWithEveryKind) {
  Outer zero;
  EXPECT_EQ(encoded(zero),
            R"({"text":"","float":0,"int":0,"flag":false,"maybe":null,"maybe_int":null,"ids":[],)"
            R"("child":null,"table":{},"nested":{"name":"","score":0},"any":null})");

  Outer full;
  full.Text = "t<";
  full.Float = -2.5;
  // The lowest int64 has no positive counterpart, so a writer that negated it before taking its
  // digits would overflow.
  full.Int = std::numeric_limits<std::int64_t>::min();
  full.Flag = true;
  full.Maybe = 0.0;
  full.MaybeInt = 7;
  full.Ids = {1, -2, 3};
  full.Child = Inner{"c", 1e21};
  // The map sorts by bytes, so the keys come out as B (0x42), a, a&, b. The Object below keeps z
  // before a, as given.
  full.Table = {{"b", "1"}, {"B", "2"}, {"a", "3"}, {"a&", "4"}};
  full.Nested = {"n", 0.1};
  full.Any = Value{
      Value::Object{{"z", Value{true}},
                    {"a", Value{Value::Array{Value{}, Value{1.5}, Value{std::string("s")}}}}}};
  EXPECT_EQ(encoded(full),
            R"({"text":"t\u003c","float":-2.5,"int":-9223372036854775808,"flag":true,"maybe":0,)"
            R"("maybe_int":7,"ids":[1,-2,3],"child":{"name":"c","score":1e+21},)"
            R"("table":{"B":"2","a":"3","a\u0026":"4","b":"1"},"nested":{"name":"n","score":0.1},)"
            R"("any":{"z":true,"a":[null,1.5,"s"]}})");
}

TEST(Encode, OmitEmptyLeavesOutEmptyValuesOnly) {
  Omitting empty;
  // Negative zero compares equal to zero and counts as empty, although appendNumber alone would
  // write it as -0.
  empty.Float = -0.0;
  EXPECT_EQ(encoded(empty), R"({"kept":0})");

  Omitting full;
  full.Text = "x";
  full.Float = 0.5;
  full.Int = -1;
  full.Flag = true;
  full.Maybe = 0.0;  // set to zero is not empty
  full.Ids = {0};
  full.Table = {{"", ""}};
  EXPECT_EQ(
      encoded(full),
      R"({"text":"x","float":0.5,"int":-1,"flag":true,"maybe":0,"ids":[0],"table":{"":""},"kept":0})");
}

// In the last case, < is 0x3c and sorts first; its escaped form starts with a backslash, 0x5c, and
// would land between Zeta (0x5a) and distance_km (0x64). The key starting with 0xc3 would be
// negative as a signed char and come first instead of last.
TEST(Encode, TopLevelTablesAndEmptyShapes) {
  EXPECT_EQ(encoded(std::map<std::string, std::string>{{"error", "invalid json body"}}),
            R"({"error":"invalid json body"})");
  EXPECT_EQ(encoded(std::map<std::string, int>{}), "{}");
  EXPECT_EQ(encoded(Nothing{}), "{}");
  EXPECT_EQ(encoded(std::map<std::string, std::vector<Nothing>>{{"k", {Nothing{}, Nothing{}}}}),
            R"({"k":[{},{}]})");
  // Keys order by unsigned bytes, before escaping, a prefix first.
  EXPECT_EQ(
      encoded(std::map<std::string, double>{
          {"\xc3\xa9", 1}, {"z", 2}, {"Zeta", 3}, {"<", 4}, {"distance_m", 5}, {"distance_km", 6}}),
      "{\"\\u003c\":4,\"Zeta\":3,\"distance_km\":6,\"distance_m\":5,\"z\":2,\"\xc3\xa9\":1}");
}

TEST(Encode, FailsOnNonFiniteAnywhere) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::string out;
  Outer a;
  a.Float = inf;
  EXPECT_FALSE(encode(out, a));
  Outer b;
  b.Maybe = nan;
  EXPECT_FALSE(encode(out, b));
  Outer c;
  c.Child = Inner{"x", -inf};
  EXPECT_FALSE(encode(out, c));
  Outer d;
  d.Any = Value{Value::Array{Value{1.0}, Value{Value::Object{{"k", Value{nan}}}}}};
  EXPECT_FALSE(encode(out, d));
  EXPECT_FALSE(encode(out, std::vector<double>{1, nan}));
  EXPECT_FALSE(encode(out, std::map<std::string, double>{{"k", inf}}));
}

TEST(Encode, DeepAnyValueWritesAndDestroys) {
  // With one nested call per level, frames of just 100 bytes would take 10 MB at this depth, more
  // than a usual 8 MB stack. That applies to writing and also to destroying root.
  constexpr int kDepth = 100000;
  Value root;
  Value* cur = &root;
  for (int i = 0; i < kDepth; ++i) {
    // The array must be in place before cur moves to its element. No array is assigned again once
    // cur has moved into it, so the pointer stays valid.
    cur->v = Value::Array{Value{}};
    cur = &std::get<Value::Array>(cur->v).front();
  }
  std::string out;
  ASSERT_TRUE(encode(out, root));
  EXPECT_EQ(out, std::string(kDepth, '[') + "null" + std::string(kDepth, ']'));
}

}  // namespace
}  // namespace tarnwel::json
