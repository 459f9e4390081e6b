// Finding the entry of Members<R>::list that a member name binds to, with
// tables made at compile time for each record type.
//
// Bodies list the members of every element of an array in the same order,
// so the reader guesses each next name from the order the previous element
// showed (RecordShape) and checks the guess against the body's bytes, quote
// and colon included, without scanning the name first. A guess that fails
// falls back to the unknown member the previous element had there, then to
// reading the name and looking it up: an exact match (findExactName), then
// a match with case ignored (findFoldedName, scanner.h).
//
// Thread-safe: the tables are constants; a RecordShape belongs to one read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

#include "json/kinds.h"

namespace tarnwel::json::detail {

// Names of the entries of Members<R>::list, fields and ignored ones alike.
template <class R>
inline constexpr auto kNames = std::apply(
    [](const auto&... entries) {
      return std::array<std::string_view, sizeof...(entries)>{entries.name...};
    },
    Members<R>::list);

// Names the reader can match byte for byte as the body spells them: ASCII
// (case folding is for ASCII names only), without the bytes a name read in
// place would stop at, and no two alike.
template <std::size_t N>
constexpr bool plainDistinctNames(const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    for (char ch : names[i]) {
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x20 || b >= 0x80 || ch == '"' || ch == '\\') return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

// Whether the body at p (a name's opening quote) spells entry I's name, its
// closing quote and the colon after it, with nothing between. The name's
// length is a constant here, so the compare is a few loads, not a call.
template <class R, std::size_t I>
bool spellsName(const char* p, const char* end) {
  constexpr std::string_view name = kNames<R>[I];
  if (static_cast<std::size_t>(end - p) < name.size() + 3) return false;
  return std::memcmp(p + 1, name.data(), name.size()) == 0 && p[name.size() + 1] == '"' &&
         p[name.size() + 2] == ':';
}

// Whether the body at p spells `name` (an unknown member's, as the body
// spelt it before), its closing quote and a colon.
inline bool spellsUnknown(const char* p, const char* end, std::string_view name) {
  if (static_cast<std::size_t>(end - p) < name.size() + 3) return false;
  return p[name.size() + 1] == '"' && p[name.size() + 2] == ':' &&
         std::memcmp(p + 1, name.data(), name.size()) == 0;
}

// The entry named exactly `key`; -1 when none.
template <class R>
int findExactName(std::string_view key) {
  for (std::size_t i = 0; i < kMemberCount<R>; ++i) {
    if (kNames<R>[i].size() == key.size() &&
        std::memcmp(kNames<R>[i].data(), key.data(), key.size()) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// What the previous record of a list looked like, as a guess for the next:
// the order its members came in and the lengths of its lists.
//
// after[i] is the entry that followed entry i, after[N] the one that came
// first; a value of N guesses nothing. It starts as the declared order.
// listLengths[i] is how many elements entry i's list held, when that entry
// is a list of records, for the next record's list to make room for at
// once (no more than the body already showed one list to hold). An unknown
// member is remembered too, so that the same one in the next record is
// skipped without a lookup.
template <class R>
struct RecordShape {
  static constexpr std::size_t kCount = kMemberCount<R>;
  static_assert(kCount < 255, "a record of this many members needs wider guesses");
  static constexpr std::size_t kStart = kCount;

  std::array<std::uint8_t, kCount + 1> after = [] {
    std::array<std::uint8_t, kCount + 1> order{};
    for (std::size_t i = 0; i < kCount; ++i) order[i] = static_cast<std::uint8_t>(i + 1);
    order[kStart] = 0;
    return order;
  }();
  std::array<std::size_t, kCount> listLengths{};
  // unknownAfter[i]: the name of an unknown member that followed entry i
  // (unknownAfter[N]: one that came first), a view of the body's bytes.
  std::array<std::string_view, kCount + 1> unknownAfter{};
};

}  // namespace tarnwel::json::detail
