// The token level of the reader (reader.h): a cursor over the body and the
// routines that read or skip one JSON value at it. The binding templates in
// reader_impl.h drive these; nothing here knows about records.
//
// Conventions: a routine is entered with c.p at the first byte of its value
// (whitespace already skipped, c.p < c.end) and leaves c.p just past it. On
// failure it returns false with c.error set; the cursor is then spent.
//
// Text is decoded to UTF-8 with U+FFFD for each byte that is not part of a
// well-formed sequence (one per byte, matching the writer) and for each
// escaped surrogate that is not half of a high-low pair.
//
// The routines every value passes through are inline (bodies in
// internal/scanner_inline.h), each with its common case first and a call
// out of line for the rest: escapes and broken UTF-8 in text, numbers too
// long or too large for the exact fast conversions, and every refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/read_error.h"
#include "json/value.h"

namespace tarnwel::json::detail {

struct Cursor {
  const char* p;
  const char* end;
  const char* begin;
  int depth = 0;  // arrays and objects open around c.p
  ReadError error = ReadError::None;
  std::string name;  // decoded member name, when it had escapes
  // Lists of numbers are read here first and then copied into their field
  // at their final size, so a short list costs one allocation, not one per
  // doubling. A list of numbers holds nothing that reads another list, so
  // one of each kind serves every depth.
  std::vector<std::int64_t> intList;
  std::vector<double> floatList;

  // Set only once a refusal is under way, never on the accept path: where
  // the refused value starts, what the field takes ("an integer"), and the
  // members and indices around it, outermost first ("items[2].price"),
  // gathered while the refusal returns through the enclosing readers.
  const char* offending = nullptr;
  std::string_view expected;
  std::string path;

  explicit Cursor(std::string_view body)
      : p(body.data()), end(body.data() + body.size()), begin(body.data()) {}

  bool fail(ReadError e) {
    error = e;
    return false;
  }
  // A byte that cannot continue the value here: truncated at the end of the
  // body, a syntax error elsewhere.
  bool unexpected() { return fail(p >= end ? ReadError::Truncated : ReadError::Syntax); }
  // The refusal paths below are cold: kept out of line so that the accept
  // path's code stays as it was.
  //
  // A complete value of the wrong kind starts here (or broken syntax does);
  // `what` is the kind the field takes, as "an integer".
  [[gnu::cold]] bool wrongKind(std::string_view what);
  // A value at `at` that the field cannot take: `what` is what it takes.
  [[gnu::cold]] bool refuse(ReadError e, const char* at, std::string_view what);
  // Called on the way out of a refusal inside member `member` (or element
  // `index`) of the container being read: records it in the path. Returns
  // false, so that a reader can `return c.inMember(name);`.
  [[gnu::cold]] bool inMember(std::string_view member);
  [[gnu::cold]] bool atIndex(std::size_t index);

  void skipWhitespace() {
    // Bodies are mostly written without whitespace: one comparison settles
    // that case.
    while (p < end && static_cast<unsigned char>(*p) <= ' ' &&
           (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) {
      ++p;
    }
  }
  // Skips whitespace, then requires a byte to be there.
  bool skipToValue() {
    skipWhitespace();
    return p < end || unexpected();
  }
  bool enter() {
    ++p;
    return ++depth <= kMaxDepth || fail(ReadError::TooDeep);
  }
  void leave() {
    ++p;
    --depth;
  }
};

// The refusal of a spent cursor for the caller: the path of the offending
// member and why, as "qty: expected an integer, got 10.0". Client bytes are
// quoted as they stand (at most a few dozen of them); whoever puts the text
// on the wire escapes it.
std::string describeRefusal(const Cursor& c);

// "null": c.p at 'n'.
[[nodiscard]] inline bool readNull(Cursor& c);
// "true" or "false": c.p at 't' or 'f'.
[[nodiscard]] inline bool readBool(Cursor& c, bool& out);
// A string, decoded into out (replacing its contents): c.p at '"'.
[[nodiscard]] inline bool readString(Cursor& c, std::string& out);
// A member name: c.p at '"'. `out` stays valid until the next call on c. Only
// names with escapes are decoded; raw bytes are compared as they stand,
// which matches the same field names because those are ASCII.
[[nodiscard]] inline bool readName(Cursor& c, std::string_view& out);
// A number as the nearest double; too large for a finite double is refused,
// too small reads as zero of the number's sign.
[[nodiscard]] inline bool readDouble(Cursor& c, double& out);
// A number without fraction or exponent that fits 64 bits.
[[nodiscard]] inline bool readInt64(Cursor& c, std::int64_t& out);
// Any value, syntax checked and discarded. Iterative: depth costs no stack.
[[nodiscard]] bool skipValue(Cursor& c);
// Any value into out (replacing it). Iterative: depth costs no stack.
[[nodiscard]] bool readAnyValue(Cursor& c, Value& out);

// After a member value: ',' (then c.p at the next name's quote, returns true
// with more = true) or '}' (leaves the object, more = false).
[[nodiscard]] inline bool nextMember(Cursor& c, bool& more);
// After a member name: ':' and the start of the value.
[[nodiscard]] inline bool expectColon(Cursor& c);
// After '{' (entered): c.p at the first name's quote (more = true) or past
// '}' (more = false).
[[nodiscard]] inline bool firstMember(Cursor& c, bool& more);
// Array counterparts: c.p at the next element.
[[nodiscard]] inline bool firstElement(Cursor& c, bool& more);
[[nodiscard]] inline bool nextElement(Cursor& c, bool& more);

// Index of the name equal to `key` when case is ignored (ASCII letters, and
// U+017F and U+212A standing for s and k); -1 when none. The exact match
// comes first, from the caller.
// REQUIRES: names are ASCII.
[[nodiscard]] int findFoldedName(const std::string_view* names, std::size_t count,
                                 std::string_view key);

// The top of a body: refuses empty bodies and anything but an object or
// null. Returns false with c.error set on refusal; `isNull` tells a read
// null from an object left at c.p.
[[nodiscard]] bool beginBody(Cursor& c, bool& isNull);

}  // namespace tarnwel::json::detail

#include "json/internal/scanner_inline.h"  // bodies of the inline routines
