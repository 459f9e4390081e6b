// Reading a request body into a record (fields.h).
//
// readBody(body, out): skips leading whitespace, reads exactly one JSON value
// and ignores whatever follows it. At the top only an object (read into `out`
// member by member) or null (leaves `out` untouched) is accepted. Members bind
// to fields by exact name first, then by name with letter case ignored (ASCII
// letters, plus U+017F matching s and U+212A matching k). Unknown members are
// skipped after their syntax is checked; a member given twice is read twice.
// Each value must suit its field's kind; integers take no fraction or
// exponent and must fit 64 bits; floats too large for a finite double are
// refused, too small ones read as 0; strings get U+FFFD for bytes that are not
// well-formed UTF-8 and for escaped lone surrogates. Nesting deeper than 10000
// levels and a leading byte-order mark are refused.
//
// Returns ReadError::none on success. On any other result the contents of
// `out` are unspecified and must not be used.
//
// Thread-safe: works only on its arguments.
#pragma once

#include <string_view>

#include "json/fields.h"
#include "json/read_error.h"
#include "json/value.h"

namespace tarnwel::json {

// ReadError and kMaxDepth: read_error.h.

template <class R>
ReadError readBody(std::string_view body, R& out);

}  // namespace tarnwel::json

#include "json/reader_impl.h"  // template bodies
