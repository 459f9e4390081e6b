// Counting a technician's distinct skills among the ticket's, with and
// without the scratch list, against the set built and intersected in full.
#include "dispatch/skill_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwel::dispatch {
namespace {

std::vector<std::int64_t> countingUp(std::int64_t from, std::size_t n, std::int64_t step) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(from + static_cast<std::int64_t>(i) * step);
  return out;
}

TEST(SharedSkillCount, CountsEachSharedIdOnceAtAnyListLength) {
  std::vector<std::int64_t> longWithRepeats = countingUp(0, kShortSkillList + 5, 2);
  longWithRepeats.insert(longWithRepeats.end(), {4, 4, 6, 0, -3});
  struct Case {
    std::string name;
    std::vector<std::int64_t> wanted, ids;
    std::size_t want;
  };
  const Case cases[] = {
      {"no ids", {1, 2}, {}, 0},
      {"nothing wanted", {}, {1, 2}, 0},
      {"repeats in a short list", {2, 3}, {2, 2, 3, 4, 3}, 2},
      {"short list at the limit", countingUp(0, 8, 1), countingUp(0, kShortSkillList, 1), 8},
      {"long list, one past the limit", countingUp(0, 8, 1), countingUp(0, kShortSkillList + 1, 1),
       8},
      {"long list with repeats", {0, 4, 6, 7, -3}, longWithRepeats, 4},
      {"long list of one id", {9}, std::vector<std::int64_t>(40, 9), 1},
      {"negative and extreme ids", {INT64_MIN, -1, INT64_MAX}, {INT64_MAX, -1, -1, 0}, 2},
  };
  // One scratch for every case, as scoring keeps it: what a long list left
  // in it must not count for the next.
  std::vector<std::int64_t> scratch;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      const SkillSet wanted = categorySkillSet(c.wanted);
      EXPECT_EQ(sharedSkillCount(wanted, c.ids, scratch), c.want) << c.name;
      EXPECT_EQ(sharedSkillCount(wanted, c.ids, scratch),
                intersectionSize(wanted, categorySkillSet(c.ids)))
          << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnwel::dispatch
