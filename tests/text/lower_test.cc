#include "text/lower.h"

#include <gtest/gtest.h>

namespace tarnwel::text {
namespace {

TEST(LowerSimple, MapsEachCodePoint) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"Cabo", "cabo"},
      {"HIGH", "high"},
      {"CRÍTICO", "crítico"},
      {"ÇÃÉ", "çãé"},
      {"Disjuntor 10A ", "disjuntor 10a "},  // trailing blank kept
      {"ΣΑΣ", "σασ"},                        // simple mapping: no final sigma rule
      {"İ", "i"},                            // U+0130 maps to plain i (simple mapping)
      {"\xff"
       "A",
       "\xff"
       "a"},  // a stray byte is kept as it is
  };
  for (const auto& c : cases) EXPECT_EQ(lowerSimple(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tarnwel::text
