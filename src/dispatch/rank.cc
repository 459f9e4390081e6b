#include "dispatch/rank.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "dispatch/skill_set.h"
#include "text/lower.h"

namespace tarnwel::dispatch {
namespace {

bool isUrgent(const std::string& priority) {
  const std::string p = text::lowerSimple(priority);
  return p == "critical" || p == "high";
}

// What the order looks at of one kept record, and where it was: sorting
// these small keys and then moving each record once is much cheaper than
// sorting the records themselves. A NaN (a distance that could not be
// computed) is put after everything, only so that the order stays a strict
// weak one: a reply holding a NaN is never written, whatever its order.
struct RankKey {
  double score;
  double km;  // +infinity when unknown
  std::int64_t load;
  std::int64_t id;
  std::size_t at;  // the record's place in the scored list
};

double orderable(double x) { return std::isnan(x) ? std::numeric_limits<double>::infinity() : x; }

// Each comparison returns whether a goes strictly before b; a key decides
// only when the two values differ, and the place last, so records equal on
// all keys keep their input order.
bool specialistOrder(const RankKey& a, const RankKey& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.load != b.load) return a.load < b.load;
  if (a.km != b.km) return a.km < b.km;
  if (a.id != b.id) return a.id < b.id;
  return a.at < b.at;
}

bool generalOrder(const RankKey& a, const RankKey& b) {
  if (a.load != b.load) return a.load < b.load;
  if (a.km != b.km) return a.km < b.km;
  if (a.score != b.score) return a.score > b.score;
  if (a.id != b.id) return a.id < b.id;
  return a.at < b.at;
}

// The sort keys of the records that pass, in order, each record marked
// with its verdict; `at` is the record's place in `v`.
std::vector<RankKey> passingKeys(std::vector<ScoredTechnician>& v, bool specialistsOnly,
                                 double minYears, double minSkill) {
  std::vector<RankKey> keys;
  keys.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    ScoredTechnician& s = v[i];
    const bool specialist = s.ExperienceYears >= minYears || s.SkillScore >= minSkill;
    if (specialistsOnly && !specialist) continue;
    s.IsSpecialist = specialist;
    keys.push_back(
        {orderable(s.ScoreTotal), orderable(infIfNil(s.DistanceKm)), s.Load, s.TechnicianID, i});
  }
  return keys;
}

// The records in the order of `keys`, moved out of `from`. The new list is
// written in order while the records are read where they lie, each fetched a
// few places ahead, so the reads' cache misses overlap instead of following
// one another.
std::vector<ScoredTechnician> inKeyOrder(std::vector<ScoredTechnician>& from,
                                         const std::vector<RankKey>& keys) {
  constexpr std::size_t kAhead = 8;
  std::vector<ScoredTechnician> out;
  out.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i + kAhead < keys.size()) __builtin_prefetch(&from[keys[i + kAhead].at]);
    out.push_back(std::move(from[keys[i].at]));
  }
  return out;
}

}  // namespace

double infIfNil(const std::optional<double>& km) {
  return km ? *km : std::numeric_limits<double>::infinity();
}

bool specialistMode(const DispatchTicket& ticket, const DispatchConfig& config) {
  const std::int64_t minSkills = asInt(config.SpecificMinSkills, kDefaultSpecificMinSkills);
  // Counted without duplicates: skills 3, 3, 7 give 2, which meets the default minimum. An
  // explicit minimum of 0 puts every ticket in specialist mode.
  const auto skillCount =
      static_cast<std::int64_t>(categorySkillSet(ticket.CategorySkillIDs).size());
  return isUrgent(ticket.Priority) || skillCount >= minSkills;
}

std::vector<ScoredTechnician> rankTechnicians(std::vector<ScoredTechnician>&& scored,
                                              const DispatchTicket& ticket,
                                              const DispatchConfig& config) {
  const double minYears = asFloat(config.SpecialistMinYears, kDefaultSpecialistMinYears);
  const double minSkill = asFloat(config.SpecialistMinSkill, kDefaultSpecialistMinSkill);
  const bool specialistsOnly = specialistMode(ticket, config);

  std::vector<RankKey> keys = passingKeys(scored, specialistsOnly, minYears, minSkill);
  std::sort(keys.begin(), keys.end(), specialistsOnly ? specialistOrder : generalOrder);
  std::vector<ScoredTechnician> ranked = inKeyOrder(scored, keys);
  std::vector<ScoredTechnician>().swap(scored);
  return ranked;
}

std::vector<ScoredTechnician> rankTechnicians(const std::vector<ScoredTechnician>& scored,
                                              const DispatchTicket& ticket,
                                              const DispatchConfig& config) {
  return rankTechnicians(std::vector<ScoredTechnician>(scored), ticket, config);
}

}  // namespace tarnwel::dispatch
