// Finding where a run of plain string bytes ends, sixteen bytes at a time
// where the target has SSE2 (every x86-64 does), eight at a time otherwise.
//
// A plain byte is one a string scan may step over without looking at it: at
// least 0x20, below 0x80, neither a quote nor a backslash. Everything else
// (the closing quote, an escape, a raw control byte, the start of a UTF-8
// sequence) needs the scanner's attention.
//
// Thread-safe: pure functions on their arguments.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwel::json::detail {

inline bool isPlainStringByte(unsigned char b) {
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
}

// True when any of the 8 bytes in w is not plain.
inline bool hasStopByte(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | below20 | hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\'))) != 0;
}

// The first byte in [p, end) that is not plain; end when there is none.
[[gnu::always_inline]] inline const char* findStringStop(const char* p, const char* end) {
#if defined(__SSE2__)
  // Bytes below 0x20 and from 0x80 up are exactly those below 0x20 when
  // compared as signed, so one comparison finds both.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stops =
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const int mask = _mm_movemask_epi8(stops);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (hasStopByte(w)) break;
    p += 8;
  }
  while (p < end && isPlainStringByte(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace tarnwel::json::detail
