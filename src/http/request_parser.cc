#include "http/request_parser.h"

#include <algorithm>
#include <string>

namespace tarnwel::http {
namespace {

namespace bhttp = boost::beast::http;

// Below this a string keeps its bytes inline or rounds its first buffer up;
// charging at least this much keeps the charge at or above what is held.
constexpr std::size_t kMinBodyBuffer = 64;

}  // namespace

RequestParser::RequestParser(BodyReservation& hold, std::uint32_t headerLimit,
                             std::uint64_t bodyLimit)
    : hold_(hold), bodyLimit_(bodyLimit) {
  header_limit(headerLimit);
  body_limit(bodyLimit);
  on_chunk_body(sink_);
}

bool RequestParser::reserveDeclaredBody(std::string* spare) {
  const auto length = content_length();
  if (!length || *length == 0) return true;
  std::string& body = get().body();
  if (spare != nullptr && spare->capacity() >= *length && body.empty()) body.swap(*spare);
  const std::uint64_t held = std::max<std::uint64_t>(*length, body.capacity());
  return hold_.growTo(std::max<std::uint64_t>(held, kMinBodyBuffer));
}

void RequestParser::on_field_impl(bhttp::field name, boost::beast::string_view nameText,
                                  boost::beast::string_view value, error_code& ec) {
  if (nameText.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
    ec = bhttp::error::header_limit;
    return;
  }
  get().insert(name, nameText, value);
}

std::size_t RequestParser::appendChunk(boost::beast::string_view bytes, error_code& ec) {
  std::string& body = get().body();
  const std::size_t needed = body.size() + bytes.size();
  if (needed > body.capacity()) {
    // Grow geometrically, as the string itself would, but never past the
    // body limit; near the memory ceiling settle for the exact size. The
    // old and the new buffer both exist while the bytes are copied, so both
    // are charged until the old one is gone.
    const std::uint64_t held = hold_.bytes();
    std::uint64_t target =
        std::max<std::uint64_t>(needed, std::min<std::uint64_t>(2 * body.capacity(), bodyLimit_));
    target = std::max<std::uint64_t>(target, kMinBodyBuffer);
    if (!hold_.growTo(held + target)) {
      target = std::max<std::uint64_t>(needed, kMinBodyBuffer);
      if (!hold_.growTo(held + target)) {
        ec = make_error_code(boost::system::errc::not_enough_memory);
        return 0;
      }
    }
    std::string grown;
    grown.reserve(static_cast<std::size_t>(target));
    grown.append(body);
    body.swap(grown);
    std::string().swap(grown);
    hold_.shrinkTo(target);
  }
  body.append(bytes.data(), bytes.size());
  return bytes.size();
}

}  // namespace tarnwel::http
