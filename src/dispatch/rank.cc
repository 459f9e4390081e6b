/*
 * Filters and orders the scored technicians of a ticket. rankTechnicians settles the mode once
 * through specialistMode, and that answer governs both whether non-specialists are dropped and
 * which comparison sorts the rest.
 */
#include "dispatch/rank.h"

#include <algorithm>
#include <limits>

#include "dispatch/skill_set.h"
#include "text/lower.h"

namespace tarnwel::dispatch {
namespace {

bool isUrgent(const std::string& priority) {
  const std::string p = text::lowerSimple(priority);
  return p == "critical" || p == "high";
}

// Each comparison returns whether a goes strictly before b; a key decides
// only when the two values differ, so records equal on all keys compare
// equal and the stable sort keeps their input order.
bool specialistOrder(const ScoredTechnician& a, const ScoredTechnician& b) {
  if (a.ScoreTotal != b.ScoreTotal) return a.ScoreTotal > b.ScoreTotal;
  if (a.Load != b.Load) return a.Load < b.Load;
  // Two unknown distances are both infinity and compare equal, so the ID decides; testing their
  // difference instead would give NaN.
  const double da = infIfNil(a.DistanceKm), db = infIfNil(b.DistanceKm);
  if (da != db) return da < db;
  return a.TechnicianID < b.TechnicianID;
}

// With A at score 0.9 and load 2, and B at score 0.6 and load 0, B goes first here, while
// specialistOrder puts A first.
bool generalOrder(const ScoredTechnician& a, const ScoredTechnician& b) {
  if (a.Load != b.Load) return a.Load < b.Load;
  const double da = infIfNil(a.DistanceKm), db = infIfNil(b.DistanceKm);
  if (da != db) return da < db;
  if (a.ScoreTotal != b.ScoreTotal) return a.ScoreTotal > b.ScoreTotal;
  return a.TechnicianID < b.TechnicianID;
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

std::vector<ScoredTechnician> rankTechnicians(const std::vector<ScoredTechnician>& scored,
                                              const DispatchTicket& ticket,
                                              const DispatchConfig& config) {
  const double minYears = asFloat(config.SpecialistMinYears, kDefaultSpecialistMinYears);
  const double minSkill = asFloat(config.SpecialistMinSkill, kDefaultSpecialistMinSkill);
  const bool specialistsOnly = specialistMode(ticket, config);

  std::vector<ScoredTechnician> out;
  out.reserve(scored.size());
  for (const ScoredTechnician& s : scored) {
    // Either threshold is enough, and reaching it exactly counts: 5 years with a skill score of
    // 0.1 passes under the defaults.
    const bool specialist = s.ExperienceYears >= minYears || s.SkillScore >= minSkill;
    if (specialistsOnly && !specialist) continue;
    out.push_back(s);
    out.back().IsSpecialist = specialist;
  }
  std::stable_sort(out.begin(), out.end(), specialistsOnly ? specialistOrder : generalOrder);
  return out;
}

}  // namespace tarnwel::dispatch
