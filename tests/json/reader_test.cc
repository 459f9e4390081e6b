#include "json/reader.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/writer.h"

namespace tarnwel::json {
namespace {

struct Point {
  double Lat = 0;
  double Lng = 0;
};

// Has a member of each kind the reader can fill. The initializers matter: a member absent from the
// body keeps the value it had, so a number without one would be compared while uninitialized.
struct Sample {
  std::string Text;
  double Float = 0;
  std::int64_t Int = 0;
  bool Flag = false;
  std::optional<double> Maybe;
  std::optional<std::int64_t> MaybeInt;
  std::vector<std::int64_t> Ids;
  std::vector<Point> Points;
  Point Where;
  std::optional<Point> Other;
  std::map<std::string, double> Table;
  Value Any;
  std::int64_t Mask = 0;  // "sk": matched by U+017F and U+212A too
};

}  // namespace

// Needed for Sample as well, which holds Points directly, in a list and in an optional.
template <>
struct Members<Point> {
  static constexpr auto list =
      std::make_tuple(field("lat", &Point::Lat), field("lng", &Point::Lng));
};

template <>
struct Members<Sample> {
  using R = Sample;
  // The order here is the order in which show writes the members, and kZero in zeroWith has to
  // follow it. The ignored name has no field behind it, so it never appears in the written form.
  static constexpr auto list = std::make_tuple(
      field("text", &R::Text), field("float", &R::Float), field("int", &R::Int),
      field("flag", &R::Flag), field("maybe", &R::Maybe), field("maybe_int", &R::MaybeInt),
      field("ids", &R::Ids), field("points", &R::Points), field("where", &R::Where),
      field("other", &R::Other), field("table", &R::Table), field("any", &R::Any),
      ignore("dropped"), field("sk", &R::Mask));
};

namespace {

// The record as the writer shows it, so a whole reading compares as one string.
std::string show(const Sample& s) {
  std::string out;
  // A non-fatal check, since the fatal ASSERT macros work only in functions returning void. The
  // same holds for read below, which after a failure still returns whatever was filled.
  EXPECT_TRUE(encode(out, s));
  return out;
}

Sample read(std::string_view body) {
  Sample s;
  EXPECT_EQ(readBody(body, s), ReadError::None) << body;
  return s;
}

TEST(ReadBody, FillsEveryKind) {
  // The wanted text differs from the input wherever reading normalizes: -1.5e2 becomes -150, the
  // escaped e-acute becomes its two UTF-8 bytes, the table comes back sorted by key, and the point
  // without lng gets 0.
  const Sample s = read(R"( {"text":"h\u00e9\n","float":-1.5e2,"int":-42,"flag":true,"maybe":0,
      "maybe_int":7,"ids":[1,2,3],"points":[{"lat":1,"lng":2},{"lat":3}],"where":{"lng":0.25},
      "other":{"lat":9},"table":{"b":1,"a":2},"any":{"k":[true,null,"s",1e2,{}]},"sk":5} )");
  EXPECT_EQ(show(s),
            "{\"text\":\"h\xc3\xa9\\n\",\"float\":-150,\"int\":-42,\"flag\":true,\"maybe\":0,"
            R"("maybe_int":7,"ids":[1,2,3],"points":[{"lat":1,"lng":2},{"lat":3,"lng":0}],)"
            R"("where":{"lat":0,"lng":0.25},"other":{"lat":9,"lng":0},"table":{"a":2,"b":1},)"
            R"("any":{"k":[true,null,"s",100,{}]},"sk":5})");
}

TEST(ReadBody, TopLevelNullAndTrailingBytes) {
  const std::string zero = show(Sample{});
  struct Case {
    std::string_view body;
    std::int64_t wantInt;
  };
  // Reading stops at the end of the first complete value, so in nullnull the second null is never
  // looked at. The last row has whitespace before the object and around its colons and commas.
  const Case cases[] = {
      {"null", 0},
      {" \t\r\nnull\n", 0},
      {"null garbage", 0},
      {"nullnull", 0},
      {"{}", 0},
      {R"({"int":1} {"int":2})", 1},  // a second object is not read
      {R"({"int":1}xyz)", 1},         // nor is text that is not JSON
      {R"({"int":1}])", 1},
      {"\r\n\t {\"int\" : 3 , \"flag\" :\nfalse}", 3},
  };
  for (const Case& c : cases) {
    Sample s;
    ASSERT_EQ(readBody(c.body, s), ReadError::None) << c.body;
    EXPECT_EQ(s.Int, c.wantInt) << c.body;
  }
  // A top-level null is accepted but writes nothing: the 9 set beforehand survives instead of
  // going back to 0.
  Sample untouched;
  untouched.Int = 9;
  ASSERT_EQ(readBody("null", untouched), ReadError::None);
  EXPECT_EQ(untouched.Int, 9);
}

// A record without fields still checks the whole object.
struct NoFields {};

}  // namespace

template <>
struct Members<NoFields> {
  // With an empty list each name in the body is unknown, so nested values are passed over while
  // their syntax is still checked. That is why [1,] fails below, yet 1e400, well formed but too
  // large for a float, passes.
  static constexpr auto list = std::make_tuple();
};

