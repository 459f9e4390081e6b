/*
 * Keeps header fields as an ordered list of lines whose names match without regard to ASCII case,
 * plus at most one prebuilt block of fields, borrowed by pointer with the position it belongs at.
 * While a block is held, none of its names is in the list; a set() or add() that touches one of
 * them first copies the block in as ordinary lines. Removed and cleared lines go to a spare pool,
 * and later inserts refill their strings.
 */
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

using Field = std::pair<std::string, std::string>;

// A field for position `at` of `fields`, from the spare buffers when there
// are any.
void insertField(std::vector<Field>& fields, std::vector<Field>& spare, std::size_t at,
                 std::string_view name, std::string_view value) {
  auto it = fields.begin() + static_cast<std::ptrdiff_t>(at);
  if (spare.empty()) {
    fields.emplace(it, name, value);
    return;
  }
  // Moving a spare pair in brings its string buffers along, so the assigns below allocate only
  // when the new text is longer than the old capacity.
  it = fields.insert(it, std::move(spare.back()));
  spare.pop_back();
  it->first.assign(name);
  it->second.assign(value);
}

}  // namespace

FieldBlock::FieldBlock(std::vector<Field> fields) : fields_(std::move(fields)) {
  for (const auto& [name, value] : fields_) {
    wire_.append(name);
    wire_.append(": ");
    wire_.append(value);
    wire_.append("\r\n");
  }
}

bool FieldBlock::names(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return sameName(f.first, name); });
}

std::string_view Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (sameName(f.first, name)) return f.second;
  }
  // A held block's names appear nowhere else.
  if (block_ != nullptr) {
    for (const auto& f : block_->fields()) {
      if (sameName(f.first, name)) return f.second;
    }
  }
  // An absent field and one with an empty value both give an empty view; has() tells them apart.
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return sameName(f.first, name); }) ||
         (block_ != nullptr && block_->names(name));
}

void Headers::set(std::string_view name, std::string_view value) {
  if (block_ != nullptr && block_->names(name)) expandBlock();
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
      if (static_cast<std::size_t>(it - fields_.begin()) < blockAt_) --blockAt_;
      spare_.push_back(std::move(*it));
      it = fields_.erase(it);
    }
  }
  if (first == fields_.end()) add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  if (block_ != nullptr && block_->names(name)) expandBlock();
  insertField(fields_, spare_, fields_.size(), name, value);
}

void Headers::setBlock(const FieldBlock& block) {
  if (block_ != nullptr) expandBlock();
  const bool named = std::any_of(fields_.begin(), fields_.end(),
                                 [&](const Field& f) { return block.names(f.first); });
  if (named) {
    // Some of its fields replace lines already there, in their places.
    for (const auto& [name, value] : block.fields()) set(name, value);
    return;
  }
  // Only the address is kept, so the block must outlive its use here, until it is expanded or
  // cleared.
  block_ = &block;
  blockAt_ = fields_.size();
}

const std::vector<Field>& Headers::list() const {
  // Although const, this rewrites the object while a block is held, so two threads must not call
  // it at once on one object.
  if (block_ != nullptr) expandBlock();
  return fields_;
}

void Headers::expandBlock() const {
  const FieldBlock* block = block_;
  block_ = nullptr;
  std::size_t at = blockAt_;
  // The block's order is kept: with blockAt_ 2 and three fields they land at 2, 3 and 4, and the
  // line that was at 2 moves to 5.
  for (const auto& [name, value] : block->fields()) insertField(fields_, spare_, at++, name, value);
  blockAt_ = 0;
}

void Headers::clear() {
  for (auto& f : fields_) spare_.push_back(std::move(f));
  fields_.clear();
  block_ = nullptr;
  blockAt_ = 0;
}

}  // namespace tarnwel::http
