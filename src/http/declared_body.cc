#include "http/declared_body.h"

#include <algorithm>

namespace tarnwel::http {

std::size_t DeclaredBody::begin(std::string& body, std::string& spare, std::uint64_t length,
                                std::string_view buffered) {
  const auto n = static_cast<std::size_t>(length);
  body.clear();
  if (spare.capacity() >= n) body.swap(spare);
  // Exactly the body's size: the charge made for it covers this buffer.
  body.reserve(n);
  const std::size_t taken = std::min(buffered.size(), n);
  body.assign(buffered.data(), taken);
  body_ = &body;
  received_ = taken;
  length_ = n;
  return taken;
}

boost::asio::mutable_buffer DeclaredBody::room() {
  // Within the capacity reserved: no allocation, and only the new room is
  // filled (it is overwritten by the receive at once).
  if (body_->size() == received_) body_->resize(std::min(length_, received_ + kBodyStep));
  return boost::asio::buffer(body_->data() + received_, body_->size() - received_);
}

}  // namespace tarnwel::http
