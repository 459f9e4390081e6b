// The writer's fast paths against the straightforward ones they replaced:
// appendNumber (short-decimal path, then the scientific-digits layout) and
// appendString (stepped escaping through a raw pointer), over many
// generated inputs, byte for byte. The reference versions below are the
// plain formulations: one std::to_chars in scientific form re-laid, and one
// byte-class loop appending to a string.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/utf8.h"
#include "json/writer.h"

namespace tarnwel::json {
namespace {

std::string referenceNumber(double x) {
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  std::string out;
  char sci[32];
  const char* end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  std::string digits;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exp);
  const int n = static_cast<int>(digits.size());
  if (exp >= -6 && exp < 21) {
    if (exp >= n - 1)
      return out + digits + std::string(static_cast<std::size_t>(exp - (n - 1)), '0');
    if (exp >= 0) return out + digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
    return out + "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exp < 0 ? "e-" : "e+";
  return out + std::to_string(exp < 0 ? -exp : exp);
}

std::string referenceString(std::string_view s) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == '<' || b == '>' || b == '&') {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      const std::size_t len = utf8SequenceLength(p, static_cast<std::size_t>(end - p));
      if (len == 0) {
        out += "\\ufffd";
        ++p;
        continue;
      }
      if (len == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        out.append(reinterpret_cast<const char*>(p), len);
      }
      p += len;
      continue;
    }
    ++p;
  }
  return out + "\"";
}

// Appends to a non-empty string, so that a writer that ignored what the
// buffer already held would show.
std::string viaWriter(double x) {
  std::string out = "[";
  EXPECT_TRUE(appendNumber(out, x));
  return out.substr(1);
}

// Steps past the largest double reach infinity, which is not written.
void expectSameNumber(double x) {
  if (!std::isfinite(x)) return;
  ASSERT_EQ(viaWriter(x), referenceNumber(x)) << std::hexfloat << x;
}

TEST(WriterDifferential, NumbersFromEveryBitPattern) {
  std::mt19937_64 rng(21);
  for (int i = 0; i < 1'000'000; ++i) {
    const std::uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    expectSameNumber(x);
  }
}

// Short decimals are what the fast path takes: m / 10^k for every k it
// tries and beyond, of every size around its 10^15 and 1e-6 limits, and
// their neighbours one to three steps away, which it must refuse.
TEST(WriterDifferential, ShortDecimalsAndTheirNeighbours) {
  std::mt19937_64 rng(2026);
  std::uniform_int_distribution<int> digitCount(1, 17), scale(0, 12);
  for (int i = 0; i < 400'000; ++i) {
    const int digits = digitCount(rng);
    std::uint64_t limit = 1;
    for (int d = 0; d < digits; ++d) limit *= 10;
    const std::uint64_t m = rng() % limit;
    double x = static_cast<double>(m) / std::pow(10.0, scale(rng));
    if (rng() & 1) x = -x;
    expectSameNumber(x);
    double up = x, down = x;
    for (int step = 0; step < 3; ++step) {
      up = std::nextafter(up, std::numeric_limits<double>::infinity());
      down = std::nextafter(down, -std::numeric_limits<double>::infinity());
      expectSameNumber(up);
      expectSameNumber(down);
    }
  }
}

TEST(WriterDifferential, NumbersAtTheLayoutAndPathBoundaries) {
  std::vector<double> edges = {1e15,
                               1e-6,
                               1e21,
                               9007199254740992.0,
                               999999999999999.9,
                               0.5e-6,
                               1e-7,
                               1e-8,
                               5e-324,
                               1.7976931348623157e308,
                               0.1,
                               0.2,
                               0.3,
                               123456789012345.6,
                               2.2250738585072014e-308,
                               1.0,
                               999.99,
                               1e14,
                               4503599627370496.5,
                               0.000001234};
  for (int e = -30; e <= 30; ++e) edges.push_back(std::pow(10.0, e));
  for (double edge : edges) {
    double up = edge, down = edge;
    for (int step = 0; step < 50; ++step) {
      expectSameNumber(up);
      expectSameNumber(-down);
      up = std::nextafter(up, std::numeric_limits<double>::infinity());
      down = std::nextafter(down, 0.0);
    }
  }
  expectSameNumber(0.0);
  expectSameNumber(-0.0);
}

// Strings longer than the writer's escaping step, with escapes, multibyte
// sequences (whole, cut short, and straddling a step boundary), line
// separators and stray bytes.
TEST(WriterDifferential, StringsOfMixedBytesAcrossSteps) {
  const std::vector<std::string> pieces = {
      "a",    "Técnico ", "\"",           "\\",           "\n",
      "<&>",  "\x01",     "\xe2\x80\xa8", "\xe2\x80\xa9", "\xf0\x9f\x99\x82",
      "\xc3", "\xe2\x80", "\xff",         "\xed\xa0\x80", "ç"};
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string s;
    const std::size_t target = rng() % 12000;
    while (s.size() < target) {
      const auto& piece = pieces[rng() % pieces.size()];
      s += rng() % 3 == 0 ? piece : std::string(rng() % 40, 'x') + piece;
    }
    std::string out = "{";
    appendString(out, s);
    ASSERT_EQ(out.substr(1), referenceString(s)) << "length " << s.size();
  }
  // A three-byte sequence at each position around the first step boundary.
  for (std::size_t pad = 4090; pad < 4100; ++pad) {
    const std::string s = std::string(pad, 'x') + "\xe2\x80\xa8" + "ção";
    std::string out;
    appendString(out, s);
    ASSERT_EQ(out, referenceString(s)) << pad;
  }
}

}  // namespace
}  // namespace tarnwel::json
