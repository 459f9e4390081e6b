/*
 * Checks a Host value by scanning string views, with no allocation and no state that changes. A
 * leading bracket sends the text between the brackets to the IPv6 and IPvFuture checks; anything
 * else is cut at its first colon into a name and a port. Each part has to match its grammar to the
 * last byte, so one stray byte refuses the whole value.
 */
#include "http/host_field.h"

#include <array>
#include <cstddef>

namespace tarnwel::http {
namespace {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
constexpr bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// True for empty text too, which is how isValidHost accepts "host:" with no digits after the
// colon; isIpv4 therefore tests for an empty part itself.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// The bytes a reg-name holds as they are: unreserved and sub-delims. Every
// request's Host goes through here, so each byte is one look-up.
constexpr std::array<bool, 256> kRegNameByte = [] {
  std::array<bool, 256> in{};
  for (std::size_t c = 0; c < in.size(); ++c) {
    in[c] = isUnreserved(static_cast<char>(c)) || isSubDelim(static_cast<char>(c));
  }
  return in;
}();

// reg-name; an IPv4 address is one too.
bool isRegName(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (kRegNameByte[static_cast<unsigned char>(c)]) continue;
    // Both digits must lie inside the text: in "a%4" the percent sign is at 1, and 1 + 2 reaches
    // the size 3, so the name is refused before s[i + 2] is read.
    if (c != '%' || i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet
bool isIpv4(std::string_view s) {
  int parts = 0;
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (part.empty() || part.size() > 3 || !allDigits(part)) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    // Between two texts of three digits, text order is number order, so "256" is refused without a
    // conversion.
    if (part.size() == 3 && part > "255") return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Eight groups of 1 to 4 hex digits separated by colons, the last two
// possibly an IPv4 address, one run of zero groups possibly written "::".
bool isIpv6(std::string_view s) {
  int groups = 0;
  bool elided = false;
  if (s.substr(0, 2) == "::") {
    elided = true;
    s.remove_prefix(2);
  } else if (!s.empty() && s[0] == ':') {
    return false;
  }
  while (!s.empty()) {
    const std::size_t colon = s.find(':');
    const std::string_view group = s.substr(0, colon);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (!isIpv4(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    for (char c : group) {
      if (!isHex(c)) return false;
    }
    ++groups;
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
    // The colon that ended the group is already gone, so one more here completes a "::". A second
    // elision is refused, since the zeros could then be shared out in several ways.
    if (!s.empty() && s[0] == ':') {
      if (elided) return false;
      elided = true;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return false;  // a trailing single colon
    }
  }
  // An elision must stand for at least one group: "::1" counts 1 and passes, while eight written
  // groups with a "::" among them fail.
  return elided ? groups < 8 : groups == 8;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool isIpvFuture(std::string_view s) {
  if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
  std::size_t i = 1;
  while (i < s.size() && isHex(s[i])) ++i;
  if (i == 1 || i >= s.size() || s[i] != '.' || i + 1 == s.size()) return false;
  for (++i; i < s.size(); ++i) {
    if (!isUnreserved(s[i]) && !isSubDelim(s[i]) && s[i] != ':') return false;
  }
  return true;
}

}  // namespace

bool isValidHost(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  if (!value.empty() && value[0] == '[') {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = value.substr(1, close - 1);
    if (!isIpv6(literal) && !isIpvFuture(literal)) return false;
    const std::string_view rest = value.substr(close + 1);
    if (rest.empty()) return true;
    if (rest[0] != ':') return false;
    return allDigits(rest.substr(1));
  }
  const std::size_t colon = value.find(':');
  if (colon != std::string_view::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  // A second colon stays in the port and fails the digits test: "a:1:2" gives the port "1:2". An
  // empty value passes both tests.
  return isRegName(host) && allDigits(port);
}

}  // namespace tarnwel::http
