#include "json/scanner.h"

#include <array>
#include <charconv>
#include <cstring>
#include <system_error>
#include <vector>

#include "json/internal/number_scan.h"
#include "json/internal/string_scan.h"
#include "json/utf8.h"

namespace tarnwel::json::detail {
namespace {

using u8 = unsigned char;

inline u8 byteAt(const char* p) { return static_cast<u8>(*p); }

inline int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Four hex digits at p; -1 when they are not.
inline int readHex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hexValue(p[i]);
    if (h < 0) return -1;
    v = v << 4 | h;
  }
  return v;
}

// Reads the escape at c.p (just past the backslash); appends what it stands
// for when `out` is given.
bool readEscape(Cursor& c, std::string* out) {
  if (c.p >= c.end) return c.unexpected();
  char simple;
  switch (*c.p) {
    case '"':
      simple = '"';
      break;
    case '\\':
      simple = '\\';
      break;
    case '/':
      simple = '/';
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u': {
      const int unit = readHex4(c.p + 1, c.end);
      if (unit < 0) return c.fail(c.end - c.p <= 4 ? ReadError::Truncated : ReadError::Syntax);
      c.p += 5;
      if (out == nullptr) return true;
      char32_t cp = static_cast<char32_t>(unit);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high surrogate counts only with an escaped low one right after
        // it; otherwise it stands alone and the next escape is read on its own.
        if (c.end - c.p >= 6 && c.p[0] == '\\' && c.p[1] == 'u') {
          const int low = readHex4(c.p + 2, c.end);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
            c.p += 6;
            appendUtf8(*out, cp);
            return true;
          }
        }
        cp = 0xFFFD;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        cp = 0xFFFD;
      }
      appendUtf8(*out, cp);
      return true;
    }
    default:
      return c.fail(ReadError::Syntax);
  }
  ++c.p;
  if (out != nullptr) out->push_back(simple);
  return true;
}

// Scans the rest of a string from c.p (inside it, past its opening quote).
// With `out`, decodes into it (appending); without, only checks it.
bool scanStringRest(Cursor& c, std::string* out) {
  for (;;) {
    const char* run = c.p;
    c.p = findStringStop(c.p, c.end);
    if (out != nullptr) out->append(run, static_cast<std::size_t>(c.p - run));
    if (c.p >= c.end) return c.unexpected();
    const u8 b = byteAt(c.p);
    if (b == '"') {
      ++c.p;
      return true;
    }
    if (b == '\\') {
      ++c.p;
      if (!readEscape(c, out)) return false;
    } else if (b < 0x20) {
      return c.fail(ReadError::Syntax);
    } else if (out == nullptr) {
      ++c.p;  // non-ASCII: any byte is acceptable when nothing is kept
    } else {
      const auto* q = reinterpret_cast<const u8*>(c.p);
      const std::size_t len = utf8SequenceLength(q, static_cast<std::size_t>(c.end - c.p));
      if (len == 0) {
        out->append(kReplacementUtf8, 3);
        ++c.p;
      } else {
        out->append(c.p, len);
        c.p += len;
      }
    }
  }
}

// Scans the string at c.p (at its opening quote).
bool scanString(Cursor& c, std::string* out) {
  ++c.p;
  return scanStringRest(c, out);
}

// The text of a number the grammar accepted.
struct NumberToken {
  const char* begin;
  const char* end;
};

