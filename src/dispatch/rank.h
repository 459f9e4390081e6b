// Ranking the scored candidates of one ticket into its dispatch list: who is
// kept (specialists only, or everyone) and in which order. Pure and
// thread-safe; the contracts are with the declarations below.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dispatch/records.h"

namespace tarnwel::dispatch {

inline constexpr std::int64_t kDefaultSpecificMinSkills = 2;
inline constexpr double kDefaultSpecialistMinYears = 5;
inline constexpr double kDefaultSpecialistMinSkill = 0.5;

// The distance, or +infinity when it is not set.
double infIfNil(const std::optional<double>& km);

// Whether the ticket needs a specialist: its priority, lower-cased by the
// Unicode simple mapping and not trimmed, is exactly "critical" or "high",
// or it lists at least config.SpecificMinSkills (default 2) distinct skills.
bool specialistMode(const DispatchTicket& ticket, const DispatchConfig& config);

// Decides specialistMode once, then ranks `scored`.
//
// A technician is a specialist when its "experience_years" (unrounded) is at
// least config.SpecialistMinYears (default 5), or its "skill_score" (already
// rounded to 4 decimals) is at least config.SpecialistMinSkill (default 0.5).
// Every kept copy carries that verdict in IsSpecialist.
//
// Specialist mode keeps only specialists, best first: higher score_total,
// then lower load, then nearer, then lower technician_id. Otherwise everyone
// is kept, least busy first: lower load, then nearer, then higher
// score_total, then lower technician_id. "Nearer" compares distance_km with
// a missing distance as +infinity (infIfNil), so unknown distances go last.
// Values are compared as stored in the records (rounded). The sort is
// stable: records equal on every key keep their input order.
//
// The result is empty (never absent) when nobody is kept. Given `scored` as
// an rvalue, its records are moved, not copied, into the result, and its
// storage is freed (it is left empty); besides the result only a small sort
// key per kept record is allocated. Given it as a const reference, the input
// is not changed and the result holds copies.
std::vector<ScoredTechnician> rankTechnicians(std::vector<ScoredTechnician>&& scored,
                                              const DispatchTicket& ticket,
                                              const DispatchConfig& config);
std::vector<ScoredTechnician> rankTechnicians(const std::vector<ScoredTechnician>& scored,
                                              const DispatchTicket& ticket,
                                              const DispatchConfig& config);

}  // namespace tarnwel::dispatch
