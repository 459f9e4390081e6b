#include "json/writer.h"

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

void appendEscapedByte(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
  out.append(esc, 6);
}

}  // namespace

bool appendNumber(std::string& out, double x) {
  if (!std::isfinite(x)) return false;
  if (x == 0) {
    out.append(std::signbit(x) ? "-0" : "0");
    return true;
  }
  // Scientific form gives the shortest digits that read back exactly (the
  // nearest such string when several qualify): [-]d[.ddd]e(+|-)XX.
  char sci[32];
  const char* end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[20];
  int n = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exp);

  // x = d1.d2...dn * 10^exp
  if (exp >= -6 && exp < 21) {
    if (exp >= n - 1) {  // integral: digits then zeros, no point
      out.append(digits, static_cast<std::size_t>(n));
      out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
    } else if (exp >= 0) {
      out.append(digits, static_cast<std::size_t>(exp + 1));
      out.push_back('.');
      out.append(digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
    } else {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, static_cast<std::size_t>(n));
    }
    return true;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(n - 1));
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  detail::appendInteger(out, exp < 0 ? -exp : exp);
  return true;
}

void appendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && kByteClass[*p] == kPlain) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (kByteClass[*p] == kEscape) {
      appendEscapedByte(out, *p++);
      continue;
    }
    const std::size_t len = utf8SequenceLength(p, static_cast<std::size_t>(end - p));
    if (len == 0) {
      out.append("\\ufffd");
      ++p;
    } else if (len == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      // U+2028 and U+2029 end a line in script source; keep them escaped.
      out.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
      p += 3;
    } else {
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
    }
  }
  out.push_back('"');
}

namespace detail {

namespace {

bool appendScalar(std::string& out, const Value& value) {
  switch (value.v.index()) {
    case 0:
      out.append("null");
      return true;
    case 1:
      out.append(std::get<bool>(value.v) ? "true" : "false");
      return true;
    case 2:
      return appendNumber(out, std::get<double>(value.v));
    case 3:
      appendString(out, std::get<std::string>(value.v));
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

bool appendValue(std::string& out, const Value& root) {
  std::vector<Frame> open;
  const Value* current = &root;
  for (;;) {
    // Write `current`; containers are opened and their children visited next.
    if (std::holds_alternative<Value::Array>(current->v)) {
      out.push_back('[');
      open.push_back({current, 0});
    } else if (std::holds_alternative<Value::Object>(current->v)) {
      out.push_back('{');
      open.push_back({current, 0});
    } else if (!appendScalar(out, *current)) {
      return false;
    }
    // Find the next value to write, closing finished containers on the way.
    current = nullptr;
    while (!open.empty() && current == nullptr) {
      Frame& top = open.back();
      if (const auto* a = std::get_if<Value::Array>(&top.container->v)) {
        if (top.next < a->size()) {
          if (top.next > 0) out.push_back(',');
          current = &(*a)[top.next++];
        } else {
          out.push_back(']');
          open.pop_back();
        }
      } else {
        const auto& o = std::get<Value::Object>(top.container->v);
        if (top.next < o.size()) {
          if (top.next > 0) out.push_back(',');
          const auto& member = o[top.next++];
          appendString(out, member.first);
          out.push_back(':');
          current = &member.second;
        } else {
          out.push_back('}');
          open.pop_back();
        }
      }
    }
    if (current == nullptr) return true;
  }
}

}  // namespace detail
}  // namespace tarnwel::json
