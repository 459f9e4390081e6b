// Wire binding of the dispatch records (records.h): the JSON member of each
// field, declared once for both the reader and the writer (json/fields.h).
//
// The field C++ types carry the reading rules: std::optional members stay
// unset when absent or null, so an explicit 0 is told apart from a missing
// value; integers refuse fractions and exponents; a member of the wrong kind
// anywhere refuses the whole body.
#pragma once

#include <tuple>

#include "dispatch/records.h"
#include "json/fields.h"

namespace tarnwel::json {

template <>
struct Members<dispatch::DispatchTicket> {
  using R = dispatch::DispatchTicket;
  static constexpr auto list =
      std::make_tuple(field("id", &R::ID), field("name", &R::Name), field("priority", &R::Priority),
                      // The back office sends the category in whatever shape Odoo gives it
                      // (an id, an [id, name] pair, false, ...). Nothing here reads it, so it
                      // is read as any value and dropped rather than typed.
                      ignore("category_id"), field("category_skill_ids", &R::CategorySkillIDs),
                      field("location_latitude", &R::LocationLatitude),
                      field("location_longitude", &R::LocationLongitude),
                      field("sla_response_deadline", &R::SLAResponseDeadline));
};

template <>
struct Members<dispatch::DispatchTechnician> {
  using R = dispatch::DispatchTechnician;
  static constexpr auto list = std::make_tuple(
      field("id", &R::ID), field("name", &R::Name), field("skill_ids", &R::SkillIDs),
      field("current_latitude", &R::CurrentLatitude),
      field("current_longitude", &R::CurrentLongitude), field("write_date", &R::WriteDate),
      field("work_radius_km", &R::WorkRadiusKm),
      field("max_concurrent_tickets", &R::MaxConcurrentTickets),
      field("tickets_today", &R::TicketsToday), field("max_daily_tickets", &R::MaxDailyTickets),
      field("experience_years", &R::ExperienceYears), field("load", &R::Load));
};

template <>
struct Members<dispatch::DispatchConfig> {
  using R = dispatch::DispatchConfig;
  static constexpr auto list =
      std::make_tuple(field("specific_min_skills", &R::SpecificMinSkills),
                      field("specialist_min_years", &R::SpecialistMinYears),
                      field("specialist_min_skill_match", &R::SpecialistMinSkill));
};

template <>
struct Members<dispatch::ScoredTechnician> {
  using R = dispatch::ScoredTechnician;
  static constexpr auto list = std::make_tuple(
      field("technician_id", &R::TechnicianID), field("technician_name", &R::TechnicianName),
      field("experience_years", &R::ExperienceYears), field("skill_score", &R::SkillScore),
      field("score_total", &R::ScoreTotal), field("distance_km", &R::DistanceKm),
      field("availability_score", &R::AvailabilityScore), field("sla_score", &R::SLAScore),
      field("experience_score", &R::ExperienceScore), field("load", &R::Load, omitEmpty),
      field("is_specialist", &R::IsSpecialist, omitEmpty));
};

template <>
struct Members<dispatch::DispatchScoreReq> {
  using R = dispatch::DispatchScoreReq;
  static constexpr auto list =
      std::make_tuple(field("ticket", &R::Ticket), field("technicians", &R::Technicians));
};

template <>
struct Members<dispatch::DispatchRankReq> {
  using R = dispatch::DispatchRankReq;
  static constexpr auto list =
      std::make_tuple(field("ticket", &R::Ticket), field("technicians", &R::Technicians),
                      field("config", &R::Config));
};

template <>
struct Members<dispatch::DispatchScoreResult> {
  using R = dispatch::DispatchScoreResult;
  static constexpr auto list = std::make_tuple(field("scored", &R::Scored));
};

template <>
struct Members<dispatch::DispatchRankResult> {
  using R = dispatch::DispatchRankResult;
  static constexpr auto list = std::make_tuple(field("ranked", &R::Ranked));
};

}  // namespace tarnwel::json
