// The outcome of reading a request body (reader.h), and the nesting cap.
#pragma once

namespace tarnwel::json {

enum class ReadError {
  None,
  Empty,       // nothing but whitespace
  Syntax,      // not JSON by RFC 8259 (a BOM included)
  Truncated,   // the body ends inside the value
  TooDeep,     // arrays/objects nested more than kMaxDepth levels
  NotObject,   // top-level value is neither an object nor null
  WrongKind,   // a member's value does not suit its field
  OutOfRange,  // integer beyond 64 bits, or float beyond the double range
};

inline constexpr int kMaxDepth = 10000;

}  // namespace tarnwel::json
