// Whether a Host field's value names a host, as a server must check before
// it takes the request: uri-host [ ":" port ], where uri-host is an
// IP-literal ("[" IPv6address or IPvFuture "]"), an IPv4 address or a
// reg-name (unreserved characters, percent-encoded octets and sub-delims,
// possibly none), and port is digits, possibly none. A value with anything
// else (blanks, quotes, control or non-ASCII bytes, a second colon outside
// brackets) names no host. Pure.
#pragma once

#include <string_view>

namespace tarnwel::http {

[[nodiscard]] bool isValidHost(std::string_view value);

}  // namespace tarnwel::http
