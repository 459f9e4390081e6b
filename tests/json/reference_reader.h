// The reader as it stood before its fast paths, kept as the reference the
// differential test holds the current reader to: byte-at-a-time scans, a
// linear search of the field names for every member, std::from_chars for
// every number, lists grown one element at a time. Same contract as
// json/reader.h; only the tests use it.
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
#include "json/read_error.h"
#include "json/value.h"

namespace tarnwel::json::reference {

using detail::IsIgnored;
using detail::IsOptional;
using detail::IsTable;
using detail::IsVector;
using detail::kMemberCount;
using detail::kUnsupported;
using detail::Record;

struct Cursor {
  const char* p;
  const char* end;
  const char* begin;
  int depth = 0;  // arrays and objects open around c.p
  ReadError error = ReadError::None;
  std::string name;  // decoded member name, when it had escapes

  // Set only once a refusal is under way, never on the accept path: where
  // the refused value starts, what the field takes ("an integer"), and the
  // members and indices around it, outermost first ("items[2].price"),
  // gathered while the refusal returns through the enclosing readers.
  const char* offending = nullptr;
  std::string_view expected;
  std::string path;

  explicit Cursor(std::string_view body)
      : p(body.data()), end(body.data() + body.size()), begin(body.data()) {}

  bool fail(ReadError e) {
    error = e;
    return false;
  }
  // A byte that cannot continue the value here: truncated at the end of the
  // body, a syntax error elsewhere.
  bool unexpected() { return fail(p >= end ? ReadError::Truncated : ReadError::Syntax); }
  // The refusal paths below are cold: kept out of line so that the accept
  // path's code stays as it was.
  //
  // A complete value of the wrong kind starts here (or broken syntax does);
  // `what` is the kind the field takes, as "an integer".
  [[gnu::cold]] bool wrongKind(std::string_view what);
  // A value at `at` that the field cannot take: `what` is what it takes.
  [[gnu::cold]] bool refuse(ReadError e, const char* at, std::string_view what);
  // Called on the way out of a refusal inside member `member` (or element
  // `index`) of the container being read: records it in the path. Returns
  // false, so that a reader can `return c.inMember(name);`.
  [[gnu::cold]] bool inMember(std::string_view member);
  [[gnu::cold]] bool atIndex(std::size_t index);

  void skipWhitespace() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }
  // Skips whitespace, then requires a byte to be there.
  bool skipToValue() {
    skipWhitespace();
    return p < end || unexpected();
  }
  bool enter() {
    ++p;
    return ++depth <= kMaxDepth || fail(ReadError::TooDeep);
  }
  void leave() {
    ++p;
    --depth;
  }
};

// The refusal of a spent cursor for the caller: the path of the offending
// member and why, as "qty: expected an integer, got 10.0". Client bytes are
// quoted as they stand (at most a few dozen of them); whoever puts the text
// on the wire escapes it.
std::string describeRefusal(const Cursor& c);

// "null": c.p at 'n'.
[[nodiscard]] bool readNull(Cursor& c);
// "true" or "false": c.p at 't' or 'f'.
[[nodiscard]] bool readBool(Cursor& c, bool& out);
// A string, decoded into out (replacing its contents): c.p at '"'.
[[nodiscard]] bool readString(Cursor& c, std::string& out);
// A member name: c.p at '"'. `out` stays valid until the next call on c. Only
// names with escapes are decoded; raw bytes are compared as they stand,
// which matches the same field names because those are ASCII.
[[nodiscard]] bool readName(Cursor& c, std::string_view& out);
// A number as the nearest double; too large for a finite double is refused,
// too small reads as zero of the number's sign.
[[nodiscard]] bool readDouble(Cursor& c, double& out);
// A number without fraction or exponent that fits 64 bits.
[[nodiscard]] bool readInt64(Cursor& c, std::int64_t& out);
// Any value, syntax checked and discarded. Iterative: depth costs no stack.
[[nodiscard]] bool skipValue(Cursor& c);
// Any value into out (replacing it). Iterative: depth costs no stack.
[[nodiscard]] bool readAnyValue(Cursor& c, Value& out);

// After a member value: ',' (then c.p at the next name's quote, returns true
// with more = true) or '}' (leaves the object, more = false).
[[nodiscard]] bool nextMember(Cursor& c, bool& more);
// After a member name: ':' and the start of the value.
[[nodiscard]] bool expectColon(Cursor& c);
// After '{' (entered): c.p at the first name's quote (more = true) or past
// '}' (more = false).
[[nodiscard]] bool firstMember(Cursor& c, bool& more);
// Array counterparts: c.p at the next element.
[[nodiscard]] bool firstElement(Cursor& c, bool& more);
[[nodiscard]] bool nextElement(Cursor& c, bool& more);

// Index of the name matching `key`: an exact match first, else one equal
// when case is ignored (ASCII letters, and U+017F and U+212A standing for s
// and k); -1 when none.
// REQUIRES: names are ASCII.
[[nodiscard]] int findName(const std::string_view* names, std::size_t count, std::string_view key);

// The top of a body: refuses empty bodies and anything but an object or
// null. Returns false with c.error set on refusal; `isNull` tells a read
// null from an object left at c.p.
[[nodiscard]] bool beginBody(Cursor& c, bool& isNull);

// The binding of records, as before.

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

template <class R>
ReadError readBody(std::string_view body, R& out, std::string* why) {
  Cursor c(body);
  bool isNull;
  if (beginBody(c, isNull) && (isNull || readRecord(c, out))) {
    return ReadError::None;
  }
  if (why != nullptr) *why = describeRefusal(c);
  return c.error;
}

template <class R>
ReadError readBody(std::string_view body, R& out) {
  return readBody(body, out, nullptr);
}

}  // namespace tarnwel::json::reference
