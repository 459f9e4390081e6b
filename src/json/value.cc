#include "json/value.h"

namespace tarnwel::json {
namespace {

bool isNestedContainer(const Value& x) {
  if (const auto* a = std::get_if<Value::Array>(&x.v)) return !a->empty();
  if (const auto* o = std::get_if<Value::Object>(&x.v)) return !o->empty();
  return false;
}

// Moves every child of x that holds a non-empty container onto `pending`,
// leaving x with only scalars and empty containers below it.
void detachNested(Value& x, std::vector<Value>& pending) {
  if (auto* a = std::get_if<Value::Array>(&x.v)) {
    for (Value& child : *a) {
      if (isNestedContainer(child)) pending.push_back(std::move(child));
    }
  } else if (auto* o = std::get_if<Value::Object>(&x.v)) {
    for (auto& member : *o) {
      if (isNestedContainer(member.second)) pending.push_back(std::move(member.second));
    }
  }
}

bool hasNestedChild(const Value& x) {
  if (const auto* a = std::get_if<Value::Array>(&x.v)) {
    for (const Value& child : *a) {
      if (isNestedContainer(child)) return true;
    }
  } else if (const auto* o = std::get_if<Value::Object>(&x.v)) {
    for (const auto& member : *o) {
      if (isNestedContainer(member.second)) return true;
    }
  }
  return false;
}

}  // namespace

// The implicit destructor would recurse once per level and a body may nest
// 10000 levels, more than a small thread stack holds. Grandchildren are
// taken apart on an explicit list instead, so each destructor call sees at
// most one level of containers below it.
Value::~Value() {
  if (!hasNestedChild(*this)) return;
  std::vector<Value> pending;
  detachNested(*this, pending);
  while (!pending.empty()) {
    Value current = std::move(pending.back());
    pending.pop_back();
    detachNested(current, pending);
  }
}

}  // namespace tarnwel::json
