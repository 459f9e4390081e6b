#include "http/port_text.h"

#include <boost/asio/error.hpp>
#include <cstdint>

namespace tarnwel::http {
namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the resolver reads `port` as a number, and that number is above
// the largest TCP port.
bool numberAbovePortRange(std::string_view port) {
  std::size_t i = 0;
  while (i < port.size() && isBlank(port[i])) ++i;
  if (i < port.size() && port[i] == '+') ++i;
  if (i == port.size()) return false;
  std::uint64_t value = 0;
  bool above = false;
  for (; i < port.size(); ++i) {
    const char c = port[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Once above the range it stays there; stop before the sum can wrap.
    if (value > 65535) {
      above = true;
      value = 65536;
    }
  }
  return above;
}

}  // namespace

std::string portOutOfRange(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || !numberAbovePortRange(address.substr(colon + 1))) {
    return {};
  }
  const boost::system::error_code unknown = boost::asio::error::service_not_found;
  return "resolve " + std::string(address) + ": " + unknown.message();
}

}  // namespace tarnwel::http
