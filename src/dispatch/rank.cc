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
  std::size_t at;  // the place among the kept records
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

// Keeps the records that pass, in order, marking each with its verdict.
void keepPassing(std::vector<ScoredTechnician>& v, bool specialistsOnly, double minYears,
                 double minSkill) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const bool specialist = v[i].ExperienceYears >= minYears || v[i].SkillScore >= minSkill;
    if (specialistsOnly && !specialist) continue;
    v[i].IsSpecialist = specialist;
    if (kept != i) v[kept] = std::move(v[i]);
    ++kept;
  }
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(kept), v.end());
}

// Moves the records so that place i holds the one that was at keys[i].at,
// following each cycle of the permutation once.
void applyOrder(std::vector<ScoredTechnician>& v, std::vector<RankKey>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].at == i) continue;
    ScoredTechnician held = std::move(v[i]);
    std::size_t to = i;
    while (keys[to].at != i) {
      const std::size_t from = keys[to].at;
      v[to] = std::move(v[from]);
      keys[to].at = to;
      to = from;
    }
    v[to] = std::move(held);
    keys[to].at = to;
  }
}

}  // namespace

double infIfNil(const std::optional<double>& km) {
  return km ? *km : std::numeric_limits<double>::infinity();
}

bool specialistMode(const DispatchTicket& ticket, const DispatchConfig& config) {
  const std::int64_t minSkills = asInt(config.SpecificMinSkills, kDefaultSpecificMinSkills);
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

  std::vector<ScoredTechnician> out = std::move(scored);
  keepPassing(out, specialistsOnly, minYears, minSkill);
  std::vector<RankKey> keys;
  keys.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const ScoredTechnician& s = out[i];
    keys.push_back(
        {orderable(s.ScoreTotal), orderable(infIfNil(s.DistanceKm)), s.Load, s.TechnicianID, i});
  }
  std::sort(keys.begin(), keys.end(), specialistsOnly ? specialistOrder : generalOrder);
  applyOrder(out, keys);
  return out;
}

std::vector<ScoredTechnician> rankTechnicians(const std::vector<ScoredTechnician>& scored,
                                              const DispatchTicket& ticket,
                                              const DispatchConfig& config) {
  return rankTechnicians(std::vector<ScoredTechnician>(scored), ticket, config);
}

}  // namespace tarnwel::dispatch
