#include "dispatch/score.h"

#include <algorithm>

#include "dispatch/skill_set.h"
#include "geo/haversine.h"

namespace tarnwel::dispatch {
namespace {

// Looked up by key once, at compile time, rather than per technician.
constexpr double kSkillWeight = weightOf("skill_match");
// weightOf gives 0 for an unknown key, so a key that drifts from scoreWeights still compiles and
// silently removes its factor from the total.
constexpr double kDistanceWeight = weightOf("distance");
constexpr double kAvailabilityWeight = weightOf("availability");
constexpr double kSLAWeight = weightOf("sla_risk");
constexpr double kExperienceWeight = weightOf("experience");

constexpr double kDefaultWorkRadiusKm = 50;
constexpr std::int64_t kDefaultMaxConcurrent = 1;
constexpr std::int64_t kDefaultTicketsToday = 0;
constexpr std::int64_t kDefaultMaxDaily = 6;

// What scoring needs of the ticket, worked out once for all technicians: a
// ticket's skill list or deadline may be as long as the whole body, so
// sorting or parsing them per technician would cost their length times the
// technicians.
struct TicketTerms {
  SkillSet wanted;
  std::optional<Instant> deadline;  // none: no deadline, or an unreadable one
  // Room for sorting a long skill list, kept from one technician to the next.
  std::vector<std::int64_t> scratch;
};

TicketTerms ticketTerms(const DispatchTicket& ticket) {
  TicketTerms t;
  t.wanted = categorySkillSet(ticket.CategorySkillIDs);
  if (!ticket.SLAResponseDeadline.empty()) t.deadline = parseOdooDT(ticket.SLAResponseDeadline);
  return t;
}

double skillFactor(TicketTerms& terms, const DispatchTechnician& tech) {
  if (terms.wanted.empty()) return 0.5;
  const std::size_t shared = sharedSkillCount(terms.wanted, tech.SkillIDs, terms.scratch);
  return static_cast<double>(shared) / static_cast<double>(terms.wanted.size());
}

// Kilometres from the technician to the ticket's site, or nothing when any of
// the four coordinates is missing.
std::optional<double> distanceKm(const DispatchTicket& ticket, const DispatchTechnician& tech) {
  // Tests presence, not value: a coordinate that is set to 0 still counts.
  if (!tech.CurrentLatitude || !tech.CurrentLongitude || !ticket.LocationLatitude ||
      !ticket.LocationLongitude) {
    return std::nullopt;
  }
  return geo::haversineKm(*tech.CurrentLatitude, *tech.CurrentLongitude, *ticket.LocationLatitude,
                          *ticket.LocationLongitude);
}

double distanceFactor(const std::optional<double>& km, const DispatchTechnician& tech) {
  if (!km) return 0;
  const double radius = asFloat(tech.WorkRadiusKm, kDefaultWorkRadiusKm);
  // With a radius of 40, 10 km gives 0.75 and 60 km gives 0. Keep 0.0 as the first argument:
  // std::max then returns 0 for a NaN distance, so the total stays finite.
  if (radius > 0) return std::max(0.0, 1 - *km / radius);
  return 0;
}

double availabilityFactor(const DispatchTechnician& tech) {
  const std::int64_t maxConcurrent = asInt(tech.MaxConcurrentTickets, kDefaultMaxConcurrent);
  const std::int64_t today = asInt(tech.TicketsToday, kDefaultTicketsToday);
  const std::int64_t daily = asInt(tech.MaxDailyTickets, kDefaultMaxDaily);
  const double limit = static_cast<double>(std::max<std::int64_t>(daily, 1));
  // With 3 tickets today, a daily limit of 6 and a concurrency of 1, this gives 0.25 and the bonus
  // below is missed; a concurrency of 4 would make it 0.75.
  double factor = 0.5 * std::max(0.0, 1 - static_cast<double>(today) / limit);
  // It is the tickets taken today, not the current load, that the
  // concurrency threshold is compared with.
  if (today < maxConcurrent) factor += 0.5;
  return factor;
}

double slaFactor(const std::optional<Instant>& deadline, const Clock& clock) {
  if (!deadline) return 0.5;
  const double left = secondsBetween(instantOf(clock()), *deadline);
  if (left < 3600) return 1.0;
  if (left < 7200) return 0.8;
  if (left < 14400) return 0.6;
  return 0.5;
}

ScoredTechnician scoreWithTerms(const DispatchTicket& ticket, TicketTerms& terms,
                                const DispatchTechnician& tech, const Clock& clock);

}  // namespace

double round4(double x) { return geo::roundTo(x, 4); }

std::optional<double> round2ptr(const std::optional<double>& km) {
  if (!km) return std::nullopt;
  return geo::roundTo(*km, 2);
}

ScoredTechnician scoreTechnician(const DispatchTicket& ticket, const DispatchTechnician& tech,
                                 const Clock& clock) {
  TicketTerms terms = ticketTerms(ticket);
  return scoreWithTerms(ticket, terms, tech, clock);
}

namespace {

ScoredTechnician scoreWithTerms(const DispatchTicket& ticket, TicketTerms& terms,
                                const DispatchTechnician& tech, const Clock& clock) {
  const double skill = skillFactor(terms, tech);

  const bool stale = isGPSStale(tech.WriteDate, clock);
  std::optional<double> km = distanceKm(ticket, tech);
  if (stale) km.reset();  // an old position gives neither a distance nor a factor
  const double distance = distanceFactor(km, tech);

  const double availability = availabilityFactor(tech);
  const double sla = slaFactor(terms.deadline, clock);
  const double years = asFloat(tech.ExperienceYears, 0);
  const double experience = std::min(1.0, years / 10);

  const double total = skill * kSkillWeight + distance * kDistanceWeight +
                       availability * kAvailabilityWeight + sla * kSLAWeight +
                       experience * kExperienceWeight;

  ScoredTechnician out;
  out.TechnicianID = tech.ID;
  out.TechnicianName = tech.Name;
  out.ExperienceYears = years;
  out.SkillScore = round4(skill);
  out.ScoreTotal = round4(total);
  out.DistanceKm = round2ptr(km);
  out.AvailabilityScore = round4(availability);
  out.SLAScore = round4(sla);
  out.ExperienceScore = round4(experience);
  out.Load = asInt(tech.Load, 0);
  out.IsSpecialist = false;
  return out;
}

}  // namespace

std::vector<ScoredTechnician> scoreTechnicians(const DispatchTicket& ticket,
                                               const std::vector<DispatchTechnician>& techs,
                                               const Clock& clock) {
  std::vector<ScoredTechnician> out;
  out.reserve(techs.size());
  TicketTerms terms = ticketTerms(ticket);
  for (const DispatchTechnician& tech : techs)
    out.push_back(scoreWithTerms(ticket, terms, tech, clock));
  return out;
}

std::vector<ScoredTechnician> scoreTechnicians(const DispatchTicket& ticket,
                                               std::vector<DispatchTechnician>&& techs,
                                               const Clock& clock) {
  std::vector<ScoredTechnician> out;
  out.reserve(techs.size());
  TicketTerms terms = ticketTerms(ticket);
  for (DispatchTechnician& tech : techs) {
    std::string name = std::move(tech.Name);
    tech.Name.clear();
    out.push_back(scoreWithTerms(ticket, terms, tech, clock));
    out.back().TechnicianName = std::move(name);
  }
  return out;
}

}  // namespace tarnwel::dispatch
