// Scoring one technician for one ticket.
//
// scoreTechnician(ticket, tech, clock) computes five factors, combines them
// with scoreWeights into a total and returns the ScoredTechnician with the
// factors and total rounded to 4 decimals (round4) and the distance to 2
// (round2ptr). The rounding is for the reply only: the total is summed from
// the unrounded factors. It never fails; not-set members take their defaults.
//
//   skill         0.5 when the ticket lists no skills, else the share of the
//                 ticket's distinct skills that the technician has
//   distance      max(0, 1 - km / radius) with radius "work_radius_km" (50);
//                 0 when the radius is <= 0 (the distance is still reported),
//                 when a coordinate is missing, or when the position is
//                 stale (the distance is then also dropped from the record)
//   availability  0.5 * max(0, 1 - today / max(daily limit, 1)), plus 0.5
//                 when today < max concurrent (integers); 1 with nothing set
//   sla           by the time left until "sla_response_deadline": < 1 h 1.0,
//                 < 2 h 0.8, < 4 h 0.6, else 0.5; 0.5 for an empty or
//                 unreadable deadline; overdue counts as < 1 h
//   experience    min(1, years / 10), no lower bound
//
// The clock is read anew for the staleness test and for the SLA of each
// technician, the way a long request sees time pass. A NaN distance (see
// geo/haversine.h) is reported as NaN unless the position is stale, which
// makes the reply unwritable; it is not hidden here.
//
// scoreTechnicians scores every technician of a request, in request order,
// with no allocation per technician beyond the copy of its name; given the
// technicians as an rvalue it moves each name into its score instead, and
// leaves the technicians with empty names.
//
// Thread-safe: scoreWeights is a constant table.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "dispatch/odoo_time.h"
#include "dispatch/records.h"

namespace tarnwel::dispatch {

struct ScoreWeight {
  std::string_view Key;
  double Weight;
};

// Weight of each factor by key; the weights add up to 1. Fixed before the
// service starts and never changed.
inline constexpr std::array<ScoreWeight, 5> scoreWeights{{
    {"skill_match", 0.35},
    {"distance", 0.2},
    {"availability", 0.2},
    {"sla_risk", 0.15},
    {"experience", 0.1},
}};

// The weight stored under `key`; 0 for a key that is not in the table.
constexpr double weightOf(std::string_view key) {
  for (const ScoreWeight& w : scoreWeights) {
    if (w.Key == key) return w.Weight;
  }
  return 0;
}

double round4(double x);
std::optional<double> round2ptr(const std::optional<double>& km);

ScoredTechnician scoreTechnician(const DispatchTicket& ticket, const DispatchTechnician& tech,
                                 const Clock& clock);

std::vector<ScoredTechnician> scoreTechnicians(const DispatchTicket& ticket,
                                               const std::vector<DispatchTechnician>& techs,
                                               const Clock& clock);
std::vector<ScoredTechnician> scoreTechnicians(const DispatchTicket& ticket,
                                               std::vector<DispatchTechnician>&& techs,
                                               const Clock& clock);

}  // namespace tarnwel::dispatch
