// Template bodies of reader.h. Not to be included directly.
//
// Records are filled while the body is scanned (no intermediate tree): each
// member name is looked up in the record's field table by a short linear
// scan, and the field's kind picks the routine that reads its value.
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

template <class R>
[[nodiscard]] bool readRecord(Cursor& c, R& out);

// Names of the entries of Members<R>::list, fields and ignored ones alike.
template <class R>
inline constexpr auto kNames = std::apply(
    [](const auto&... entries) {
      return std::array<std::string_view, sizeof...(entries)>{entries.name...};
    },
    Members<R>::list);

// Member-name matching folds case for ASCII names only.
template <std::size_t N>
constexpr bool allAscii(const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    for (char ch : name) {
      if (static_cast<unsigned char>(ch) >= 0x80) return false;
    }
  }
  return true;
}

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

// c.p at '{'.
template <class R>
bool readRecord(Cursor& c, R& out) {
  static_assert(allAscii(kNames<R>), "member names must be ASCII");
  if (!c.enter()) return false;
  bool more;
  if (!firstMember(c, more)) return false;
  while (more) {
    std::string_view name;
    if (!readName(c, name) || !expectColon(c)) return false;
    int index = -1;
    if constexpr (kMemberCount<R> > 0) index = findName(kNames<R>.data(), kNames<R>.size(), name);
    if (index < 0) {
      if (!skipValue(c)) return c.inMember(name);
    } else if constexpr (kMemberCount<R> > 0) {
      const auto i = static_cast<std::size_t>(index);
      if (!kEntryReaders<R>[i](c, out)) return c.inMember(kNames<R>[i]);
    }
    if (!nextMember(c, more)) return false;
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
    if (first == '[') {
      // A list given again replaces the earlier one.
      out.clear();
      if (!c.enter()) return false;
      bool more;
      if (!firstElement(c, more)) return false;
      while (more) {
        if (!readField(c, out.emplace_back())) return c.atIndex(out.size() - 1);
        if (!nextElement(c, more)) return false;
      }
      return true;
    }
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
    if (first == '{') return readRecord(c, out);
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
  if (detail::beginBody(c, isNull) && (isNull || detail::readRecord(c, out))) {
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