// For a valid number token whose value is out of the double range: whether
// its magnitude is at least 1, so that it overflowed rather than underflowed.
bool magnitudeAtLeastOne(const NumberToken& t) {
  const char* p = t.begin;
  if (*p == '-') ++p;
  // Power of ten of the first non-zero digit, before the written exponent.
  long long lead = 0;
  bool nonZero = false;
  const char* integerBegin = p;
  while (p < t.end && *p >= '0' && *p <= '9') ++p;
  for (const char* q = integerBegin; q < p; ++q) {
    if (*q != '0') {
      lead = p - q - 1;
      nonZero = true;
      break;
    }
  }
  if (p < t.end && *p == '.') {
    const char* fractionBegin = ++p;
    while (p < t.end && *p >= '0' && *p <= '9') ++p;
    for (const char* q = fractionBegin; q < p && !nonZero; ++q) {
      if (*q != '0') {
        lead = -(q - fractionBegin + 1);
        nonZero = true;
      }
    }
  }
  if (!nonZero) return false;  // zero neither overflows nor underflows
  long long exponent = 0;
  if (p < t.end) {  // at 'e' or 'E'
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    for (; p < t.end; ++p) {
      if (exponent < 1000000000000LL) exponent = exponent * 10 + (*p - '0');  // saturates
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent >= 0;
}

bool isValueStart(char ch) {
  switch (ch) {
    case '{':
    case '[':
    case '"':
    case 't':
    case 'f':
    case 'n':
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return true;
    default:
      return false;
  }
}

inline char asciiLower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; }

// Case-blind equality of an ASCII name and a member name: ASCII letters in
// either case, and the two non-ASCII letters whose simple case folding is an
// ASCII letter: U+017F (long s) and U+212A (Kelvin sign).
bool equalFold(std::string_view name, std::string_view key) {
  // Each letter of the name stands for one to three bytes of the key.
  if (key.size() < name.size() || key.size() > 3 * name.size()) return false;
  std::size_t k = 0;
  for (char n : name) {
    if (k >= key.size()) return false;
    const char lower = asciiLower(n);
    if (asciiLower(key[k]) == lower) {
      ++k;
    } else if (lower == 's' && key.compare(k, 2, "\xC5\xBF") == 0) {
      k += 2;
    } else if (lower == 'k' && key.compare(k, 3, "\xE2\x84\xAA") == 0) {
      k += 3;
    } else {
      return false;
    }
  }
  return k == key.size();
}

bool isScalarStart(char ch) { return ch != '{' && ch != '['; }

// Skips a value that is not an array or object.
bool skipScalar(Cursor& c) {
  switch (*c.p) {
    case '"':
      return scanString(c, nullptr);
    case 'n':
      return readNull(c);
    case 't':
    case 'f': {
      bool ignored;
      return readBool(c, ignored);
    }
    default: {
      const NumberScan n = scanNumber(c.p, c.end);
      if (!n.ok) return numberBroken(c, n.stop);
      c.p = n.stop;
      return true;
    }
  }
}

}  // namespace

bool Cursor::wrongKind(std::string_view what) {
  if (p < end && isValueStart(*p)) return refuse(ReadError::WrongKind, p, what);
  return unexpected();
}

namespace {

// Longest run of client bytes quoted in a refusal, from a value or a member
// name.
constexpr std::size_t kExcerptBytes = 40;

void prependPath(std::string& path, std::string_view outer, bool dot) {
  std::string joined;
  joined.reserve(outer.size() + 1 + path.size());
  joined.append(outer);
  if (dot) joined.push_back('.');
  joined.append(path);
  path.swap(joined);
}

}  // namespace

bool Cursor::refuse(ReadError e, const char* at, std::string_view what) {
  offending = at;
  expected = what;
  return fail(e);
}

bool Cursor::inMember(std::string_view member) {
  const bool dot = !path.empty() && path.front() != '[';
  if (member.size() <= kExcerptBytes) {
    prependPath(path, member, dot);
  } else {
    prependPath(path, std::string(member.substr(0, kExcerptBytes)) + "...", dot);
  }
  return false;
}

bool Cursor::atIndex(std::size_t index) {
  std::string element = "[";
  element.append(std::to_string(index)).push_back(']');
  prependPath(path, element, !path.empty() && path.front() != '[');
  return false;
}

namespace {

// The value at `at` as a refusal names it: its text for a scalar (a string
// with its quotes), "an object" or "an array" for a container; cut to
// kExcerptBytes with "..." after it.
std::string excerpt(const char* at, const char* end) {
  if (at >= end) return "the end of the body";
  if (*at == '{') return "an object";
  if (*at == '[') return "an array";
  const char* q = at;
  if (*q == '"') {
    ++q;
    while (q < end && *q != '"') q += (*q == '\\' && q + 1 < end) ? 2 : 1;
    if (q < end) ++q;  // the closing quote
  } else {
    while (q < end && ((*q >= '0' && *q <= '9') || (*q >= 'a' && *q <= 'z') ||
                       (*q >= 'A' && *q <= 'Z') || *q == '.' || *q == '+' || *q == '-')) {
      ++q;
    }
  }
  const auto size = static_cast<std::size_t>(q - at);
  if (size <= kExcerptBytes) return std::string(at, size);
  return std::string(at, kExcerptBytes) + "...";
}

std::string refusalReason(const Cursor& c) {
  switch (c.error) {
    case ReadError::None:
      return "";
    case ReadError::Empty:
      return "empty body";
    case ReadError::Syntax:
      return "not JSON at byte " + std::to_string(c.p - c.begin);
    case ReadError::Truncated:
      return "the body ends inside the value";
    case ReadError::TooDeep:
      return "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    case ReadError::NotObject:
      return "expected an object or null at the top, got " + excerpt(c.p, c.end);
    case ReadError::WrongKind:
    case ReadError::OutOfRange:
      return "expected " + std::string(c.expected) + ", got " + excerpt(c.offending, c.end);
  }
  return "";
}

}  // namespace

