// Template bodies of writer.h. Not to be included directly.
//
// Encoding writes through Out, a cursor into the caller's string: room is
// made in steps (reserve) and bytes are then stored through a plain pointer,
// so a value costs no call into the string's append machinery and no
// allocation once the caller's buffer has grown to the reply's size. Member
// names are quoted and escaped once per record type, not once per member
// written.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/kinds.h"
#include "json/value.h"

namespace tarnwel::json {
namespace detail {

// Appends to a string through a pointer. The string is longer than the text
// while an Out is alive (the room not yet written); the destructor cuts it
// back to the text.
class Out {
 public:
  explicit Out(std::string& s) : s_(s), pos_(s.size()) {}
  ~Out() { s_.resize(pos_); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // Room for at least n more bytes; write them at the pointer, then advance.
  char* reserve(std::size_t n) {
    if (s_.size() - pos_ < n) grow(n);
    return s_.data() + pos_;
  }
  void advance(std::size_t n) { pos_ += n; }
  // Moves the end of the text to p, a pointer from reserve().
  void advanceTo(const char* p) { pos_ = static_cast<std::size_t>(p - s_.data()); }

  void put(char c) {
    *reserve(1) = c;
    ++pos_;
  }
  void put(std::string_view v) {
    std::memcpy(reserve(v.size()), v.data(), v.size());
    pos_ += v.size();
  }

 private:
  void grow(std::size_t n);

  std::string& s_;
  std::size_t pos_;
};

// Appends an any-value tree; iterative, so depth costs no stack.
bool putValue(Out& out, const Value& value);
// The float layout of writer.h's appendNumber; false when x is not finite.
bool putNumber(Out& out, double x);
void putString(Out& out, std::string_view s);

template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
void putInteger(Out& out, T x) {
  char* p = out.reserve(24);
  out.advanceTo(std::to_chars(p, p + 24, x).ptr);
}

template <class T>
bool encodeAny(Out& out, const T& value);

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

// The quoted, escaped name of each member of R followed by a colon, in
// declared order; made on first use.
template <class R>
const auto& memberKeys() {
  static const auto keys = std::apply(
      [](const auto&... entries) {
        [[maybe_unused]] auto key = [](std::string_view name) {
          std::string s;
          {
            Out out(s);
            putString(out, name);
            out.put(':');
          }
          return s;
        };
        return std::array<std::string, sizeof...(entries)>{key(entries.name)...};
      },
      Members<R>::list);
  return keys;
}

template <class R>
bool encodeRecord(Out& out, const R& record) {
  const auto& keys = memberKeys<R>();
  out.put('{');
  bool first = true;
  bool ok = true;
  std::size_t index = 0;
  auto one = [&](const auto& entry) {
    using E = std::remove_cvref_t<decltype(entry)>;
    const std::string& key = keys[index++];
    if constexpr (!IsIgnored<E>::value) {
      if (!ok) return;
      const auto& member = record.*(entry.member);
      if (entry.omitWhenEmpty && isEmpty(member)) return;
      if (!first) out.put(',');
      first = false;
      out.put(key);
      ok = encodeAny(out, member);
    } else {
      (void)key;
    }
  };
  std::apply([&](const auto&... entries) { (one(entries), ...); }, Members<R>::list);
  out.put('}');
  return ok;
}

template <class T>
bool encodeAny(Out& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    putString(out, value);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    out.put(value ? std::string_view("true") : std::string_view("false"));
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    putInteger(out, value);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    return putNumber(out, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, Value>) {
    return putValue(out, value);
  } else if constexpr (IsOptional<T>::value) {
    if (!value) {
      out.put(std::string_view("null"));
      return true;
    }
    return encodeAny(out, *value);
  } else if constexpr (IsVector<T>::value) {
    out.put('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.put(',');
      first = false;
      if (!encodeAny(out, element)) return false;
    }
    out.put(']');
    return true;
  } else if constexpr (IsTable<T>::value) {
    // std::map<std::string> compares keys as unsigned bytes, a prefix first,
    // which is the wire order of table members.
    out.put('{');
    bool first = true;
    for (const auto& [key, element] : value) {
      if (!first) out.put(',');
      first = false;
      putString(out, key);
      out.put(':');
      if (!encodeAny(out, element)) return false;
    }
    out.put('}');
    return true;
  } else if constexpr (Record<T>) {
    return encodeRecord(out, value);
  } else {
    static_assert(kUnsupported<T>, "no JSON kind for this type (missing json::Members<T>?)");
    return false;
  }
}

}  // namespace detail

template <class T>
bool encode(std::string& out, const T& value) {
  detail::Out cursor(out);
  return detail::encodeAny(cursor, value);
}

}  // namespace tarnwel::json
