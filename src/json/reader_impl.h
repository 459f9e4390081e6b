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

// Reads the value at c.p into the I-th entry of Members<R>::list.
template <class R, std::size_t I>
[[nodiscard]] bool readEntry(Cursor& c, R& out) {
  const auto& entry = std::get<I>(Members<R>::list);
  if constexpr (IsIgnored<std::remove_cvref_t<decltype(entry)>>::value) {
    // Read by the rules of a member that keeps any value (so a number beyond
    // the double range is refused, unlike in an unknown member), then drop it.
    Value dropped;
    return readAnyValue(c, dropped);
  } else {
    return readField(c, out.*(entry.member));
  }
}

template <class R, std::size_t... I>
constexpr auto makeEntryReaders(std::index_sequence<I...>) {
  return std::array<bool (*)(Cursor&, R&), sizeof...(I)>{&readEntry<R, I>...};
}

template <class R>
inline constexpr auto kEntryReaders =
    makeEntryReaders<R>(std::make_index_sequence<kMemberCount<R>>{});

// The entry the name at c.p (its opening quote) binds to, or -1 for an
// unknown member, whose name is then left in `name`; c.p moves past the
// colon after the name, to the value. `previous` is the entry read last in
// this record (order.kStart before the first).
template <class R>
[[nodiscard]] bool matchMember(Cursor& c, MemberOrder<R>& order, std::size_t previous, int& index,
                               std::string_view& name) {
  if constexpr (kMemberCount<R> == 0) {
    index = -1;
    return readName(c, name) && expectColon(c);
  } else {
    const std::size_t guess = order.after[previous];
    if (guess < kMemberCount<R> && kSpellers<R>[guess](c.p, c.end)) {
      c.p += kNames<R>[guess].size() + 3;
      index = static_cast<int>(guess);
      return (c.p < c.end && beyondSpace(c.p)) || c.skipToValue();
    }
    if (!readName(c, name)) return false;
    index = findExactName<R>(name);
    if (index < 0) index = findFoldedName(kNames<R>.data(), kNames<R>.size(), name);
    if (index >= 0) order.after[previous] = static_cast<std::uint8_t>(index);
    return expectColon(c);
  }
}

// c.p at '{'. `order` carries the member order from one element of a list
// to the next.
template <class R>
[[nodiscard]] bool readRecord(Cursor& c, R& out, MemberOrder<R>& order) {
  static_assert(plainDistinctNames(kNames<R>),
                "member names must be distinct ASCII without quotes, backslashes or controls");
  if (!c.enter()) return false;
  bool more;
  if (!firstMember(c, more)) return false;
  std::size_t previous = order.kStart;
  while (more) {
    int index;
    std::string_view name;
    if (!matchMember(c, order, previous, index, name)) return false;
    if (index < 0) {
      if (!skipValue(c)) return c.inMember(name);
    } else if constexpr (kMemberCount<R> > 0) {
      const auto i = static_cast<std::size_t>(index);
      if (!kEntryReaders<R>[i](c, out)) return c.inMember(kNames<R>[i]);
      previous = i;
    }
    if (!nextMember(c, more)) return false;
  }
  return true;
}

// A record field: an object fills it, null leaves it unchanged.
template <class R>
[[nodiscard]] bool readRecordField(Cursor& c, R& out, MemberOrder<R>& order) {
  if (*c.p == '{') return readRecord(c, out, order);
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

// c.p at '['. A list given again replaces the earlier one.
template <class E, class A>
[[nodiscard]] bool readList(Cursor& c, std::vector<E, A>& out) {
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
      MemberOrder<E> order;
      while (more) {
        if (!readRecordField(c, out.emplace_back(), order)) return c.atIndex(out.size() - 1);
        if (!nextElement(c, more)) return false;
      }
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
    if (first == '[') return readList(c, out);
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
    MemberOrder<T> order;
    return readRecordField(c, out, order);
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
  detail::MemberOrder<R> order;
  if (detail::beginBody(c, isNull) && (isNull || detail::readRecord(c, out, order))) {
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
