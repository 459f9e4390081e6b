// Lower-casing of UTF-8 text by the Unicode simple lower-case mapping.
//
// Product names and ticket priorities are compared without regard to letter
// case, for non-ASCII capitals too ("CRÍTICO" and "crítico", "Ç" and "ç").
// The mapping is one code point to one code point (no special casing, no
// normalisation), so accents and spaces stay as they are.
//
// Thread-safe and pure.
#pragma once

#include <string>
#include <string_view>

namespace tarnwel::text {

// lowerSimple(s) returns s with every code point replaced by its simple
// lower-case mapping. Bytes that are not part of well-formed UTF-8 are copied
// unchanged. ASCII-only text takes a fast path without any table look-up.
std::string lowerSimple(std::string_view s);

// Whether every byte of s is ASCII (below 0x80): such text lower-cases byte
// by byte, with asciiLower, to the same bytes lowerSimple gives.
bool isAscii(std::string_view s);

// c lower-cased if it is an ASCII capital letter, otherwise c.
inline char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace tarnwel::text
