#include "http/request_target.h"

namespace tarnwel::http {

namespace {

// Where the path of rest ends: at its query or fragment. Every request's
// target goes through here: one pass, no search per delimiter.
std::size_t pathEnd(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size() && rest[i] != '?' && rest[i] != '#') ++i;
  return i;
}

}  // namespace

void splitTarget(std::string_view target, std::string& host, std::string& path) {
  constexpr auto npos = std::string_view::npos;
  std::string_view rest = target;
  // The usual origin form ("/path?query") has no scheme to look for.
  if (!rest.empty() && rest.front() != '/') {
    const auto scheme = rest.find("://");
    if (scheme != npos && rest.substr(0, scheme).find_first_of("/?") == npos) {
      rest.remove_prefix(scheme + 3);
      const auto end = rest.find_first_of("/?#");
      std::string_view authority = rest.substr(0, end);
      if (auto at = authority.rfind('@'); at != npos) authority.remove_prefix(at + 1);
      host.assign(authority);
      rest = end == npos ? std::string_view() : rest.substr(end);
    }
  }
  path.assign(rest.substr(0, pathEnd(rest)));
}

}  // namespace tarnwel::http
