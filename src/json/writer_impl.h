// Template bodies of writer.h. Not to be included directly.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/kinds.h"
#include "json/value.h"

namespace tarnwel::json {
namespace detail {

// Appends an any-value tree; iterative, so depth costs no stack.
bool appendValue(std::string& out, const Value& value);

template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
void appendInteger(std::string& out, T x) {
  // A 64-bit integer takes at most 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// Declared ahead because encodeRecord calls it for each member while it calls encodeRecord for
// nested records.
template <class T>
bool encodeAny(std::string& out, const T& value);

// Empty in the sense of omitEmpty. Nested records and any-values are never
// empty: they are always written.
template <class T>
bool isEmpty(const T& x) {
  if constexpr (std::is_same_v<T, std::string>) {
    return x.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !x;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return x == 0;  // -0 included
  } else if constexpr (IsOptional<T>::value) {
    // Only absence counts: an optional that holds 0 or "" is still written.
    return !x.has_value();
  } else if constexpr (IsVector<T>::value || IsTable<T>::value) {
    return x.empty();
  } else {
    return false;
  }
}

// Runs one generic lambda over the tuple Members<R>::list, so entries of different types are
// handled in declared order.
template <class R>
bool encodeRecord(std::string& out, const R& record) {
  out.push_back('{');
  bool first = true;
  bool ok = true;
  auto one = [&](const auto& entry) {
    using E = std::remove_cvref_t<decltype(entry)>;
    if constexpr (!IsIgnored<E>::value) {
      // The fold below cannot stop early, so after a failure the remaining entries turn into
      // no-ops here.
      if (!ok) return;
      const auto& member = record.*(entry.member);
      if (entry.omitWhenEmpty && isEmpty(member)) return;
      if (!first) out.push_back(',');
      // Cleared only after the omission test, so a left-out leading member does not cause a stray
      // comma.
      first = false;
      appendString(out, entry.name);
      out.push_back(':');
      ok = encodeAny(out, member);
    }
  };
  std::apply([&](const auto&... entries) { (one(entries), ...); }, Members<R>::list);
  out.push_back('}');
  return ok;
}

// The branch is picked at compile time from the type alone. Order matters: bool is also an
// integral type, so it has to be tested before the integers to come out as true or false.
template <class T>
bool encodeAny(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    appendString(out, value);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(value ? "true" : "false");
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    appendInteger(out, value);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    // A float is widened first and gets the digits of the double: 0.1f is written as
    // 0.10000000149011612.
    return appendNumber(out, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, Value>) {
    return appendValue(out, value);
  } else if constexpr (IsOptional<T>::value) {
    if (!value) {
      out.append("null");
      return true;
    }
    return encodeAny(out, *value);
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      // Stops at once and leaves the bracket open; the caller discards the buffer on failure.
      if (!encodeAny(out, element)) return false;
    }
    out.push_back(']');
    return true;
  } else if constexpr (IsTable<T>::value) {
    // std::map<std::string> compares keys as unsigned bytes, a prefix first,
    // which is the wire order of table members.
    out.push_back('{');
    bool first = true;
    for (const auto& [key, element] : value) {
      if (!first) out.push_back(',');
      first = false;
      appendString(out, key);
      out.push_back(':');
      if (!encodeAny(out, element)) return false;
    }
    out.push_back('}');
    return true;
  } else if constexpr (Record<T>) {
    return encodeRecord(out, value);
  } else {
    // The condition depends on T, so it is evaluated only for a type that reaches this branch.
    static_assert(kUnsupported<T>, "no JSON kind for this type (missing json::Members<T>?)");
    return false;
  }
}

}  // namespace detail

// Public entry point; a false result from any depth comes back through encodeAny unchanged.
template <class T>
bool encode(std::string& out, const T& value) {
  return detail::encodeAny(out, value);
}

}  // namespace tarnwel::json