std::string describeRefusal(const Cursor& c) {
  std::string reason = refusalReason(c);
  if (c.path.empty()) return reason;
  return c.path + ": " + reason;
}

bool literalMismatch(Cursor& c, std::string_view word) {
  const std::size_t avail = static_cast<std::size_t>(c.end - c.p);
  const std::size_t n = avail < word.size() ? avail : word.size();
  if (std::memcmp(c.p, word.data(), n) != 0) return c.fail(ReadError::Syntax);
  return c.fail(ReadError::Truncated);
}

bool readStringFrom(Cursor& c, std::string& out, const char* stop) {
  // Well-formed UTF-8 needs no decoding either: step over it and copy the
  // whole string at once if nothing else stops the run.
  const char* begin = c.p + 1;
  while (stop < c.end && byteAt(stop) >= 0x80) {
    const std::size_t len = utf8SequenceLength(reinterpret_cast<const u8*>(stop),
                                               static_cast<std::size_t>(c.end - stop));
    if (len == 0) break;
    stop = findStringStop(stop + len, c.end);
  }
  if (stop < c.end && *stop == '"') {
    out.assign(begin, static_cast<std::size_t>(stop - begin));
    c.p = stop + 1;
    return true;
  }
  out.assign(begin, static_cast<std::size_t>(stop - begin));
  c.p = stop;
  return scanStringRest(c, &out);
}

bool readNameFrom(Cursor& c, std::string_view& out) {
  c.name.clear();
  if (!scanString(c, &c.name)) return false;
  out = c.name;
  return true;
}

bool numberBroken(Cursor& c, const char* stop) {
  c.p = stop;
  return c.unexpected();
}

bool convertDouble(Cursor& c, const char* stop, double& out) {
  const NumberToken t{c.p, stop};
  c.p = stop;
  double x = 0;
  const auto result = std::from_chars(t.begin, t.end, x);
  if (result.ec == std::errc::result_out_of_range) {
    // The library reports both ends the same way and leaves x untouched.
    if (magnitudeAtLeastOne(t)) {
      return c.refuse(ReadError::OutOfRange, t.begin, "a number within the 64-bit float range");
    }
    x = *t.begin == '-' ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != t.end) {
    return c.fail(ReadError::Syntax);
  }
  out = x;
  return true;
}

bool convertInt64(Cursor& c, const char* stop, bool integral, std::int64_t& out) {
  const NumberToken t{c.p, stop};
  c.p = stop;
  if (!integral) return c.refuse(ReadError::WrongKind, t.begin, "an integer");
  std::int64_t x = 0;
  const auto result = std::from_chars(t.begin, t.end, x);
  if (result.ec == std::errc::result_out_of_range) {
    return c.refuse(ReadError::OutOfRange, t.begin, "an integer within 64 bits");
  }
  if (result.ec != std::errc() || result.ptr != t.end) return c.fail(ReadError::Syntax);
  out = x;
  return true;
}

int findFoldedName(const std::string_view* names, std::size_t count, std::string_view key) {
  for (std::size_t i = 0; i < count; ++i) {
    if (equalFold(names[i], key)) return static_cast<int>(i);
  }
  return -1;
}

