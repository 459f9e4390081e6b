// Hash tables keyed by what clients send.
//
// A table whose keys come from a request must not be driven into long probe
// chains by keys computed offline: std::hash of a string has a fixed, public
// seed, and std::hash of an integer is the integer itself, so a client can
// send thousands of keys that all land in one bucket and make every look-up
// walk them. The tables here hash with Abseil's hash keyed by a 64-bit seed
// drawn from std::random_device once per process, so which keys collide
// cannot be known from outside. Abseil's open addressing also keeps a probe
// short for keys that merely share a bucket.
//
// KeyedHash hashes std::string, std::string_view (equal texts hash equal in
// either form, so a table keyed by std::string is searched by a view without
// a copy) and integers.
//
// TextMap<V>: std::string -> V, found by std::string or std::string_view.
// TextViewMap<V>: std::string_view -> V (the texts must outlive the table).
// KeyedMap<K, V>: integer keys.
//
// Thread-safe; the seed is read-only once drawn.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <absl/strings/string_view.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarnwel::text {

// The process's hash seed: drawn on first use, the same afterwards.
std::uint64_t processHashSeed();

struct KeyedHash {
  using is_transparent = void;

  // Through absl::string_view: Debian's Abseil keeps its own string_view
  // type, and hashes a std::string_view by falling back to std::hash, the
  // very hash these tables must not use.
  std::size_t operator()(std::string_view s) const noexcept {
    return absl::HashOf(processHashSeed(), absl::string_view(s.data(), s.size()));
  }
  // An integer is hashed as its bytes: Abseil mixes a bare integer with one
  // multiplication, which leaves ids spaced by a large power of two
  // crowding a few slots.
  template <class I, class = std::enable_if_t<std::is_integral_v<I>>>
  std::size_t operator()(I v) const noexcept {
    char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    return (*this)(std::string_view(bytes, sizeof v));
  }
};

template <class V>
using TextMap = absl::flat_hash_map<std::string, V, KeyedHash, std::equal_to<>>;

template <class V>
using TextViewMap = absl::flat_hash_map<std::string_view, V, KeyedHash, std::equal_to<>>;

template <class K, class V>
using KeyedMap = absl::flat_hash_map<K, V, KeyedHash, std::equal_to<>>;

}  // namespace tarnwel::text
