// Hostile bodies: seeded random mutations of valid request bodies. Whatever
// the reader accepts, the writer must write, and reading that text back must
// give the same value (so nothing accepted is half-read or mis-decoded);
// whatever it refuses must be refused without harm.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <tuple>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/mutate.h"

namespace tarnwel::json {
namespace {

struct Holder {
  std::string Text;
  double Float = 0;
  std::int64_t Int = 0;
  Value Any;
};

}  // namespace

template <>
struct Members<Holder> {
  static constexpr auto list =
      std::make_tuple(field("text", &Holder::Text), field("float", &Holder::Float),
                      field("int", &Holder::Int), field("any", &Holder::Any));
};

namespace {

constexpr std::string_view kSeeds[] = {
    R"({"text":"Cabo \u00e7\ud83d\ude00 <a&b>","float":-12.5e-3,"int":-42,"any":[1,2.5,"x",true,false,null,{"k":[{}]}]})",
    R"({"ANY":{"a":{"b":{"c":[[[]]]}},"a":1},"Text":"\u2028\\\"\/","FLOAT":1e300,"unknown":[1,{"z":null}]})",
    R"(  {"any":"\u00ff\u0000\ud800","int":9223372036854775807,"float":5e-324}  trailing)",
    R"({"any":[0,-0,1E+2,1e-7,123456789012345678901234567890,0.1],"text":"plain"})",
    "{\"text\":\"caf\xc3\xa9 \xff\xfe bad bytes\",\"any\":{\"\xc5\xbf\":\"long s\"}}",
};

constexpr std::string_view kBytes = "{}[]:,\"\\ 0123456789-+.eEtrufalsn\x80\xc3\xff";

TEST(RoundTrip, AcceptedMutationsWriteAndReadBackUnchanged) {
  std::mt19937_64 rng(20261215);
  int accepted = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string body(kSeeds[static_cast<std::size_t>(i) % std::size(kSeeds)]);
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) testing::mutate(body, rng, kBytes);

    Holder first;
    if (readBody(body, first) != ReadError::None) continue;
    ++accepted;
    std::string once;
    ASSERT_TRUE(encode(once, first)) << body;  // non-finite numbers are never read
    Holder second;
    ASSERT_EQ(readBody(once, second), ReadError::None) << body << "\n" << once;
    std::string twice;
    ASSERT_TRUE(encode(twice, second));
    ASSERT_EQ(twice, once) << body;
  }
  // The mutations must leave a fair share of bodies readable, or the
  // property above was checked on almost nothing.
  EXPECT_GT(accepted, 2000);
}

}  // namespace
}  // namespace tarnwel::json
