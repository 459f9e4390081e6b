// Reading a request body into a record (fields.h).
//
// readBody(body, out): skips leading whitespace (space, tab, LF, CR), reads
// exactly one JSON value by the RFC 8259 grammar and ignores whatever follows
// it. At the top only an object (read into `out` member by member) or null
// (leaves `out` untouched) is accepted. Members bind to fields by exact name
// first, then by name with letter case ignored (ASCII letters, plus U+017F
// matching s and U+212A matching k). Unknown and json::ignore members are
// skipped after their syntax is checked; a member given twice is read twice
// into the same field.
//
// Kinds: text takes a string; floats and integers take numbers (integers
// without fraction or exponent, within 64 bits; floats too large for a finite
// double are refused, too small ones read as 0); booleans take true/false;
// null leaves these and nested records unchanged. Optionals: null unsets.
// Lists: an array replaces the list, null empties it. Tables: an object adds
// its members, null empties it. json::Value takes anything.
//
// Text is decoded to UTF-8; each byte that is not part of a well-formed UTF-8
// sequence becomes one U+FFFD, as the writer does, and so does each escaped
// surrogate that is not half of a pair. Nesting deeper than kMaxDepth levels
// and a leading byte-order mark are refused. Depth costs no stack for any-
// values and skipped members.
//
// Returns ReadError::None on success. On any other result the contents of
// `out` are unspecified and must not be used, and `why` (when given) gets
// the first offending member's path and the reason, for the caller:
//   qty: expected an integer, got 10.0
//   items[2].price: expected a number, got "12,50"
//   ticket.priority: expected a string, got false
//   not JSON at byte 17
// Paths name fields by their own member names (unknown members as the body
// wrote them), joined by '.', with "[i]" for list elements; a refusal at
// the top has no path. Client bytes appear as they stand (at most 40 of
// them from the value or from a member name, then "..."): escape them
// before they go anywhere that gives bytes a meaning. Only refusals pay for this; the accept path
// does the same work with or without `why`.
//
// Thread-safe: works only on its arguments.
#pragma once

#include <string>
#include <string_view>

#include "json/fields.h"
#include "json/read_error.h"
#include "json/value.h"

namespace tarnwel::json {

// ReadError and kMaxDepth: read_error.h.

template <class R>
[[nodiscard]] ReadError readBody(std::string_view body, R& out, std::string* why);
template <class R>
[[nodiscard]] ReadError readBody(std::string_view body, R& out);

}  // namespace tarnwel::json

#include "json/reader_impl.h"  // template bodies
