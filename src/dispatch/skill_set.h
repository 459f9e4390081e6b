// Skill sets: the distinct ids of a skill list.
//
// categorySkillSet(ids) holds each distinct id of `ids` once (kept sorted, so
// that intersecting two sets is one linear walk over dense arrays);
// intersectionSize(a, b) counts the ids present in both.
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

}  // namespace tarnwel::dispatch
