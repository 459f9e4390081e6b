// Names that all share one std::hash<std::string> value, for tests and
// benchmarks of hash flooding.
//
// libstdc++ hashes a string with a fixed seed by a chain of invertible
// steps, so for any first 8 bytes of a 16-byte name the last 8 that reach a
// chosen hash can be solved for; candidates whose solved bytes are not ASCII
// or hold a capital are drawn again, so that lower-casing leaves the names as
// they are (about 1 in 1,600 is kept: some 3 microseconds a name).
//
// collidingNames(n, collide, salt): n distinct 16-byte names; with
// `collide` they share one std::hash value (check with allShareOneHash),
// without it the last 8 bytes are random bytes of the same alphabet, so both
// sets have the same length and byte mix. The first 8 bytes count up from
// `salt` in letters and digits.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tarnwel::testing {
namespace colliding_detail {

constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
constexpr std::uint64_t kSeed = 0xc70f6907;
inline std::uint64_t inverse(std::uint64_t a) {
  std::uint64_t x = a;  // Newton's iteration doubles the correct low bits
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}
inline const std::uint64_t kMulInv = inverse(kMul);

inline std::uint64_t shiftMix(std::uint64_t v) { return v ^ (v >> 47); }  // its own inverse
inline std::uint64_t mixBlock(std::uint64_t b) { return shiftMix(b * kMul) * kMul; }
inline std::uint64_t unmixBlock(std::uint64_t d) { return shiftMix(d * kMulInv) * kMulInv; }

inline std::uint64_t load8(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
inline void store8(char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

inline bool allowedByte(unsigned char c) { return c < 0x80 && !(c >= 'A' && c <= 'Z'); }

inline void counterBlock(std::uint64_t c, char* out) {
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz012345";
  for (int i = 0; i < 8; ++i, c >>= 5) out[i] = digits[c & 31];
}

}  // namespace colliding_detail

inline std::vector<std::string> collidingNames(std::size_t n, bool collide, std::uint64_t salt) {
  using namespace colliding_detail;
  std::vector<std::string> names;
  names.reserve(n);
  std::mt19937_64 rng(salt);
  const std::uint64_t h0 = kSeed ^ (16 * kMul);
  // The state after both blocks that every colliding name reaches.
  const std::uint64_t target = rng();
  std::uint64_t counter = salt << 36;
  char buf[16];
  while (names.size() < n) {
    counterBlock(counter++, buf);
    if (collide) {
      const std::uint64_t h1 = (h0 ^ mixBlock(load8(buf))) * kMul;
      store8(buf + 8, unmixBlock((target * kMulInv) ^ h1));
    } else {
      for (int i = 8; i < 16; ++i) {
        unsigned char c;
        do c = static_cast<unsigned char>(rng() & 0x7f);
        while (!allowedByte(c));
        buf[i] = static_cast<char>(c);
      }
    }
    bool ok = true;
    for (int i = 8; i < 16 && ok; ++i) ok = allowedByte(static_cast<unsigned char>(buf[i]));
    if (ok) names.emplace_back(buf, 16);
  }
  return names;
}

inline bool allShareOneHash(const std::vector<std::string>& names) {
  const std::size_t h = std::hash<std::string>{}(names.front());
  for (const std::string& s : names)
    if (std::hash<std::string>{}(s) != h) return false;
  return true;
}

}  // namespace tarnwel::testing
