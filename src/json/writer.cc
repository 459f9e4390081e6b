#include "json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "json/utf8.h"

namespace tarnwel::json {
namespace {

// What appendString does with each byte: copy it, escape it, or look at the
// UTF-8 sequence it starts.
enum ByteClass : std::uint8_t { kPlain, kEscape, kMultibyte };

constexpr std::array<std::uint8_t, 256> makeByteClasses() {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t b = 0; b < 0x20; ++b) t[b] = kEscape;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = kEscape;
  for (std::size_t b = 0x80; b < 0x100; ++b) t[b] = kMultibyte;
  return t;
}
constexpr std::array<std::uint8_t, 256> kByteClass = makeByteClasses();

// Writes the escape of b (a kEscape byte) at w; returns the end.
char* putEscapedByte(char* w, unsigned char b) {
  char c = 0;
  switch (b) {
    case '"':
      c = '"';
      break;
    case '\\':
      c = '\\';
      break;
    case '\n':
      c = 'n';
      break;
    case '\r':
      c = 'r';
      break;
    case '\t':
      c = 't';
      break;
    default:
      break;
  }
  if (c != 0) {
    w[0] = '\\';
    w[1] = c;
    return w + 2;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
  std::memcpy(w, esc, 6);
  return w + 6;
}

char* putChars(char* w, std::string_view s) {
  std::memcpy(w, s.data(), s.size());
  return w + s.size();
}

// Writes m's digits at w with a decimal point before the last `decimals`
// of them (and "0." plus zeros when there are no more digits than that).
char* putFixed(char* w, std::uint64_t m, int decimals) {
  char digits[24];
  const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
  if (decimals == 0) return putChars(w, {digits, static_cast<std::size_t>(n)});
  if (n > decimals) {
    w = putChars(w, {digits, static_cast<std::size_t>(n - decimals)});
    *w++ = '.';
    return putChars(w, {digits + n - decimals, static_cast<std::size_t>(decimals)});
  }
  *w++ = '0';
  *w++ = '.';
  std::memset(w, '0', static_cast<std::size_t>(decimals - n));
  w += decimals - n;
  return putChars(w, {digits, static_cast<std::size_t>(n)});
}

constexpr std::array<double, 9> kPow10 = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// The common case of short decimals (scores, prices, coordinates): when x
// (positive) is m / 10^k for an integer m below 10^15 and k <= 8, and k is
// the least such, m with k decimals is the shortest text that reads back as
// x, and is already in the fixed layout. Below 10^15 the values of x that
// read back as x span less than a unit at any tested scale, so at most one
// m qualifies per k, and it is x * 10^k rounded; the division by an exact
// power of ten is correctly rounded, so comparing m / 10^k with x is
// exactly the read-back test. Returns nullptr when x is not such a number.
char* putShortDecimal(char* w, double x) {
  if (!(x >= 1e-6 && x < 1e15)) return nullptr;
  for (std::size_t k = 0; k < kPow10.size(); ++k) {
    const double scaled = x * kPow10[k];
    if (scaled >= 1e15) return nullptr;
    // Exact: below 2^50 the spacing of doubles is at most 1/8.
    const auto m = static_cast<std::uint64_t>(scaled + 0.5);
    if (static_cast<double>(m) / kPow10[k] == x) return putFixed(w, m, static_cast<int>(k));
  }
  return nullptr;
}

// Any finite nonzero positive x: the shortest digits that read back exactly
// (the nearest such string when several qualify), from the scientific form
// [-]d[.ddd]e(+|-)XX, laid out in fixed notation for 1e-6 <= x < 1e21 and
// in exponent notation otherwise.
char* putShortest(char* w, double x) {
  char sci[32];
  const char* end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* p = sci;
  char digits[20];
  int n = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;
  const bool negativeExp = *p == '-';
  ++p;
  int exp = 0;
  for (; p < end; ++p) exp = exp * 10 + (*p - '0');
  if (negativeExp) exp = -exp;

  // x = d1.d2...dn * 10^exp
  if (exp >= -6 && exp < 21) {
    if (exp >= n - 1) {  // integral: digits then zeros, no point
      w = putChars(w, {digits, static_cast<std::size_t>(n)});
      std::memset(w, '0', static_cast<std::size_t>(exp - (n - 1)));
      return w + (exp - (n - 1));
    }
    if (exp >= 0) {
      w = putChars(w, {digits, static_cast<std::size_t>(exp + 1)});
      *w++ = '.';
      return putChars(w, {digits + exp + 1, static_cast<std::size_t>(n - exp - 1)});
    }
    *w++ = '0';
    *w++ = '.';
    std::memset(w, '0', static_cast<std::size_t>(-exp - 1));
    w += -exp - 1;
    return putChars(w, {digits, static_cast<std::size_t>(n)});
  }
  *w++ = digits[0];
  if (n > 1) {
    *w++ = '.';
    w = putChars(w, {digits + 1, static_cast<std::size_t>(n - 1)});
  }
  *w++ = 'e';
  *w++ = exp < 0 ? '-' : '+';
  return std::to_chars(w, w + 4, exp < 0 ? -exp : exp).ptr;
}

// Input bytes escaped per reserve() in putString: at most 6 output bytes
// each, plus a UTF-8 sequence that runs past the step.
constexpr std::size_t kStringStep = 4096;

}  // namespace

bool appendNumber(std::string& out, double x) {
  detail::Out cursor(out);
  return detail::putNumber(cursor, x);
}

void appendString(std::string& out, std::string_view s) {
  detail::Out cursor(out);
  detail::putString(cursor, s);
}

namespace detail {

void Out::grow(std::size_t n) {
  // Steps that double the text up to 64 KiB at a time: resize() fills the
  // room it makes, so a small reply must not pay for a large step.
  const std::size_t step = std::max<std::size_t>(256, std::min<std::size_t>(s_.size(), 64 * 1024));
  s_.resize(pos_ + std::max(n, step));
}

bool putNumber(Out& out, double x) {
  if (!std::isfinite(x)) return false;
  char* const start = out.reserve(32);
  char* w = start;
  if (x == 0) {
    if (std::signbit(x)) *w++ = '-';
    *w++ = '0';
    out.advanceTo(w);
    return true;
  }
  if (x < 0) {
    *w++ = '-';
    x = -x;
  }
  char* end = putShortDecimal(w, x);
  out.advanceTo(end != nullptr ? end : putShortest(w, x));
  return true;
}

void putString(Out& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  out.put('"');
  while (p < end) {
    const auto* const stepEnd =
        end - p > static_cast<std::ptrdiff_t>(kStringStep) ? p + kStringStep : end;
    char* w = out.reserve(6 * static_cast<std::size_t>(stepEnd - p) + 8);
    while (p < stepEnd) {
      const auto* run = p;
      while (p < stepEnd && kByteClass[*p] == kPlain) ++p;
      w = putChars(w, {reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)});
      if (p == stepEnd) break;
      if (kByteClass[*p] == kEscape) {
        w = putEscapedByte(w, *p++);
        continue;
      }
      const std::size_t len = utf8SequenceLength(p, static_cast<std::size_t>(end - p));
      if (len == 0) {
        w = putChars(w, "\\ufffd");
        ++p;
      } else if (len == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        // U+2028 and U+2029 end a line in script source; keep them escaped.
        w = putChars(w, p[2] == 0xA8 ? "\\u2028" : "\\u2029");
        p += 3;
      } else {
        w = putChars(w, {reinterpret_cast<const char*>(p), len});
        p += len;
      }
    }
    out.advanceTo(w);
  }
  out.put('"');
}

namespace {

bool putScalar(Out& out, const Value& value) {
  switch (value.v.index()) {
    case 0:
      out.put(std::string_view("null"));
      return true;
    case 1:
      out.put(std::get<bool>(value.v) ? std::string_view("true") : std::string_view("false"));
      return true;
    case 2:
      return putNumber(out, std::get<double>(value.v));
    case 3:
      putString(out, std::get<std::string>(value.v));
      return true;
    default:
      return true;  // containers are handled by the caller
  }
}

// One open container: the value and the index of its next child.
struct Frame {
  const Value* container;
  std::size_t next;
};

}  // namespace

bool putValue(Out& out, const Value& root) {
  std::vector<Frame> open;
  const Value* current = &root;
  for (;;) {
    // Write `current`; containers are opened and their children visited next.
    if (std::holds_alternative<Value::Array>(current->v)) {
      out.put('[');
      open.push_back({current, 0});
    } else if (std::holds_alternative<Value::Object>(current->v)) {
      out.put('{');
      open.push_back({current, 0});
    } else if (!putScalar(out, *current)) {
      return false;
    }
    // Find the next value to write, closing finished containers on the way.
    current = nullptr;
    while (!open.empty() && current == nullptr) {
      Frame& top = open.back();
      if (const auto* a = std::get_if<Value::Array>(&top.container->v)) {
        if (top.next < a->size()) {
          if (top.next > 0) out.put(',');
          current = &(*a)[top.next++];
        } else {
          out.put(']');
          open.pop_back();
        }
      } else {
        const auto& o = std::get<Value::Object>(top.container->v);
        if (top.next < o.size()) {
          if (top.next > 0) out.put(',');
          const auto& member = o[top.next++];
          putString(out, member.first);
          out.put(':');
          current = &member.second;
        } else {
          out.put('}');
          open.pop_back();
        }
      }
    }
    if (current == nullptr) return true;
  }
}

}  // namespace detail
}  // namespace tarnwel::json
