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

// ASCII text, and only it, lower-cases byte by byte to what lowerSimple
// gives, so the callers' byte-by-byte fast paths agree with it.
TEST(LowerSimple, AsciiTextIsTheTextThatLowerCasesByteByByte) {
  struct Case {
    std::string in;
    bool ascii;
  } cases[] = {
      {"", true},
      {"Cabo 10A ~\x7f", true},
      {std::string("a\0B", 3), true},
      {"\x80", false},  // the first byte past ASCII
      {"caBo\xc3\x89", false},
      {"\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAscii(c.in), c.ascii) << c.in;
    if (!c.ascii) continue;
    std::string bytewise;
    for (char ch : c.in) bytewise.push_back(asciiLower(ch));
    EXPECT_EQ(bytewise, lowerSimple(c.in)) << c.in;
  }
  // Every byte: only the 26 capitals change, each to its small letter.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char want = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    EXPECT_EQ(asciiLower(c), want) << b;
    EXPECT_EQ(isAscii(std::string_view(&c, 1)), b < 0x80) << b;
  }
}

}  // namespace
}  // namespace tarnwel::text
