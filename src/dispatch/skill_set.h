// Skill sets: the distinct ids of a skill list.
//
// categorySkillSet(ids) holds each distinct id of `ids` once (kept sorted, so
// that intersecting two sets is one linear walk over dense arrays);
// intersectionSize(a, b) counts the ids present in both.
// sharedSkillCount(wanted, ids, scratch) is intersectionSize(wanted,
// categorySkillSet(ids)) without building the set: a short list is looked up
// id by id, a long one is sorted in `scratch`, whose capacity the caller
// keeps from one call to the next, so scoring many technicians allocates
// nothing per technician.
//
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwel::dispatch {

using SkillSet = std::vector<std::int64_t>;  // ascending, no duplicates

SkillSet categorySkillSet(const std::vector<std::int64_t>& ids);

std::size_t intersectionSize(const SkillSet& a, const SkillSet& b);

// Lists up to this long are counted without scratch.
inline constexpr std::size_t kShortSkillList = 16;

std::size_t sharedSkillCount(const SkillSet& wanted, const std::vector<std::int64_t>& ids,
                             std::vector<std::int64_t>& scratch);

}  // namespace tarnwel::dispatch