namespace {

TEST(ReadBody, RecordWithoutFields) {
  NoFields n;
  EXPECT_EQ(readBody(R"({"a":[1,{"b":"c"}],"d":null})", n), ReadError::None);
  EXPECT_EQ(readBody(R"({"a":[1,]})", n), ReadError::Syntax);
  EXPECT_EQ(readBody(R"({"a":1e400})", n), ReadError::None);
}

struct Refusal {
  std::string_view body;
  ReadError want;
};

// Starts from a new Sample for each body and compares only the error, not what was filled before
// it. A wanted error of None also works, which NumberRanges uses for a body that must pass.
void expectRefusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    Sample s;
    EXPECT_EQ(readBody(c.body, s), c.want) << c.body;
  }
}

TEST(ReadBody, RefusesWhatIsNotOneObjectOrNull) {
  // The four errors split by what stops the reader. Only whitespace is Empty, a first byte that
  // begins another kind of value is NotObject, and a byte that cannot stand where it does is
  // Syntax. Truncated means the input ended while it could still have become valid: nul is
  // Truncated, but nulL is Syntax.
  expectRefusals({
      {"", ReadError::Empty},
      {" \t\r\n ", ReadError::Empty},
      {"[]", ReadError::NotObject},
      {"1", ReadError::NotObject},
      {"-1", ReadError::NotObject},
      {"\"s\"", ReadError::NotObject},
      {"true", ReadError::NotObject},
      {"false", ReadError::NotObject},
      {"\xEF\xBB\xBF{}", ReadError::Syntax},  // byte-order mark
      {"\f{}", ReadError::Syntax},            // form feed is not whitespace
      {"\v{}", ReadError::Syntax},
      {"\xC2\xA0{}", ReadError::Syntax},  // nor is a no-break space
      {"nul", ReadError::Truncated},
      {"nulL", ReadError::Syntax},
      {"Null", ReadError::Syntax},
      {"{", ReadError::Truncated},
      {"{\"int\"", ReadError::Truncated},
      {"{\"int\":", ReadError::Truncated},
      {"{\"int\":1", ReadError::Truncated},
      {"{\"int\":1,", ReadError::Truncated},
      {"{\"text\":\"ab", ReadError::Truncated},
      {"{\"text\":\"ab\\", ReadError::Truncated},
      {"{\"text\":\"\\u12", ReadError::Truncated},
      {"{\"ids\":[1,", ReadError::Truncated},
      {"{\"flag\":tr", ReadError::Truncated},
  });
}

