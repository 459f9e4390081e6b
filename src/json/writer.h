// Writing a value as compact JSON (fields.h for records).
//
// encode(out, value) appends the JSON text of `value` to `out`: records in
// declared member order (omitEmpty members left out when empty), tables in
// ascending byte order of their keys, floats in the shortest round-trip
// layout (fixed notation for 1e-6 <= |x| < 1e21, exponent notation otherwise,
// -0 for negative zero), text with HTML-safe escaping (\u003c \u003e \u0026,
// \u2028 \u2029, other control bytes as \u00XX) and \ufffd for each byte that
// is not part of well-formed UTF-8.
//
// Returns false when the value holds a NaN or an infinity anywhere; `out` is
// then left with unspecified extra bytes, so callers encode into a buffer of
// their own and discard it on failure.
//
// Thread-safe: works only on its arguments.
#pragma once

#include <string>
#include <string_view>

#include "json/fields.h"
#include "json/value.h"

namespace tarnwel::json {

// Appends the float layout of x; false (nothing appended) when x is not finite.
bool appendNumber(std::string& out, double x);

// Appends s as a quoted, escaped JSON string.
void appendString(std::string& out, std::string_view s);

template <class T>
bool encode(std::string& out, const T& value);

}  // namespace tarnwel::json

#include "json/writer_impl.h"  // template bodies
