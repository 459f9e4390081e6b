// Template bodies of reader.h. Not to be included directly.
//
// Records are filled while the body is scanned (no intermediate tree): each
// member name is matched against the record's field table
// (internal/member_lookup.h), and the field's kind picks the routine that
// reads its value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/internal/member_lookup.h"
#include "json/kinds.h"
#include "json/scanner.h"
#include "json/value.h"

namespace tarnwel::json {
namespace detail {

template <class T>
[[nodiscard]] bool readField(Cursor& c, T& out);

// What a field of type T takes, as a refusal names it.
template <class T>
inline constexpr std::string_view kKindName = "an object";  // nested records
template <>
inline constexpr std::string_view kKindName<std::string> = "a string";
template <>
inline constexpr std::string_view kKindName<double> = "a number";
template <>
inline constexpr std::string_view kKindName<std::int64_t> = "an integer";
template <>
inline constexpr std::string_view kKindName<bool> = "true or false";
template <class E, class A>
inline constexpr std::string_view kKindName<std::vector<E, A>> = "an array";

template <class E, class A>
[[nodiscard]] bool readList(Cursor& c, std::vector<E, A>& out, std::size_t* lengthGuess);

template <class T>
struct IsRecordList : std::false_type {};
template <class E, class A>
struct IsRecordList<std::vector<E, A>> : std::bool_constant<Record<E>> {};

// Reads the value at c.p into the I-th entry of Members<R>::list; `shape`
// is what the previous record of the same list showed.
template <class R, std::size_t I>
[[nodiscard]] bool readEntry(Cursor& c, R& out, RecordShape<R>& shape) {
  const auto& entry = std::get<I>(Members<R>::list);
  if constexpr (IsIgnored<std::remove_cvref_t<decltype(entry)>>::value) {
    // Read by the rules of a member that keeps any value (so a number beyond
    // the double range is refused, unlike in an unknown member), then drop it.
    Value dropped;
    return readAnyValue(c, dropped);
  } else if constexpr (IsRecordList<std::remove_cvref_t<decltype(out.*(entry.member))>>::value) {
    if (*c.p == '[') return readList(c, out.*(entry.member), &shape.listLengths[I]);
    return readField(c, out.*(entry.member));
  } else {
    return readField(c, out.*(entry.member));
  }
}

template <class R, std::size_t... I>
constexpr auto makeEntryReaders(std::index_sequence<I...>) {
  return std::array<bool (*)(Cursor&, R&, RecordShape<R>&), sizeof...(I)>{&readEntry<R, I>...};
}

template <class R>
inline constexpr auto kEntryReaders =
    makeEntryReaders<R>(std::make_index_sequence<kMemberCount<R>>{});

enum class Guess { Missed, Read, Refused };

// Reads entry I when the body at c.p (a name's opening quote) spells its
// name and the colon after it; Missed leaves c.p where it was. One call per
// member on the common path: the name's compare and the value's reader in
// one function, made for each entry.
template <class R, std::size_t I>
[[nodiscard]] Guess readIfSpelled(Cursor& c, R& out, RecordShape<R>& shape) {
  if (!spellsName<R, I>(c.p, c.end)) return Guess::Missed;
  c.p += kNames<R>[I].size() + 3;
  if (!(c.p < c.end && beyondSpace(c.p)) && !c.skipToValue()) return Guess::Refused;
  if (readEntry<R, I>(c, out, shape)) return Guess::Read;
  c.inMember(kNames<R>[I]);
  return Guess::Refused;
}

template <class R, std::size_t... I>
constexpr auto makeGuessReaders(std::index_sequence<I...>) {
  return std::array<Guess (*)(Cursor&, R&, RecordShape<R>&), sizeof...(I)>{&readIfSpelled<R, I>...};
}

template <class R>
inline constexpr auto kGuessReaders =
    makeGuessReaders<R>(std::make_index_sequence<kMemberCount<R>>{});

// The member at c.p (its name's opening quote) when the guess missed: reads
// the name, looks it up, and reads or skips the value. `index` gets the
// entry read, or -1 for an unknown member.
template <class R>
[[nodiscard]] bool readLookedUp(Cursor& c, R& out, RecordShape<R>& shape, std::size_t previous,
                                int& index) {
  index = -1;
  // The unknown member the previous record had here, spelt the same way:
  // skipped without looking its name up again.
  const std::string_view unknown = shape.unknownAfter[previous];
  if (!unknown.empty() && spellsUnknown(c.p, c.end, unknown)) {
    c.p += unknown.size() + 3;
    if (!(c.p < c.end && beyondSpace(c.p)) && !c.skipToValue()) return false;
    return skipValue(c) || c.inMember(unknown);
  }
  std::string_view name;
  if (!readName(c, name)) return false;
  if constexpr (kMemberCount<R> > 0) {
    index = findExactName<R>(name);
    if (index < 0) index = findFoldedName(kNames<R>.data(), kNames<R>.size(), name);
  }
  if (!expectColon(c)) return false;
  if (index < 0) {
    // Only a name viewed in place (not decoded into c.name) can be compared
    // byte for byte with the body later.
    if (name.data() != c.name.data()) shape.unknownAfter[previous] = name;
    return skipValue(c) || c.inMember(name);
  }
  if constexpr (kMemberCount<R> > 0) {
    const auto i = static_cast<std::size_t>(index);
    shape.after[previous] = static_cast<std::uint8_t>(i);
    if (!kEntryReaders<R>[i](c, out, shape)) return c.inMember(kNames<R>[i]);
  }
  return true;
}

// c.p at '{'. `shape` carries what one element of a list showed to the
// next.
template <class R>
[[nodiscard]] bool readRecord(Cursor& c, R& out, RecordShape<R>& shape) {
  static_assert(plainDistinctNames(kNames<R>),
                "member names must be distinct ASCII without quotes, backslashes or controls");
  if (!c.enter()) return false;
  bool more;
  if (!firstMember(c, more)) return false;
  std::size_t previous = shape.kStart;
  while (more) {
    const std::size_t guess = shape.after[previous];
    const Guess g =
        guess < kMemberCount<R> ? kGuessReaders<R>[guess](c, out, shape) : Guess::Missed;
    if (g == Guess::Refused) return false;
    if (g == Guess::Read) {
      previous = guess;
    } else {
      int index;
      if (!readLookedUp(c, out, shape, previous, index)) return false;
      if (index >= 0) previous = static_cast<std::size_t>(index);
    }
    if (!nextMember(c, more)) return false;
  }
  return true;
}

// A record field: an object fills it, null leaves it unchanged.
template <class R>
[[nodiscard]] bool readRecordField(Cursor& c, R& out, RecordShape<R>& shape) {
  if (*c.p == '{') return readRecord(c, out, shape);
  if (*c.p == 'n') return readNull(c);
  return c.wrongKind(kKindName<R>);
}

// The list scratch of the cursor for numbers of kind E.
template <class E>
std::vector<E>& numberList(Cursor& c) {
  if constexpr (std::is_same_v<E, std::int64_t>) {
    return c.intList;
  } else {
    return c.floatList;
  }
}

// c.p at '['. A list given again replaces the earlier one. For lists of
// records, `lengthGuess` (when given) holds the length of the same list in
// the previous record, to make room for at once, and gets this one's.
template <class E, class A>
bool readList(Cursor& c, std::vector<E, A>& out, std::size_t* lengthGuess) {
  constexpr bool kNumbers = std::is_same_v<E, std::int64_t> || std::is_same_v<E, double>;
  if (!c.enter()) return false;
  bool more;
  if (!firstElement(c, more)) return false;
  if constexpr (kNumbers) {
    std::vector<E>& list = numberList<E>(c);
    list.clear();
    while (more) {
      if (!readField(c, list.emplace_back())) return c.atIndex(list.size() - 1);
      if (!nextElement(c, more)) return false;
    }
    out.assign(list.begin(), list.end());
  } else {
    out.clear();
    if constexpr (Record<E>) {
      // An empty list makes no room: the guess never costs more than the
      // previous list held.
      if (more && lengthGuess != nullptr) out.reserve(*lengthGuess);
      RecordShape<E> shape;
      while (more) {
        if (!readRecordField(c, out.emplace_back(), shape)) return c.atIndex(out.size() - 1);
        if (!nextElement(c, more)) return false;
      }
      if (lengthGuess != nullptr) *lengthGuess = out.size();
    } else {
      while (more) {
        if (!readField(c, out.emplace_back())) return c.atIndex(out.size() - 1);
        if (!nextElement(c, more)) return false;
      }
    }
  }
  return true;
}

template <class T>
bool readField(Cursor& c, T& out) {
  const char first = *c.p;
  if constexpr (std::is_same_v<T, Value>) {
    return readAnyValue(c, out);
  } else if constexpr (IsOptional<T>::value) {
    // Null unsets; anything else is read by the rule of the held kind.
    if (first == 'n') {
      out.reset();
      return readNull(c);
    }
    if (!out) out.emplace();
    return readField(c, *out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (first == '"') return readString(c, out);
  } else if constexpr (std::is_same_v<T, double>) {
    if (first == '-' || (first >= '0' && first <= '9')) return readDouble(c, out);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (first == '-' || (first >= '0' && first <= '9')) return readInt64(c, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (first == 't' || first == 'f') return readBool(c, out);
  } else if constexpr (IsVector<T>::value) {
    if (first == '[') return readList(c, out, nullptr);
    if (first == 'n') {
      out.clear();
      return readNull(c);
    }
  } else if constexpr (IsTable<T>::value) {
    if (first == '{') {
      if (!c.enter()) return false;
      bool more;
      if (!firstMember(c, more)) return false;
      std::string key;
      while (more) {
        if (!readString(c, key) || !expectColon(c)) return false;
        if (!readField(c, out[key])) return c.inMember(key);
        if (!nextMember(c, more)) return false;
      }
      return true;
    }
    if (first == 'n') {
      out.clear();
      return readNull(c);
    }
  } else if constexpr (Record<T>) {
    RecordShape<T> shape;
    return readRecordField(c, out, shape);
  } else {
    static_assert(kUnsupported<T>, "no JSON kind for this type (missing json::Members<T>?)");
  }
  // Null leaves text, numbers, booleans and records unchanged.
  if (first == 'n') return readNull(c);
  return c.wrongKind(kKindName<T>);
}

}  // namespace detail

template <class R>
ReadError readBody(std::string_view body, R& out, std::string* why) {
  static_assert(detail::Record<R>, "readBody reads into a record with json::Members<R>");
  detail::Cursor c(body);
  bool isNull;
  detail::RecordShape<R> shape;
  if (detail::beginBody(c, isNull) && (isNull || detail::readRecord(c, out, shape))) {
    return ReadError::None;
  }
  if (why != nullptr) *why = detail::describeRefusal(c);
  return c.error;
}

template <class R>
ReadError readBody(std::string_view body, R& out) {
  return readBody(body, out, nullptr);
}

}  // namespace tarnwel::json
