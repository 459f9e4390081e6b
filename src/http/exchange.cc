#include "http/exchange.h"

#include <algorithm>

namespace tarnwel::http {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Names are mostly written the same way on both sides, so letters are
  // folded only where the bytes differ.
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string_view Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (sameName(f.first, name)) return f.second;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return sameName(f.first, name); });
}

void Headers::set(std::string_view name, std::string_view value) {
  // Keep the first line in place (so the header keeps its position) and drop
  // the others.
  auto first = fields_.end();
  for (auto it = fields_.begin(); it != fields_.end();) {
    if (!sameName(it->first, name)) {
      ++it;
    } else if (first == fields_.end()) {
      it->second.assign(value);
      first = it;
      ++it;
    } else {
      it = fields_.erase(it);
    }
  }
  if (first == fields_.end()) add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  if (spare_.empty()) {
    fields_.emplace_back(name, value);
    return;
  }
  fields_.push_back(std::move(spare_.back()));
  spare_.pop_back();
  fields_.back().first.assign(name);
  fields_.back().second.assign(value);
}

void Headers::clear() {
  for (auto& f : fields_) spare_.push_back(std::move(f));
  fields_.clear();
}

}  // namespace tarnwel::http