bool skipValue(Cursor& c) {
  if (isScalarStart(*c.p)) {
    if (!isValueStart(*c.p)) return c.unexpected();
    return skipScalar(c);
  }
  // One bit per open container, set for an object. Depth is capped, so a
  // fixed array holds them all.
  std::uint64_t isObject[(kMaxDepth + 64) / 64];
  const int base = c.depth;
  auto open = [&](bool object) {
    const int level = c.depth - base;  // index of the container being opened
    if (!c.enter()) return false;
    if (level % 64 == 0) isObject[level / 64] = 0;
    const std::uint64_t bit = std::uint64_t{1} << (level % 64);
    if (object) {
      isObject[level / 64] |= bit;
    } else {
      isObject[level / 64] &= ~bit;
    }
    return true;
  };
  auto innermostIsObject = [&] {
    const int level = c.depth - base - 1;
    return (isObject[level / 64] >> (level % 64)) & 1;
  };
  bool more;
  for (;;) {
    // c.p at a value: open it, or skip it when scalar.
    if (*c.p == '{') {
      if (!open(true) || !firstMember(c, more)) return false;
    } else if (*c.p == '[') {
      if (!open(false) || !firstElement(c, more)) return false;
    } else {
      if (!isValueStart(*c.p)) return c.unexpected();
      if (!skipScalar(c)) return false;
      more = false;
    }
    // Close containers until one has a next element or member.
    while (!more) {
      if (c.depth == base) return true;
      if (!(innermostIsObject() ? nextMember(c, more) : nextElement(c, more))) return false;
    }
    if (innermostIsObject()) {
      if (!scanString(c, nullptr) || !expectColon(c)) return false;
    }
  }
}

bool readAnyValue(Cursor& c, Value& out) {
  // Open containers, innermost last; each is a Value held in its parent,
  // which is not touched while the child is open, so the pointers hold.
  std::vector<Value*> open;
  Value* target = &out;
  bool more;
  for (;;) {
    switch (*c.p) {
      case '{':
        if (!c.enter()) return false;
        target->v.emplace<Value::Object>();
        if (!firstMember(c, more)) return false;
        if (more) open.push_back(target);
        break;
      case '[':
        if (!c.enter()) return false;
        target->v.emplace<Value::Array>();
        if (!firstElement(c, more)) return false;
        if (more) open.push_back(target);
        break;
      case '"':
        if (!readString(c, target->v.emplace<std::string>())) return false;
        more = false;
        break;
      case 'n':
        if (!readNull(c)) return false;
        target->v.emplace<std::monostate>();
        more = false;
        break;
      case 't':
      case 'f':
        if (!readBool(c, target->v.emplace<bool>())) return false;
        more = false;
        break;
      default:
        if (!isValueStart(*c.p)) return c.unexpected();
        if (!readDouble(c, target->v.emplace<double>())) return false;
        more = false;
        break;
    }
    if (more) {
      // Just opened a non-empty container: its first child comes next.
      Value* parent = open.back();
      if (auto* a = std::get_if<Value::Array>(&parent->v)) {
        target = &a->emplace_back();
      } else {
        auto& o = std::get<Value::Object>(parent->v);
        o.emplace_back();
        if (!readString(c, o.back().first) || !expectColon(c)) return false;
        target = &o.back().second;
      }
      continue;
    }
    // A value is complete: find the next slot, closing containers.
    for (;;) {
      if (open.empty()) return true;
      Value* parent = open.back();
      if (auto* a = std::get_if<Value::Array>(&parent->v)) {
        if (!nextElement(c, more)) return false;
        if (more) {
          target = &a->emplace_back();
          break;
        }
      } else {
        auto& o = std::get<Value::Object>(parent->v);
        if (!nextMember(c, more)) return false;
        if (more) {
          o.emplace_back();
          if (!readString(c, o.back().first) || !expectColon(c)) return false;
          target = &o.back().second;
          break;
        }
      }
      open.pop_back();
    }
  }
}

bool beginBody(Cursor& c, bool& isNull) {
  c.skipWhitespace();
  if (c.p >= c.end) return c.fail(ReadError::Empty);
  isNull = false;
  switch (*c.p) {
    case '{':
      return true;
    case 'n':
      isNull = true;
      return readNull(c);
    default:
      // A byte-order mark lands here too: 0xEF starts no JSON value.
      return isValueStart(*c.p) ? c.fail(ReadError::NotObject) : c.fail(ReadError::Syntax);
  }
}

}  // namespace tarnwel::json::detail
