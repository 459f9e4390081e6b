// Dispatch records: the ticket, its candidate technicians, the ranking
// thresholds, and the score record written by both dispatch endpoints. Plain
// values owned by the request that decoded them.
//
// Optional members are told apart from zero: std::nullopt means the member
// was absent or null, and the scoring or ranking substitutes its default at
// the point of use (asFloat / asInt); an explicit 0 is a value like any other.
// Non-optional members that are absent keep the zero value given here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwel::dispatch {

// The service ticket to be dispatched. The wire also carries "category_id"
// in any JSON form; nothing reads it, so it has no field (the codec accepts
// and drops it).
struct DispatchTicket {
  std::int64_t ID = 0;                         // "id": not read
  std::string Name;                            // "name": not read
  std::string Priority;                        // "priority": "critical"/"high" are urgent
  std::vector<std::int64_t> CategorySkillIDs;  // "category_skill_ids": duplicates count once
  std::optional<double> LocationLatitude{};    // "location_latitude", degrees
  std::optional<double> LocationLongitude{};   // "location_longitude", degrees
  std::string SLAResponseDeadline;  // "sla_response_deadline": Odoo datetime, empty = none
};

// One candidate technician.
struct DispatchTechnician {
  std::int64_t ID = 0;                       // "id"
  std::string Name;                          // "name"
  std::vector<std::int64_t> SkillIDs;        // "skill_ids": duplicates count once
  std::optional<double> CurrentLatitude{};   // "current_latitude", degrees
  std::optional<double> CurrentLongitude{};  // "current_longitude", degrees
  std::string WriteDate;                     // "write_date": Odoo datetime, decides staleness
  std::optional<double> WorkRadiusKm{};      // "work_radius_km", default 50
  std::optional<std::int64_t> MaxConcurrentTickets{};  // "max_concurrent_tickets", default 1
  std::optional<std::int64_t> TicketsToday{};          // "tickets_today", default 0
  std::optional<std::int64_t> MaxDailyTickets{};       // "max_daily_tickets", default 6
  std::optional<double> ExperienceYears{};             // "experience_years", default 0
  std::optional<std::int64_t> Load{};                  // "load", default 0; not scored
};

// Optional thresholds of the ranking.
struct DispatchConfig {
  std::optional<std::int64_t> SpecificMinSkills{};  // "specific_min_skills", default 2
  std::optional<double> SpecialistMinYears{};       // "specialist_min_years", default 5
  std::optional<double> SpecialistMinSkill{};       // "specialist_min_skill_match", default 0.5
};

// The score of one technician for one ticket, in the member order of the
// reply. Scores are rounded to 4 decimals, the distance to 2.
struct ScoredTechnician {
  std::int64_t TechnicianID = 0;       // "technician_id"
  std::string TechnicianName;          // "technician_name"
  double ExperienceYears = 0;          // "experience_years": unrounded
  double SkillScore = 0;               // "skill_score"
  double ScoreTotal = 0;               // "score_total"
  std::optional<double> DistanceKm{};  // "distance_km": null when unknown or stale
  double AvailabilityScore = 0;        // "availability_score"
  double SLAScore = 0;                 // "sla_score"
  double ExperienceScore = 0;          // "experience_score"
  std::int64_t Load = 0;               // "load": left out when 0
  bool IsSpecialist = false;           // "is_specialist": set by the ranking; left out when false
};

// Body of POST /dispatch/score.
struct DispatchScoreReq {
  DispatchTicket Ticket;                        // "ticket"
  std::vector<DispatchTechnician> Technicians;  // "technicians"
};

// Body of POST /dispatch/rank.
struct DispatchRankReq {
  DispatchTicket Ticket;                        // "ticket"
  std::vector<DispatchTechnician> Technicians;  // "technicians"
  DispatchConfig Config;                        // "config"
};

// Reply of POST /dispatch/score: every technician, in request order.
struct DispatchScoreResult {
  std::vector<ScoredTechnician> Scored;  // "scored"
};

// Reply of POST /dispatch/rank: the filtered, ordered dispatch list.
struct DispatchRankResult {
  std::vector<ScoredTechnician> Ranked;  // "ranked"
};

// The value of an optional member, or its default when not set.
inline double asFloat(const std::optional<double>& v, double dflt) { return v ? *v : dflt; }
inline std::int64_t asInt(const std::optional<std::int64_t>& v, std::int64_t dflt) {
  return v ? *v : dflt;
}

}  // namespace tarnwel::dispatch
