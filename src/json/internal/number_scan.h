// The number grammar of RFC 8259, scanned in one pass that also gathers its
// digits, and the exact conversions that need nothing more than that pass.
//
// scanNumber(p, end) reads the number at p: an optional '-', an integer part
// without leading zeros, an optional fraction, an optional exponent. It
// stops at the first byte that cannot continue the number; whether that
// byte may follow a number is the caller's business.
//
// Fast conversions: a number of at most 19 digits is held as one integer
// and a power of ten. toInt64Fast takes integers of up to 18 digits, which
// always fit; toDoubleFast takes digit strings up to 2^53 with a power of
// ten from -22 to 22, where the integer and the power are both exact doubles
// and one multiplication or division rounds correctly, so the result is the
// nearest double, the same one a full conversion gives. Both return false
// when their case does not apply; the caller then converts the text itself.
//
// Thread-safe: pure functions on their arguments.
#pragma once

#include <cstdint>

namespace tarnwel::json::detail {

struct NumberScan {
  const char* stop = nullptr;  // past the number, or at the byte where it broke
  bool ok = false;             // the grammar was met
  bool integral = true;        // no fraction and no exponent
  bool negative = false;
  std::int64_t digitCount = 0;  // digits of the integer part and the fraction
  std::uint64_t digits = 0;     // those digits as one integer, when digitCount <= 19
  std::int64_t exponent = 0;    // the written exponent minus the fraction's length (saturated)
};

// Steps over the digits at p, adding them to v (which wraps past 19 digits;
// the caller counts them and drops v then).
inline const char* addDigits(const char* p, const char* end, std::uint64_t& v) {
  while (p < end) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (d > 9) break;
    v = v * 10 + d;
    ++p;
  }
  return p;
}

inline bool digitAt(const char* p, const char* end) { return p < end && *p >= '0' && *p <= '9'; }

// REQUIRES: p < end.
[[gnu::always_inline]] inline NumberScan scanNumber(const char* p, const char* end) {
  NumberScan n;
  if (*p == '-') {
    n.negative = true;
    ++p;
  }
  if (!digitAt(p, end)) {
    n.stop = p;
    return n;
  }
  const char* integer = p;
  if (*p == '0') {
    ++p;  // a leading zero stands alone; a digit after it ends the number
  } else {
    p = addDigits(p, end, n.digits);
  }
  n.digitCount = p - integer;
  if (p < end && *p == '.') {
    n.integral = false;
    ++p;
    if (!digitAt(p, end)) {
      n.stop = p;
      return n;
    }
    const char* fraction = p;
    p = addDigits(p, end, n.digits);
    n.digitCount += p - fraction;
    n.exponent = -(p - fraction);
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    n.integral = false;
    ++p;
    bool negativeExponent = false;
    if (p < end && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
    if (!digitAt(p, end)) {
      n.stop = p;
      return n;
    }
    // Saturates far beyond any power a double reaches; the fast paths look
    // only at small ones and the full conversion reads the text.
    std::int64_t written = 0;
    for (; digitAt(p, end); ++p) {
      if (written < 1000000000) written = written * 10 + (*p - '0');
    }
    n.exponent += negativeExponent ? -written : written;
  }
  n.stop = p;
  n.ok = true;
  return n;
}

inline bool toInt64Fast(const NumberScan& n, std::int64_t& out) {
  if (!n.integral || n.digitCount > 18) return false;
  const auto magnitude = static_cast<std::int64_t>(n.digits);
  out = n.negative ? -magnitude : magnitude;
  return true;
}

inline bool toDoubleFast(const NumberScan& n, double& out) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t kExactIntegers = std::uint64_t{1} << 53;
  if (n.digitCount > 19 || n.digits > kExactIntegers || n.exponent < -22 || n.exponent > 22) {
    return false;
  }
  double x = static_cast<double>(n.digits);
  if (n.exponent >= 0) {
    x *= kPowersOfTen[n.exponent];
  } else {
    x /= kPowersOfTen[-n.exponent];
  }
  out = n.negative ? -x : x;
  return true;
}

}  // namespace tarnwel::json::detail
