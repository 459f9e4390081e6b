// Bodies of the inline routines of scanner.h. Not to be included directly.
//
// Each handles the common case in line and calls out (scanner.cc) for the
// rest, so that the code the reader templates expand to stays small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json/internal/number_scan.h"
#include "json/internal/string_scan.h"

namespace tarnwel::json::detail {

// Out of line (scanner.cc).

// The rest of a string whose plain run stopped at `stop` on a byte that is
// not its closing quote: decodes the whole string into out.
[[nodiscard]] bool readStringFrom(Cursor& c, std::string& out, const char* stop);
// The rest of a name that stopped at `stop` on a backslash or a control byte.
[[nodiscard]] bool readNameFrom(Cursor& c, std::string_view& out);
// A literal that the body does not spell out in full at c.p.
[[nodiscard]] bool literalMismatch(Cursor& c, std::string_view word);
// The number [c.p, stop), which the grammar accepted, when too long or too
// large for the fast conversions. (Plain arguments, so that the scan's
// result stays in registers on the fast path.)
[[nodiscard]] bool convertDouble(Cursor& c, const char* stop, double& out);
[[nodiscard]] bool convertInt64(Cursor& c, const char* stop, bool integral, std::int64_t& out);
// A number the grammar refused at `stop`.
[[nodiscard]] bool numberBroken(Cursor& c, const char* stop);

template <std::size_t N>
inline bool literal(Cursor& c, const char (&word)[N]) {
  constexpr std::size_t size = N - 1;
  if (static_cast<std::size_t>(c.end - c.p) >= size && std::memcmp(c.p, word, size) == 0) {
    c.p += size;
    return true;
  }
  return literalMismatch(c, std::string_view(word, size));
}

inline bool readNull(Cursor& c) { return literal(c, "null"); }

inline bool readBool(Cursor& c, bool& out) {
  if (*c.p == 't') {
    out = true;
    return literal(c, "true");
  }
  out = false;
  return literal(c, "false");
}

inline bool readString(Cursor& c, std::string& out) {
  const char* begin = c.p + 1;
  const char* stop = findStringStop(begin, c.end);
  if (stop < c.end && *stop == '"') {
    // A field read for the first time is empty, and appending to an empty
    // string takes a shorter path through the library than replacing.
    const auto size = static_cast<std::size_t>(stop - begin);
    if (out.empty()) {
      out.append(begin, size);
    } else {
      out.assign(begin, size);
    }
    c.p = stop + 1;
    return true;
  }
  return readStringFrom(c, out, stop);
}

inline bool readName(Cursor& c, std::string_view& out) {
  // Most names hold neither escapes nor control bytes: view them in place.
  // Bytes from 0x80 up stay as they stand in a name viewed in place.
  const char* begin = c.p + 1;
  const char* stop = findStringStop(begin, c.end);
  while (stop < c.end && static_cast<unsigned char>(*stop) >= 0x80) {
    stop = findStringStop(stop + 1, c.end);
  }
  if (stop < c.end && *stop == '"') {
    out = std::string_view(begin, static_cast<std::size_t>(stop - begin));
    c.p = stop + 1;
    return true;
  }
  return readNameFrom(c, out);
}

[[gnu::always_inline]] inline bool readDouble(Cursor& c, double& out) {
  const NumberScan n = scanNumber(c.p, c.end);
  if (!n.ok) return numberBroken(c, n.stop);
  if (toDoubleFast(n, out)) {
    c.p = n.stop;
    return true;
  }
  return convertDouble(c, n.stop, out);
}

[[gnu::always_inline]] inline bool readInt64(Cursor& c, std::int64_t& out) {
  const NumberScan n = scanNumber(c.p, c.end);
  if (!n.ok) return numberBroken(c, n.stop);
  if (toInt64Fast(n, out)) {
    c.p = n.stop;
    return true;
  }
  return convertInt64(c, n.stop, n.integral, out);
}

inline bool firstMember(Cursor& c, bool& more) {
  c.skipWhitespace();
  if (c.p < c.end && *c.p == '}') {
    c.leave();
    more = false;
    return true;
  }
  more = true;
  return (c.p < c.end && *c.p == '"') || c.unexpected();
}

// Whether the byte at p can only start a value or be broken there, so that
// no whitespace needs skipping: everything above the space byte.
inline bool beyondSpace(const char* p) { return static_cast<unsigned char>(*p) > ' '; }

[[gnu::always_inline]] inline bool nextMember(Cursor& c, bool& more) {
  // Compact bodies: a comma and the next name's quote, nothing between.
  if (c.end - c.p >= 2 && c.p[0] == ',' && c.p[1] == '"') {
    ++c.p;
    more = true;
    return true;
  }
  c.skipWhitespace();
  if (c.p < c.end && *c.p == ',') {
    ++c.p;
    c.skipWhitespace();
    more = true;
    return (c.p < c.end && *c.p == '"') || c.unexpected();
  }
  if (c.p < c.end && *c.p == '}') {
    c.leave();
    more = false;
    return true;
  }
  return c.unexpected();
}

inline bool expectColon(Cursor& c) {
  if (c.end - c.p >= 2 && c.p[0] == ':' && beyondSpace(c.p + 1)) {
    ++c.p;
    return true;
  }
  c.skipWhitespace();
  if (c.p >= c.end || *c.p != ':') return c.unexpected();
  ++c.p;
  return c.skipToValue();
}

inline bool firstElement(Cursor& c, bool& more) {
  if (!c.skipToValue()) return false;
  if (*c.p == ']') {
    c.leave();
    more = false;
    return true;
  }
  more = true;
  return true;
}

[[gnu::always_inline]] inline bool nextElement(Cursor& c, bool& more) {
  if (c.end - c.p >= 2 && c.p[0] == ',' && beyondSpace(c.p + 1)) {
    ++c.p;
    more = true;
    return true;
  }
  c.skipWhitespace();
  if (c.p < c.end && *c.p == ',') {
    ++c.p;
    more = true;
    return c.skipToValue();
  }
  if (c.p < c.end && *c.p == ']') {
    c.leave();
    more = false;
    return true;
  }
  return c.unexpected();
}

}  // namespace tarnwel::json::detail
