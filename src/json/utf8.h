// Well-formed UTF-8, shared by the reader and the writer so that both treat
// the same bytes as broken.
//
// A sequence is well formed when it is the shortest encoding of a code point
// up to U+10FFFF that is not a surrogate (U+D800..U+DFFF). Every byte that is
// not part of such a sequence counts as broken on its own, so a truncated
// three-byte sequence is two broken bytes, not one.
#pragma once

#include <cstddef>
#include <string>

namespace tarnwel::json {

// Length (2, 3 or 4) of the well-formed sequence that starts at p, whose
// first byte is at least 0x80; 0 when p[0] does not start one. Reads at most
// `avail` bytes.
// REQUIRES: avail >= 1 and p[0] >= 0x80.
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t avail);

// Appends the UTF-8 encoding of code point cp (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

inline constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace tarnwel::json
