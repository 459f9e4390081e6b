/*
 * Reduces skill lists to sorted, duplicate-free vectors and counts shared ids, either by merging
 * two such vectors or by binary search in one.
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

// Both inputs must be ascending without repeats: {1,3,5} and {3,4,5} give 2, but {3,3} against
// itself would also give 2.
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

std::size_t sharedSkillCount(const SkillSet& wanted, const std::vector<std::int64_t>& ids,
                             std::vector<std::int64_t>& scratch) {
  if (ids.size() > kShortSkillList) {
    // Overwrites whatever the previous call left; `ids` itself stays unsorted.
    scratch.assign(ids.begin(), ids.end());
    std::sort(scratch.begin(), scratch.end());
    scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
    return intersectionSize(wanted, scratch);
  }
  std::size_t n = 0;
  // The backward search is quadratic, but 16 ids need at most 120 comparisons.
  for (auto at = ids.begin(); at != ids.end(); ++at) {
    // An id counts once: at its first place in the list.
    if (std::find(ids.begin(), at, *at) != at) continue;
    if (std::binary_search(wanted.begin(), wanted.end(), *at)) ++n;
  }
  return n;
}

}  // namespace tarnwel::dispatch
