/*
 * Cuts a target into host and path through views, copying only in the two assigns.
 */
#include "http/request_target.h"

namespace tarnwel::http {

void splitTarget(std::string_view target, std::string& host, std::string& path) {
  constexpr auto npos = std::string_view::npos;
  std::string_view rest = target;
  const auto scheme = rest.find("://");
  if (!rest.empty() && rest.front() != '/' && scheme != npos &&
      rest.substr(0, scheme).find_first_of("/?") == npos) {
    rest.remove_prefix(scheme + 3);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // The last '@' counts, and a port stays: "a@b@h:81" gives "h:81".
    if (auto at = authority.rfind('@'); at != npos) authority.remove_prefix(at + 1);
    host.assign(authority);
    // With nothing after the authority, path is set to empty.
    rest = end == npos ? std::string_view() : rest.substr(end);
  }
  path.assign(rest.substr(0, rest.find_first_of("?#")));
}

}  // namespace tarnwel::http
