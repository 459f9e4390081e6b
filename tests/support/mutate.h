// Seeded random edits of a byte string, for the hostile-input tests: each
// call flips a byte, inserts one, deletes a short run, or duplicates a slice
// somewhere else, with new bytes drawn from `alphabet`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace tarnwel::testing {

inline void mutate(std::string& s, std::mt19937_64& rng, std::string_view alphabet,
                   std::size_t maxRun = 16) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  switch (pick(4)) {
    case 0:
      if (!s.empty()) s[pick(s.size())] = alphabet[pick(alphabet.size())];
      break;
    case 1:
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)),
               alphabet[pick(alphabet.size())]);
      break;
    case 2:
      if (!s.empty()) s.erase(pick(s.size()), 1 + pick(maxRun / 2));
      break;
    default: {
      if (s.empty()) break;
      const std::size_t from = pick(s.size());
      const std::size_t len = 1 + pick(std::min(maxRun, s.size() - from));
      s.insert(pick(s.size() + 1), s.substr(from, len));
    }
  }
}

}  // namespace tarnwel::testing
