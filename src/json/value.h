// json::Value, the "any value" kind: whatever JSON value a member held, kept
// as read. Numbers are 64-bit floats, strings are decoded UTF-8 text, arrays
// are lists of values, objects keep their members in the order read.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwel::json {

struct Value {
  using Array = std::vector<Value>;
  using Object = std::vector<std::pair<std::string, Value>>;
  // monostate is JSON null (nothing held).
  std::variant<std::monostate, bool, double, std::string, Array, Object> v;
};

}  // namespace tarnwel::json
