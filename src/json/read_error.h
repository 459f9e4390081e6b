// The outcome of reading a request body (reader.h), and the nesting cap.
#pragma once

#include <string_view>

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

// A short stable name per refusal kind ("syntax", "wrong_kind", ...), for
// operators' counters; "none" for ReadError::None.
constexpr std::string_view readErrorName(ReadError e) {
  switch (e) {
    case ReadError::None:
      return "none";
    case ReadError::Empty:
      return "empty";
    case ReadError::Syntax:
      return "syntax";
    case ReadError::Truncated:
      return "truncated";
    case ReadError::TooDeep:
      return "too_deep";
    case ReadError::NotObject:
      return "not_object";
    case ReadError::WrongKind:
      return "wrong_kind";
    case ReadError::OutOfRange:
      return "out_of_range";
  }
  return "none";
}

}  // namespace tarnwel::json