TEST(ReadBody, RefusesSyntaxErrorsAnywhere) {
  // Words cut short inside a larger body are Syntax, not Truncated: in {"a":tru} the closing brace
  // arrives where an e was due. Likewise 01 is a complete 0 followed by a stray digit. The body
  // with a zero byte is given an explicit length, because a view made from a plain literal would
  // end at that byte.
  expectRefusals({
      {R"({"int":01})", ReadError::Syntax},
      {R"({"int":-01})", ReadError::Syntax},
      {R"({"float":+1})", ReadError::Syntax},
      {R"({"float":.5})", ReadError::Syntax},
      {R"({"float":1.})", ReadError::Syntax},
      {R"({"float":1.e5})", ReadError::Syntax},
      {R"({"float":1e})", ReadError::Syntax},
      {R"({"float":1e+})", ReadError::Syntax},
      {R"({"float":-})", ReadError::Syntax},
      {R"({"float":0x10})", ReadError::Syntax},
      {R"({"float":NaN})", ReadError::Syntax},
      {R"({"float":Infinity})", ReadError::Syntax},
      {R"({"float":-Infinity})", ReadError::Syntax},
      {R"({"ids":[1,]})", ReadError::Syntax},
      {R"({"ids":[,1]})", ReadError::Syntax},
      {R"({"ids":[1 2]})", ReadError::Syntax},
      {R"({"ids":[1}})", ReadError::Syntax},
      {R"({"int":1,})", ReadError::Syntax},
      {R"({,"int":1})", ReadError::Syntax},
      {R"({"int" 1})", ReadError::Syntax},
      {R"({"int":1 "flag":true})", ReadError::Syntax},
      {R"({'int':1})", ReadError::Syntax},
      {R"({int:1})", ReadError::Syntax},
      {R"({"int":1])", ReadError::Syntax},
      {R"({"flag":True})", ReadError::Syntax},
      {R"({"flag":truE})", ReadError::Syntax},
      {"{\"text\":\"a\tb\"}", ReadError::Syntax},  // raw control bytes in text
      {"{\"text\":\"a\nb\"}", ReadError::Syntax},
      {std::string_view("{\"text\":\"a\0b\"}", 13), ReadError::Syntax},
      {"{\"te\x01xt\":1}", ReadError::Syntax},  // also in names
      {R"({"text":"\x41"})", ReadError::Syntax},
      {R"({"text":"\'"})", ReadError::Syntax},
      {R"({"text":"\U0041"})", ReadError::Syntax},
      {R"({"text":"\u00G1"})", ReadError::Syntax},
      {R"({"text":"\u-123"})", ReadError::Syntax},
      // Unknown and ignored members are checked all the same.
      {R"({"unknown":[1,{"a":tru}]})", ReadError::Syntax},
      {R"({"unknown":{"a" 1}})", ReadError::Syntax},
      {R"({"unknown":[1,]})", ReadError::Syntax},
      {R"({"unknown":"\q"})", ReadError::Syntax},
      {R"({"unknown":01})", ReadError::Syntax},
      {R"({"unknown":[}})", ReadError::Syntax},
      {R"({"dropped":{"a":[1,2}})", ReadError::Syntax},
      {R"({"dropped":{"a":1,}})", ReadError::Syntax},
      {R"({"any":[1,]})", ReadError::Syntax},
      {R"({"any":{"a":1,}})", ReadError::Syntax},
      {R"({"any":{"a"}})", ReadError::Syntax},
      {R"({"any":[1}})", ReadError::Syntax},
      {R"({"any":{1:2}})", ReadError::Syntax},
  });
}

TEST(ReadBody, EachKindRefusesOtherKinds) {
  // These bodies are well-formed JSON, so the only thing wrong is the kind. Integers are judged by
  // how they are written, not by value: 2.0 and 2e0 are whole numbers but are refused for having a
  // fraction or exponent. A wrong element deep in a list or record refuses the whole body.
  expectRefusals({
      {R"({"text":1})", ReadError::WrongKind},
      {R"({"text":true})", ReadError::WrongKind},
      {R"({"text":["a"]})", ReadError::WrongKind},
      {R"({"float":"1"})", ReadError::WrongKind},
      {R"({"float":true})", ReadError::WrongKind},
      {R"({"float":{}})", ReadError::WrongKind},
      {R"({"int":"2"})", ReadError::WrongKind},
      {R"({"int":2.0})", ReadError::WrongKind},
      {R"({"int":2e0})", ReadError::WrongKind},
      {R"({"int":1E3})", ReadError::WrongKind},
      {R"({"int":-0.0})", ReadError::WrongKind},
      {R"({"flag":1})", ReadError::WrongKind},
      {R"({"flag":"true"})", ReadError::WrongKind},
      {R"({"maybe":"1"})", ReadError::WrongKind},
      {R"({"maybe_int":1.5})", ReadError::WrongKind},
      {R"({"ids":{}})", ReadError::WrongKind},
      {R"({"ids":1})", ReadError::WrongKind},
      {R"({"ids":[1,"2"]})", ReadError::WrongKind},
      {R"({"ids":[1,2.5]})", ReadError::WrongKind},
      {R"({"points":[{"lat":1},[]]})", ReadError::WrongKind},
      {R"({"where":[]})", ReadError::WrongKind},
      {R"({"where":{"lat":"x"}})", ReadError::WrongKind},
      {R"({"other":1})", ReadError::WrongKind},
      {R"({"table":[]})", ReadError::WrongKind},
      {R"({"table":{"a":"1"}})", ReadError::WrongKind},
      // A good member does not make up for a bad one given later.
      {R"({"int":1,"int":"x"})", ReadError::WrongKind},
  });
}

// The reason a refusal gives its caller: the first offending member's path
// and what was wrong, with the client's bytes as they stand.
TEST(ReadBody, SaysWhichMemberWasRefusedAndWhy) {
  const std::string longText(60, 'x');
  const std::string longBody = R"({"int":")" + longText + R"("})";
  const std::string longName = "{\"" + longText + "\":[1,]}";
  struct Case {
    std::string_view body;
    std::string why;
  } cases[] = {
      // Odoo's shapes: a float for a count, false for an empty field, a
      // many2one [id, name] pair where a number goes.
      {R"({"int":10.0})", "int: expected an integer, got 10.0"},
      {R"({"int":1e3})", "int: expected an integer, got 1e3"},
      {R"({"text":false})", "text: expected a string, got false"},
      {R"({"maybe":false})", "maybe: expected a number, got false"},
      {R"({"int":[7,"Ana"]})", "int: expected an integer, got an array"},
      {R"({"ids":[1,2,[7,"Ana"]]})", "ids[2]: expected an integer, got an array"},
      {R"({"ids":false})", "ids: expected an array, got false"},
      {R"({"points":[{"lat":1},{"lat":1},{"lng":"12,50"}]})",
       R"(points[2].lng: expected a number, got "12,50")"},
      {R"({"where":{"lat":true}})", "where.lat: expected a number, got true"},
      {R"({"other":[1]})", "other: expected an object, got an array"},
      {R"({"table":{"k":"v"}})", R"(table.k: expected a number, got "v")"},
      {R"({"flag":"yes"})", R"(flag: expected true or false, got "yes")"},
      // The field's own name, however the body wrote it.
      {R"({"INT":"2"})", R"(int: expected an integer, got "2")"},
      {R"({"\u0069nt":"2"})", R"(int: expected an integer, got "2")"},
      // Ranges.
      {R"({"int":9223372036854775808})",
       "int: expected an integer within 64 bits, got 9223372036854775808"},
      {R"({"float":-1e400})", "float: expected a number within the 64-bit float range, got -1e400"},
      {R"({"any":[1,{"a":1e999}]})",
       "any: expected a number within the 64-bit float range, got 1e999"},
      // Syntax: where it broke, inside the member that held it.
      {R"({"int":-x})", "int: not JSON at byte 8"},
      {R"({"int":01})", "not JSON at byte 8"},  // 0 is the value; "1" breaks the object
      {R"({"unknown":[1,]})", "unknown: not JSON at byte 14"},
      {"{\"text\":\"a\r\nX-Injected: 1\"}", "text: not JSON at byte 10"},
      {R"({"int":1 "flag":true})", "not JSON at byte 9"},
      // The top.
      {"", "empty body"},
      {"[7, \"Ana\"]", "expected an object or null at the top, got an array"},
      {"false", "expected an object or null at the top, got false"},
      {"\xEF\xBB\xBF{}", "not JSON at byte 0"},
      {R"({"ids":[1,)", "ids: the body ends inside the value"},
      // Long client text is cut, in values and in member names.
      {longBody, "int: expected an integer, got \"" + longText.substr(0, 39) + "..."},
      {longName, longText.substr(0, 40) + "...: not JSON at byte 67"},
  };
  for (const Case& c : cases) {
    Sample s;
    std::string why;
    EXPECT_NE(readBody(c.body, s, &why), ReadError::None) << c.body;
    EXPECT_EQ(why, c.why) << c.body;
  }
  // Accepted bodies leave `why` alone.
  Sample s;
  std::string why = "untouched";
  EXPECT_EQ(readBody(R"({"int":10})", s, &why), ReadError::None);
  EXPECT_EQ(why, "untouched");
}

TEST(ReadBody, NumberRanges) {
  // The largest finite float is about 1.7976931348623157e308. Text ending in 8 still rounds down
  // to it and is accepted in the table below, while 9 lies past the halfway point and overflows.
  // The exponent of twenty nines does not fit 64 bits itself, yet must still count as huge.
  // Integers stop exactly at the signed 64-bit limits.
  expectRefusals({
      {R"({"float":1e400})", ReadError::OutOfRange},
      {R"({"float":-1e400})", ReadError::OutOfRange},
      {R"({"float":1.7976931348623159e308})", ReadError::OutOfRange},
      {R"({"float":123123e100000})", ReadError::OutOfRange},
      {R"({"float":0.0000001e99999999999999999999})", ReadError::OutOfRange},
      {R"({"maybe":1e309})", ReadError::OutOfRange},
      {R"({"any":[1e400]})", ReadError::OutOfRange},
      {R"({"dropped":{"x":1e400}})", ReadError::OutOfRange},  // read as any value, then dropped
      {R"({"unknown":1e400})", ReadError::None},              // never converted
      {R"({"int":9223372036854775808})", ReadError::OutOfRange},
      {R"({"int":-9223372036854775809})", ReadError::OutOfRange},
      {R"({"int":100000000000000000000000})", ReadError::OutOfRange},
      {R"({"maybe_int":9223372036854775808})", ReadError::OutOfRange},
  });

  // The wanted float is kept as text because -0 and 0 compare equal as numbers; only the written
  // form shows that the sign was kept.
  struct Case {
    std::string_view body;
    const char* float_;
    std::int64_t int_;
  };
  // The smallest positive float is about 4.94e-324, so 2.5e-324, just over half of it, rounds up
  // and is written 5e-324, while 1e-324 rounds to zero. A zero mantissa stays zero whatever its
  // exponent. The integer -0 is accepted and reads as plain 0.
  const Case cases[] = {
      {R"({"float":1e-400})", "0", 0},
      {R"({"float":-1e-400})", "-0", 0},
      {R"({"float":123e-10000000})", "0", 0},
      {R"({"float":1000e-327})", "0", 0},  // 1e-324 rounds to zero
      {R"({"float":0e99999999999999999999})", "0", 0},
      {R"({"float":2.5e-324})", "5e-324", 0},
      {R"({"float":1.7976931348623157e308})", "1.7976931348623157e+308", 0},
      {R"({"float":1.7976931348623158e308})", "1.7976931348623157e+308", 0},
      {R"({"float":0.1E+1,"int":9223372036854775807})", "1", 9223372036854775807},
      {R"({"float":-0,"int":-9223372036854775808})", "-0",
       std::numeric_limits<std::int64_t>::min()},
      {R"({"float":100000000000000000000000000001,"int":-0})", "1e+29", 0},
      {R"({"float":0.30000000000000004441})", "0.30000000000000004", 0},
  };
  for (const Case& c : cases) {
    const Sample s = read(c.body);
    std::string got;
    EXPECT_TRUE(appendNumber(got, s.Float));
    EXPECT_EQ(got, c.float_) << c.body;
    EXPECT_EQ(s.Int, c.int_) << c.body;
  }
}

// Numbers at the edges of the exact shortcuts (at most 2^53 in the digits, a
// power of ten within 22, at most 18 digits for an integer) and just past
// them, where a shortcut taken by mistake would round twice and land one
// step off the nearest double.
TEST(ReadBody, NumbersAtTheEdgesOfTheShortcuts) {
  struct Case {
    std::string_view number;
    const char* float_;
  };
  const Case floats[] = {
      {"9007199254740992e-22", "9.007199254740992e-7"},  // 2^53: still exact
      {"9007199254740993e-22", "9.007199254740993e-7"},  // one past: the digits round first
      {"9007199254740993", "9007199254740992"},
      {"1e22", "1e+22"},
      {"3e22", "3e+22"},
      {"3e23", "3e+23"},  // 1e23 is no double: 3 times it is one step above
      {"7e-22", "7e-22"},
      {"7e-23", "7e-23"},  // dividing by the nearest double to 1e23 lands one step off
      {"-23.800000", "-23.8"},
      {"0.000001", "0.000001"},
      {"1234567890123456789e-22", "0.00012345678901234567"},  // 19 digits, beyond 2^53
      {"12345678901234567890", "12345678901234567000"},       // 20 digits
      {"-0.0e5", "-0"},
      {"0e-400", "0"},
  };
  for (const Case& c : floats) {
    const Sample s = read("{\"float\":" + std::string(c.number) + "}");
    std::string got;
    EXPECT_TRUE(appendNumber(got, s.Float));
    EXPECT_EQ(got, c.float_) << c.number;
  }
  struct IntCase {
    std::string_view number;
    std::int64_t want;
  };
  const IntCase ints[] = {
      {"999999999999999999", 999999999999999999},  // 18 digits: the shortcut
      {"-999999999999999999", -999999999999999999},
      {"1000000000000000000", 1000000000000000000},  // 19 digits: the full conversion
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-0", 0},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(read("{\"int\":" + std::string(c.number) + "}").Int, c.want) << c.number;
  }
}

