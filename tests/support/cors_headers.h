// Test support: the headers corsMiddleware puts on every reply, in the order
// it sets them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarnwel::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline const HeaderList kCorsHeaders = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
    {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
    {"Access-Control-Expose-Headers", "Retry-After, X-Refusal-Reason"},
};

// kCorsHeaders followed by `more`: the whole header list of a reply that
// passed corsMiddleware first.
inline HeaderList corsHeadersThen(const HeaderList& more) {
  HeaderList all = kCorsHeaders;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

}  // namespace tarnwel::testing
