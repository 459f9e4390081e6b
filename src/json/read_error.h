// The outcome of reading a request body (reader.h), and the nesting cap.
#pragma once

namespace tarnwel::json {

enum class ReadError {
  none,
  empty,            // nothing but whitespace
  syntax,           // not JSON by RFC 8259 (a BOM included)
  truncated,        // the body ends inside the value
  tooDeep,          // arrays/objects nested more than kMaxDepth levels
  notObject,        // top-level value is neither an object nor null
  wrongKind,        // a member's value does not suit its field
  outOfRange,       // integer beyond 64 bits, or float beyond the double range
};

inline constexpr int kMaxDepth = 10000;

}  // namespace tarnwel::json