// The written form of a Sample that is zero except for the members given
// (name -> written value).
std::string zeroWith(const std::map<std::string, std::string>& members) {
  // Rows must keep the order of Members<Sample> and cover each written member, or comparisons with
  // show fail even when the reading is right.
  static const std::pair<const char*, const char*> kZero[] = {
      {"text", R"("")"}, {"float", "0"},    {"int", "0"},
      {"flag", "false"}, {"maybe", "null"}, {"maybe_int", "null"},
      {"ids", "[]"},     {"points", "[]"},  {"where", R"({"lat":0,"lng":0})"},
      {"other", "null"}, {"table", "{}"},   {"any", "null"},
      {"sk", "0"},
  };
  std::string out = "{";
  for (const auto& [name, zero] : kZero) {
    if (out.size() > 1) out += ',';
    // Names are looked up exactly as spelled in kZero. An entry under another spelling is not
    // used, and the member then keeps its zero form.
    const auto it = members.find(name);
    out += '"' + std::string(name) + "\":" + (it == members.end() ? zero : it->second);
  }
  return out + "}";
}

TEST(ReadBody, NullAbsenceAndRepetition) {
  struct Case {
    std::string_view body;
    std::map<std::string, std::string> want;
  };
  // An empty want means the record ends up as if the body had been {}. Filling again goes on top
  // of what is there: other, given first with lat 1 and then with lng 2, ends with both, whereas
  // ids goes from [1,2] to [3].
  const Case cases[] = {
      // Null leaves text, numbers, booleans and records as they were.
      {R"({"text":"a","text":null,"float":2,"float":null,"int":3,"int":null,"flag":true,"flag":null})",
       {{"text", R"("a")"}, {"float", "2"}, {"int", "3"}, {"flag", "true"}}},
      {R"({"where":{"lat":1},"where":null})", {{"where", R"({"lat":1,"lng":0})"}}},
      // Null unsets optionals and unmakes lists and tables.
      {R"({"maybe":1,"maybe":null,"maybe_int":2,"maybe_int":null})", {}},
      {R"({"ids":[1],"ids":null,"table":{"a":1},"table":null,"other":{},"other":null})", {}},
      {R"({"maybe":0,"maybe_int":-0})", {{"maybe", "0"}, {"maybe_int", "0"}}},
      {R"({"maybe":null,"maybe_int":null,"ids":null,"points":null,"other":null,"table":null})", {}},
      {R"({"any":1,"any":null})", {}},
      // Given twice: a list is replaced, records and tables are filled again.
      {R"({"ids":[1,2],"ids":[3]})", {{"ids", "[3]"}}},
      {R"({"ids":[1,2],"ids":[]})", {}},
      {R"({"where":{"lat":1},"where":{"lng":2}})", {{"where", R"({"lat":1,"lng":2})"}}},
      {R"({"other":{"lat":1},"other":{"lng":2}})", {{"other", R"({"lat":1,"lng":2})"}}},
      {R"({"table":{"a":1,"b":2},"table":{"b":3}})", {{"table", R"({"a":1,"b":3})"}}},
      {R"({"int":1,"int":2,"INT":3})", {{"int", "3"}}},
      {R"({"where":{"lat":1,"lat":2}})", {{"where", R"({"lat":2,"lng":0})"}}},
      {R"({"any":{"a":1,"a":2}})", {{"any", R"({"a":1,"a":2})"}}},  // kept as read
      // Unknown and ignored members change nothing, whatever they hold.
      {R"({"zzz":{"a":[1,{"b":null}],"c":"\u0041"},"dropped":[[],{}],"unknown":-1.5e-3})", {}},
      {R"({"points":[{"lat":1,"extra":[true]},{}]})",
       {{"points", R"([{"lat":1,"lng":0},{"lat":0,"lng":0}])"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(show(read(c.body)), zeroWith(c.want)) << c.body;
}

// Two fields whose names differ only in case: the exact one wins, and a name
// matching neither exactly goes to the first in declared order.
struct Twins {
  std::int64_t Lower = 0;
  std::int64_t Upper = 0;
};

}  // namespace

template <>
struct Members<Twins> {
  // The order of these two decides the fallback: swapping them would send Id to Upper.
  static constexpr auto list =
      std::make_tuple(field("id", &Twins::Lower), field("ID", &Twins::Upper));
};

namespace {

TEST(ReadBody, MemberNamesMatchExactlyThenIgnoringCase) {
  struct Case {
    std::string_view body;
    std::map<std::string, std::string> want;
  };
  // The two folding letters take two and three bytes in UTF-8 but stand for one-byte letters, so a
  // name can match a field of a different byte length. The folded form must still match in full:
  // two long s read as ss, which is not sk, and a third letter after sk makes another name.
  const Case cases[] = {
      {R"({"TEXT":"a","Float":1.5,"iNt":2,"MAYBE_INT":3})",
       {{"text", R"("a")"}, {"float", "1.5"}, {"int", "2"}, {"maybe_int", "3"}}},
      {R"({"\u0074ext":"escaped name"})", {{"text", R"("escaped name")"}}},
      {R"({"Wh\u0045re":{"LAT":1}})", {{"where", R"({"lat":1,"lng":0})"}}},
      // U+017F (long s) folds to s and U+212A (Kelvin sign) to k, raw or escaped.
      {"{\"\xC5\xBFk\":1}", {{"sk", "1"}}},
      {"{\"s\xE2\x84\xAA\":2}", {{"sk", "2"}}},
      {R"({"\u017f\u212a":3})", {{"sk", "3"}}},
      {R"({"\u017F\u212A":4})", {{"sk", "4"}}},
      {"{\"fla\xC5\xBF\":true}", {}},  // long s stands for s only, not for g
      {"{\"\xC5\xBF\xC5\xBF\":1}", {}},
      {"{\"sk\xC5\xBF\":1}", {}},
      {"{\"\xE2\x84\xAAk\":1}", {}},
      {"{\"SK\":5}", {{"sk", "5"}}},
      // Other non-ASCII letters whose upper or lower case is ASCII do not fold.
      {R"({"\u0130nt":1,"\u0131nt":2})", {}},  // dotted capital I, dotless small i
      {"{\"\xC3\xA9xt\":1,\"text\u00A0\":2}", {}},
      // Near misses are unknown members.
      {R"({"tex":"a","textt":"b"," text":"c","text ":"d","te_xt":"e"})", {}},
      {R"({"":1})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(show(read(c.body)), zeroWith(c.want)) << c.body;

  struct TwinCase {
    std::string_view body;
    std::int64_t lower, upper;
  };
  // In the last row iD matches neither name exactly and puts 1 in Lower, ID puts 2 in Upper, and
  // id then overwrites Lower with 3.
  const TwinCase twins[] = {
      {R"({"id":1})", 1, 0},
      {R"({"ID":1})", 0, 1},
      {R"({"Id":1})", 1, 0},
      {R"({"iD":1,"ID":2,"id":3})", 3, 2},
  };
  for (const TwinCase& c : twins) {
    Twins t;
    ASSERT_EQ(readBody(c.body, t), ReadError::None) << c.body;
    EXPECT_EQ(t.Lower, c.lower) << c.body;
    EXPECT_EQ(t.Upper, c.upper) << c.body;
  }
}

// Lists of records within the elements of a list: each element's members in
// its own order and each inner list of its own length, whatever the element
// before it showed (the reader guesses from that element, and must take
// nothing from it but the guess).
struct Route {
  std::string Name;
  std::vector<Point> Stops;
  std::vector<std::int64_t> Ids;
};

struct Routes {
  std::vector<Route> List;
};

}  // namespace

template <>
struct Members<Route> {
  static constexpr auto list = std::make_tuple(
      field("name", &Route::Name), field("stops", &Route::Stops), field("ids", &Route::Ids));
};

template <>
struct Members<Routes> {
  static constexpr auto list = std::make_tuple(field("list", &Routes::List));
};

namespace {

TEST(ReadBody, ListElementsTakeNothingFromTheElementBefore) {
  struct Case {
    std::string_view body;
    std::string want;  // as written
  };
  const Case cases[] = {
      // Inner lists shorter, empty, null, longer than the one before.
      {R"({"list":[{"stops":[{"lat":1},{"lat":2},{"lat":3}]},{"stops":[{"lat":4}]},)"
       R"({"stops":[]},{"stops":null},{"stops":[{"lat":5},{"lat":6}]}]})",
       R"({"list":[{"name":"","stops":[{"lat":1,"lng":0},{"lat":2,"lng":0},{"lat":3,"lng":0}],"ids":[]},)"
       R"({"name":"","stops":[{"lat":4,"lng":0}],"ids":[]},{"name":"","stops":[],"ids":[]},)"
       R"({"name":"","stops":[],"ids":[]},)"
       R"({"name":"","stops":[{"lat":5,"lng":0},{"lat":6,"lng":0}],"ids":[]}]})"},
      // Members in another order in each element, some missing, one unknown,
      // one given twice, names in other cases.
      {R"({"list":[{"name":"a","ids":[1,2],"stops":[{"lng":1}]},{"ids":[3],"name":"b"},)"
       R"({"x":1,"stops":[{"lat":1}],"NAME":"c","ids":[4],"ids":[5,6]},{"name":"d"}]})",
       R"({"list":[{"name":"a","stops":[{"lat":0,"lng":1}],"ids":[1,2]},)"
       R"({"name":"b","stops":[],"ids":[3]},{"name":"c","stops":[{"lat":1,"lng":0}],"ids":[5,6]},)"
       R"({"name":"d","stops":[],"ids":[]}]})"},
      // A name that only starts like the guessed one, or is the guess
      // without its colon right after it.
      {R"({"list":[{"name":"a","ids":[1]},{"names":"x","name" :"b","ids" : [2]},{"nam":"y"}]})",
       R"({"list":[{"name":"a","stops":[],"ids":[1]},{"name":"b","stops":[],"ids":[2]},)"
       R"({"name":"","stops":[],"ids":[]}]})"},
  };
  for (const Case& c : cases) {
    Routes r;
    ASSERT_EQ(readBody(c.body, r), ReadError::None) << c.body;
    std::string written;
    EXPECT_TRUE(encode(written, r));
    EXPECT_EQ(written, c.want) << c.body;
  }
}

// An unknown member in one element of a list and the next: the same name is
// skipped again, a longer or shorter one is not taken for it, and a refusal
// inside it names it.
TEST(ReadBody, UnknownMembersRecurringInListElements) {
  struct Case {
    std::string_view body;
    std::string want;  // as written, or the refusal's reason
  };
  const Case cases[] = {
      {R"({"list":[{"name":"a","zz":1,"ids":[1]},{"name":"b","zz":[2,{"q":3}],"ids":[2]},)"
       R"({"name":"c","z":1,"zz":0,"ids":[3]},{"name":"d","zzz":1,"ids":[4]},)"
       R"({"name":"e","zz" :5,"ids":[5]},{"name":"f","zz":6}]})",
       R"({"list":[{"name":"a","stops":[],"ids":[1]},{"name":"b","stops":[],"ids":[2]},)"
       R"({"name":"c","stops":[],"ids":[3]},{"name":"d","stops":[],"ids":[4]},)"
       R"({"name":"e","stops":[],"ids":[5]},{"name":"f","stops":[],"ids":[]}]})"},
      // Escaped in one element, raw in the next, and back.
      {R"({"list":[{"name":"a","z\u007a":1},{"name":"b","zz":2,"ids":[1]},{"name":"c","z\u007a":3}]})",
       R"({"list":[{"name":"a","stops":[],"ids":[]},{"name":"b","stops":[],"ids":[1]},)"
       R"({"name":"c","stops":[],"ids":[]}]})"},
      // "ids" right where the unknown member was.
      {R"({"list":[{"name":"a","zz":1},{"name":"b","ids":[7]},{"name":"c","zz":1}]})",
       R"({"list":[{"name":"a","stops":[],"ids":[]},{"name":"b","stops":[],"ids":[7]},)"
       R"({"name":"c","stops":[],"ids":[]}]})"},
      {R"({"list":[{"name":"a","zz":1},{"name":"b","zz":[1,]}]})",
       "list[1].zz: not JSON at byte 49"},
      {R"({"list":[{"name":"a","zz":1},{"name":"b","zz" 1}]})", "list[1]: not JSON at byte 46"},
      {R"({"list":[{"name":"a","zz":1},{"name":"b","zz":)",
       "list[1]: the body ends inside the value"},
  };
  for (const Case& c : cases) {
    Routes r;
    std::string why;
    if (readBody(c.body, r, &why) != ReadError::None) {
      EXPECT_EQ(why, c.want) << c.body;
      continue;
    }
    std::string written;
    EXPECT_TRUE(encode(written, r));
    EXPECT_EQ(written, c.want) << c.body;
  }
}

TEST(ReadBody, DecodesText) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string_view json;  // the text member's value, quotes included
    std::string want;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\u001f\u007f")", "\x1f\x7f"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("\ud83d")", r},  // lone high
      {R"("\ude00")", r},  // lone low
      {R"("\ud83dx")", r + "x"},
      {R"("\ud83d\u0041")", r + "A"},  // the next escape is read on its own
      {R"("\ud83d\ud83d\ude00")", r + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", r + r},
      {R"("\ud83d\n")", r + "\n"},
      {"\"S\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\"",
       "S\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F"},
      {"\"\xEF\xBF\xBD\"", r},
      // One U+FFFD per byte that is not part of well-formed UTF-8.
      {"\"a\x80"
       "b\"",
       "a" + r + "b"},
      {"\"\xFF\xFE\"", r + r},
      {"\"\xE2\x82\"", r + r},
      {"\"\xE2\x82z\"", r + r + "z"},
      {"\"\xC0\xAF\"", r + r},
      {"\"\xED\xA0\x80\"", r + r + r},
      {"\"\xF4\x90\x80\x80\"", r + r + r + r},
      {"\"\xF0\x9F\x98\"", r + r + r},
      {"\"\xC3\"", r},
  };
  for (const Case& c : cases) {
    const std::string body = "{\"text\":" + std::string(c.json) + "}";
    Sample s;
    ASSERT_EQ(readBody(body, s), ReadError::None) << body;
    EXPECT_EQ(s.Text, c.want) << body;
    // What the reader produces, the writer passes through unchanged or escaped.
    std::string again;
    appendString(again, s.Text);
    Sample back;
    ASSERT_EQ(readBody("{\"text\":" + again + "}", back), ReadError::None) << again;
    EXPECT_EQ(back.Text, s.Text) << again;
  }
}

// Text is scanned sixteen bytes at a time: every kind of byte that stops
// the scan, at every place in and around a block, in strings of every length
// up to three blocks, as a value and as a member name.
TEST(ReadBody, TextWhereverItsSpecialBytesFall) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Special {
    std::string_view json;  // as written in the body
    std::string text;       // as read, empty for a refusal
  };
  const Special specials[] = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\u00e9", "\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\x80", r},
      {"\xC3", r},
      {"\x7F", "\x7F"},
      {"\x01", ""},
      {"\x1F", ""},
  };
  for (std::size_t length = 0; length <= 48; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const Special& sp : specials) {
        const std::string before(at, 'a');
        const std::string after(length - at, 'b');
        const std::string json = before + std::string(sp.json) + after;
        const std::string body = "{\"text\":\"" + json + "\"}";
        Sample s;
        std::string why;
        const ReadError got = readBody(body, s, &why);
        if (sp.text.empty()) {
          EXPECT_EQ(got, ReadError::Syntax) << body;
          EXPECT_EQ(why, "text: not JSON at byte " + std::to_string(9 + at)) << body;
        } else {
          ASSERT_EQ(got, ReadError::None) << body;
          EXPECT_EQ(s.Text, before + sp.text + after) << body;
        }
        // The same bytes as a member name: escaped names are decoded, raw
        // ones kept as they stand; either way an unknown member is skipped.
        const std::string named = "{\"" + json + "\":1,\"int\":2}";
        Sample n;
        const ReadError namedGot = readBody(named, n);
        if (sp.text.empty()) {
          EXPECT_EQ(namedGot, ReadError::Syntax) << named;
        } else {
          ASSERT_EQ(namedGot, ReadError::None) << named;
          EXPECT_EQ(n.Int, 2) << named;
        }
      }
      // Cut inside the string: the body ends inside the value.
      Sample cut;
      EXPECT_EQ(readBody("{\"text\":\"" + std::string(at, 'a'), cut), ReadError::Truncated);
    }
  }
}

// Repeats whole units, so close has to mirror open: two steps of [{"a": need }] twice. For
// example, depth 2 with [ and ] around 1 gives [[1]].
std::string nested(int depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(ReadBody, NestingUpToTenThousandLevels) {
  // The body's own object is the first level.
  for (const char* member : {"any", "unknown", "dropped"}) {
    for (const auto& [open, close] :
         {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}, std::pair{"[{\"a\":", "}]"}}) {
      // The mixed shape opens an array and an object in each step, so it uses up two levels at a
      // time.
      const int perStep = std::string_view(open).starts_with("[{") ? 2 : 1;
      // One level is set aside for the body's own object. With a cap of 10000, single brackets
      // take 9999 steps and land exactly on it, and one more step exceeds it. The mixed shape
      // takes 4999 steps, 9999 levels in all, and its next step jumps to 10001.
      const int steps = (kMaxDepth - 1) / perStep;
      const std::string deepest =
          "{\"" + std::string(member) + "\":" + nested(steps, open, "1", close) + "}";
      Sample s;
      EXPECT_EQ(readBody(deepest, s), ReadError::None) << member << " " << open;
      const std::string tooDeep =
          "{\"" + std::string(member) + "\":" + nested(steps + 1, open, "1", close) + "}";
      EXPECT_EQ(readBody(tooDeep, s), ReadError::TooDeep) << member << " " << open;
    }
  }
  // Ten thousand levels of empty arrays and objects, and one more.
  Sample s;
  EXPECT_EQ(readBody("{\"any\":" + nested(kMaxDepth - 1, "[", "", "]") + "}", s), ReadError::None);
  EXPECT_EQ(readBody("{\"any\":" + nested(kMaxDepth, "[", "", "]") + "}", s), ReadError::TooDeep);
  // Members that are skipped count against the same cap, although nothing of them is kept.
  EXPECT_EQ(readBody("{\"unknown\":" + nested(kMaxDepth, "[", "", "]") + "}", s),
            ReadError::TooDeep);
  // Unclosed deep nesting is cut, not too deep, while within the cap.
  EXPECT_EQ(readBody("{\"any\":" + std::string(kMaxDepth - 1, '['), s), ReadError::Truncated);
  EXPECT_EQ(readBody("{\"unknown\":" + std::string(kMaxDepth - 1, '['), s), ReadError::Truncated);
  // Typed members count too: points > record > any.
  EXPECT_EQ(readBody(R"({"points":[{"lat":1}]})", s), ReadError::None);
  // The body and the record in other use two levels, which leaves kMaxDepth - 2 for the arrays.
  // Point has no member x, so the count has to carry on from a typed record into a skipped value.
  EXPECT_EQ(readBody("{\"other\":{\"x\":" + nested(kMaxDepth - 2, "[", "", "]") + "}}", s),
            ReadError::None);
  EXPECT_EQ(readBody("{\"other\":{\"x\":" + nested(kMaxDepth - 1, "[", "", "]") + "}}", s),
            ReadError::TooDeep);
}

TEST(ReadBody, DeepAnyValueIsKeptAndSurvivesSmallStacks) {
  // Read, written back and destroyed on a thread with a 256 KiB stack: none
  // of the three may recurse once per level.
  const std::string body =
      "{\"any\":" + nested((kMaxDepth - 1) / 2, "{\"k\":[", "null", "]}") + "}";
  std::string written;
  // Starts as an error so that None at the end can only have come from readBody.
  ReadError result = ReadError::Empty;
  // The Sample is local to the lambda so that its destruction, too, happens on the small stack.
  // Only the error and the written text leave the thread.
  auto work = [&] {
    Sample s;
    result = readBody(body, s);
    if (result == ReadError::None) encode(written, s.Any);
  };
  // std::thread offers no way to set a stack size, hence the plain pthread calls.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Spread over nearly 10000 levels, 256 KiB is about 26 bytes a level, far too little for a call
  // frame each. Recursion by level would therefore overflow the stack here.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // Fatal on failure, because joining a thread that was never created is not allowed. The lambda
  // captures nothing, so it converts to the function pointer pthread_create needs, and work is
  // handed over through the void pointer.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  (*static_cast<decltype(work)*>(arg))();
                  return nullptr;
                },
                &work),
            0);
  // The join has to come before result and written are read, and it keeps work and the locals it
  // refers to alive until the thread is done.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(result, ReadError::None);
  // Only the value of any was encoded, so the wanted text is the nested part without the enclosing
  // object.
  EXPECT_EQ(written, nested((kMaxDepth - 1) / 2, "{\"k\":[", "null", "]}"));
}

}  // namespace
}  // namespace tarnwel::json
