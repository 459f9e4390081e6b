/*
 * Reduces id lists to sorted, duplicate-free vectors and counts shared ids by merging.
 */
#include "dispatch/skill_set.h"

#include <algorithm>

namespace tarnwel::dispatch {

SkillSet categorySkillSet(const std::vector<std::int64_t>& ids) {
  SkillSet set(ids);
  std::sort(set.begin(), set.end());
  // std::unique drops only adjacent repeats, so the sort must come first.
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

std::size_t intersectionSize(const SkillSet& a, const SkillSet& b) {
  std::size_t n = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++n;
      ++i;
      ++j;
    }
  }
  return n;
}

}  // namespace tarnwel::dispatch
