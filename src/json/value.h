// json::Value, the "any value" kind: whatever JSON value a member held, kept
// as read. Numbers are 64-bit floats, strings are decoded UTF-8 text, arrays
// are lists of values, objects keep their members in the order read.
//
// A Value converts from anything its variant takes (Value{1.5},
// Value{std::string("x")}, Value{Value::Array{...}}). Destroying a tree
// nested thousands of levels deep takes constant stack.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwel::json {

struct Value {
  using Array = std::vector<Value>;
  using Object = std::vector<std::pair<std::string, Value>>;
  using Variant = std::variant<std::monostate, bool, double, std::string, Array, Object>;
  // monostate is JSON null (nothing held).
  Variant v;

  Value() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value> && std::is_constructible_v<Variant, T>)
  Value(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: implicit on purpose, like the variant's
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();
};

}  // namespace tarnwel::json
