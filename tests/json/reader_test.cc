#include "json/reader.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "json/writer.h"

namespace tarnwel::json {
namespace {

struct Point {
  double Lat = 0;
  double Lng = 0;
};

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

template <>
struct Members<Point> {
  static constexpr auto list = std::make_tuple(field("lat", &Point::Lat), field("lng", &Point::Lng));
};

template <>
struct Members<Sample> {
  using R = Sample;
  static constexpr auto list = std::make_tuple(
      field("text", &R::Text), field("float", &R::Float), field("int", &R::Int), field("flag", &R::Flag),
      field("maybe", &R::Maybe), field("maybe_int", &R::MaybeInt), field("ids", &R::Ids),
      field("points", &R::Points), field("where", &R::Where), field("other", &R::Other),
      field("table", &R::Table), field("any", &R::Any), ignore("dropped"), field("sk", &R::Mask));
};

namespace {

// The record as the writer shows it, so a whole reading compares as one string.
std::string show(const Sample& s) {
  std::string out;
  EXPECT_TRUE(encode(out, s));
  return out;
}

Sample read(std::string_view body) {
  Sample s;
  EXPECT_EQ(readBody(body, s), ReadError::none) << body;
  return s;
}

TEST(ReadBody, FillsEveryKind) {
  const Sample s = read(R"( {"text":"h\u00e9\n","float":-1.5e2,"int":-42,"flag":true,"maybe":0,
      "maybe_int":7,"ids":[1,2,3],"points":[{"lat":1,"lng":2},{"lat":3}],"where":{"lng":0.25},
      "other":{"lat":9},"table":{"b":1,"a":2},"any":{"k":[true,null,"s",1e2,{}]},"sk":5} )");
  EXPECT_EQ(show(s),
            "{\"text\":\"h\xc3\xa9\\n\",\"float\":-150,\"int\":-42,\"flag\":true,\"maybe\":0,"
            R"("maybe_int":7,"ids":[1,2,3],"points":[{"lat":1,"lng":2},{"lat":3,"lng":0}],)"
            R"("where":{"lat":0,"lng":0.25},"other":{"lat":9,"lng":0},"table":{"a":2,"b":1},)"
            R"("any":{"k":[true,null,"s",100,{}]},"sk":5})");
}

}  // namespace
}  // namespace tarnwel::json
