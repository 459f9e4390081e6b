/*
 * Tests technician scoring against hand-computed numbers: skill, distance, availability, SLA and
 * experience factors and the weighted total built from them. Most tests fill in a ticket and a
 * technician held by a shared fixture, score them at a fixed time of 10:00 on 2024-03-01, and
 * compare the reply exactly. Later tests score whole lists, checking reply order, clock readings
 * and the overload that consumes its input. The distance factor is not part of the reply, so it is
 * checked through the total, which ties those cases to the weights pinned near the end.
 */
#include "dispatch/score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "fixed_clock.h"

namespace tarnwel::dispatch {
namespace {

using namespace std::chrono_literals;

// The factors of one scored technician, in reply order.
struct Factors {
  double skill, total;
  // Unset means no usable distance, which differs from 0 km: unset adds nothing to the total,
  // while 0 km earns the full distance factor.
  std::optional<double> km;
  double availability, sla, experience;
};

// Compares doubles exactly, so expected values must be written as rounded in the reply, such as
// 0.6667 for 2/3. A NaN distance can't be checked here because NaN never equals itself.
void expectFactors(const ScoredTechnician& s, const Factors& f, const std::string& name) {
  EXPECT_EQ(s.SkillScore, f.skill) << name;
  EXPECT_EQ(s.ScoreTotal, f.total) << name;
  EXPECT_EQ(s.DistanceKm, f.km) << name;
  EXPECT_EQ(s.AvailabilityScore, f.availability) << name;
  EXPECT_EQ(s.SLAScore, f.sla) << name;
  EXPECT_EQ(s.ExperienceScore, f.experience) << name;
}

// A point 10 km east of the ticket site on the equator, in degrees of
// longitude: haversineKm(0, kTenKm, 0, 0) rounds to 10.00.
constexpr double kTenKm = 10 / 111.19492664455873;

class ScoreTest : public ::testing::Test {
 protected:
  // Scores the fixture as it stands at the moment of the call, so a test can change one field and
  // call again. Nothing is cached between calls.
  ScoredTechnician score() const { return scoreTechnician(ticket, tech, testing::fixedClock()); }

  void placeTicketAtOrigin() {
    ticket.LocationLatitude = 0;
    ticket.LocationLongitude = 0;
  }
  // Keeps the technician on the equator, like the ticket site, so the distance depends on the
  // longitude alone.
  void placeTechnician(double lng) {
    tech.CurrentLatitude = 0;
    tech.CurrentLongitude = lng;
  }

  // GoogleTest builds a new fixture for each test, but within one test these two keep what earlier
  // steps or table rows set.
  DispatchTicket ticket;
  DispatchTechnician tech;
};

TEST_F(ScoreTest, NothingSet) {
  // The total is 0.5*0.35 + 0 + 1*0.2 + 0.5*0.15 + 0 = 0.45. Once the ticket lists a skill nobody
  // holds, the first term drops out and 0.275 remains.
  expectFactors(score(), {0.5, 0.45, std::nullopt, 1, 0.5, 0}, "no ticket skills");
  ticket.CategorySkillIDs = {4};
  expectFactors(score(), {0, 0.275, std::nullopt, 1, 0.5, 0}, "ticket lists skills");
  const ScoredTechnician s = score();
  EXPECT_EQ(s.ExperienceYears, 0);
  EXPECT_EQ(s.Load, 0);
  EXPECT_FALSE(s.IsSpecialist);
}

TEST_F(ScoreTest, WorkedExample) {
  ticket.CategorySkillIDs = {1, 2, 3};
  placeTicketAtOrigin();
  tech.ID = 42;
  tech.Name = "Ana";
  tech.SkillIDs = {2, 3, 4};
  placeTechnician(kTenKm);
  tech.WriteDate = "2024-03-01 09:58:00";  // two minutes old: fresh
  tech.WorkRadiusKm = 20;
  tech.TicketsToday = 2;
  tech.MaxDailyTickets = 6;
  tech.MaxConcurrentTickets = 3;
  tech.ExperienceYears = 4;
  const ScoredTechnician s = score();
  // Skill is 2 of 3. Availability is 0.5*(1 - 2/6) plus 0.5 because 2 is below 3 concurrent,
  // giving 0.8333. Distance adds 1 - 10/20 = 0.5, and experience is 4/10. The total is 0.2333 +
  // 0.1 + 0.1667 + 0.075 + 0.04 = 0.615.
  expectFactors(s, {0.6667, 0.615, 10, 0.8333, 0.5, 0.4}, "worked example");
  EXPECT_EQ(s.TechnicianID, 42);
  EXPECT_EQ(s.TechnicianName, "Ana");
  EXPECT_EQ(s.ExperienceYears, 4);
}

// The factor is the distinct shared skills over the distinct ticket skills. {1, 2, 3, 3} against
// {2, 2, 3, 4} gives 2/3; counting the repeats would change both numbers. A ticket without skills
// gets the neutral 0.5, which also avoids dividing by zero.
TEST_F(ScoreTest, SkillFactor) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ticket, tech;
    double want;
  } cases[] = {
      {"no ticket skills, none held", {}, {}, 0.5},
      {"no ticket skills, some held", {}, {1, 2}, 0.5},
      {"ticket skills, none held", {1, 2}, {}, 0},
      {"duplicates count once", {1, 2, 3, 3}, {2, 2, 3, 4}, 0.6667},
      {"all held", {5, 6}, {6, 5, 7}, 1},
      {"one of two", {1, 2}, {2}, 0.5},
  };
  for (const auto& c : cases) {
    ticket.CategorySkillIDs = c.ticket;
    tech.SkillIDs = c.tech;
    EXPECT_EQ(score().SkillScore, c.want) << c.name;
  }
}

// The expected factor is 1 - km/radius, held at 0 from below: 10 km in a radius of 50 gives 0.8,
// and in a radius of 5 gives 0. A position whose write date is too far from now, in either
// direction, counts as missing.
TEST_F(ScoreTest, DistanceFactor) {
  struct Case {
    const char* name;
    bool ticketPlaced;
    std::optional<double> techLat, techLng;
    std::optional<double> radius;
    const char* writeDate;
    std::optional<double> km;
    double factor;  // distance factor, read back from the total
  } cases[] = {
      {"10 km, default radius 50", true, 0, kTenKm, std::nullopt, "", 10, 0.8},
      {"10 km, radius 20", true, 0, kTenKm, 20, "", 10, 0.5},
      {"at the site", true, 0, 0, std::nullopt, "", 0, 1},
      {"beyond the radius", true, 0, kTenKm, 5, "", 10, 0},
      {"radius 0: factor 0, distance kept", true, 0, kTenKm, 0, "", 10, 0},
      {"negative radius", true, 0, kTenKm, -3, "", 10, 0},
      {"technician latitude missing", true, std::nullopt, kTenKm, std::nullopt, "", std::nullopt,
       0},
      {"technician longitude missing", true, 0, std::nullopt, std::nullopt, "", std::nullopt, 0},
      {"ticket site missing", false, 0, kTenKm, std::nullopt, "", std::nullopt, 0},
      {"ten minutes old: dropped", true, 0, kTenKm, std::nullopt, "2024-03-01 09:50:00",
       std::nullopt, 0},
      {"ten minutes ahead: dropped", true, 0, kTenKm, std::nullopt, "2024-03-01 10:10:00",
       std::nullopt, 0},
      {"exactly five minutes old: kept", true, 0, kTenKm, std::nullopt, "2024-03-01 09:55:00", 10,
       0.8},
      {"unreadable write date: kept", true, 0, kTenKm, std::nullopt, "soon", 10, 0.8},
  };
  for (const auto& c : cases) {
    // Both records start over for each row. Otherwise the site placed by an earlier row would
    // still be there when the "ticket site missing" row runs.
    ticket = {};
    tech = {};
    if (c.ticketPlaced) placeTicketAtOrigin();
    tech.CurrentLatitude = c.techLat;
    tech.CurrentLongitude = c.techLng;
    tech.WorkRadiusKm = c.radius;
    tech.WriteDate = c.writeDate;
    const ScoredTechnician s = score();
    EXPECT_EQ(s.DistanceKm, c.km) << c.name;
    // Everything else is at its neutral value: 0.5*0.35 + 1*0.2 + 0.5*0.15.
    EXPECT_EQ(s.ScoreTotal, round4(0.5 * 0.35 + c.factor * 0.2 + 1 * 0.2 + 0.5 * 0.15)) << c.name;
  }
}

TEST_F(ScoreTest, DistanceIsRoundedForTheReplyOnly) {
  // 4 m away with an 8 m radius: the factor is 0.5 from the unrounded
  // distance, although the reported distance rounds to 0 km.
  placeTicketAtOrigin();
  // Here 1 - 0.004/0.008 = 0.5. Computing the factor from the rounded 0 km would give 1 and a
  // total of 0.65 instead of 0.55.
  placeTechnician(0.004 / 111.19492664455873);
  tech.WorkRadiusKm = 0.008;
  const ScoredTechnician s = score();
  EXPECT_EQ(s.DistanceKm, 0);
  EXPECT_EQ(s.ScoreTotal, 0.55);  // 0.5*0.35 + 0.5*0.2 + 1*0.2 + 0.5*0.15
}

// The two points are exact opposites on the globe. There the haversine term is 1 in theory, and
// rounding can push it just above 1, where the final root or arcsine is NaN.
TEST_F(ScoreTest, AntipodalNaNDistanceIsReported) {
  ticket.LocationLatitude = 12;
  ticket.LocationLongitude = 0;
  tech.CurrentLatitude = -12;
  tech.CurrentLongitude = -180;
  // Must stay an ASSERT: the next line dereferences the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(score().DistanceKm.has_value());
  EXPECT_TRUE(std::isnan(*score().DistanceKm));
  tech.WriteDate = "2024-03-01 09:00:00";  // stale: the NaN is dropped with the position
  EXPECT_EQ(score().DistanceKm, std::nullopt);
}

// The expected values are 0.5*(1 - today/daily), floored at 0, plus 0.5 while today is below the
// concurrent maximum. Unset limits act as 6 and 1: one ticket today gives 0.5*5/6 = 0.4167 with no
// bonus. There is no upper cap, so -6 tickets give 1 + 0.5.
TEST_F(ScoreTest, AvailabilityFactor) {
  using I = std::optional<std::int64_t>;
  struct Case {
    const char* name;
    I maxConcurrent, today, daily;
    double want;
  } cases[] = {
      {"nothing set", {}, {}, {}, 1},
      {"one ticket today: no concurrency bonus", {}, 1, {}, 0.4167},
      {"two of six, three concurrent", 3, 2, 6, 0.8333},
      {"daily limit reached", 10, 6, 6, 0.5},
      {"past the daily limit: first half floors at 0", {}, 9, 6, 0},
      {"daily limit 0 divides by 1", 0, 0, 0, 0.5},
      {"negative daily limit divides by 1", {}, 0, -4, 1},
      {"negative tickets today", {}, -6, {}, 1.5},
      {"explicit zero max concurrent", 0, {}, {}, 0.5},
  };
  for (const auto& c : cases) {
    tech.MaxConcurrentTickets = c.maxConcurrent;
    tech.TicketsToday = c.today;
    tech.MaxDailyTickets = c.daily;
    EXPECT_EQ(score().AvailabilityScore, c.want) << c.name;
  }
}

TEST_F(ScoreTest, LoadIsCopiedAndScoresNothing) {
  const double before = score().ScoreTotal;
  tech.Load = 3;
  EXPECT_EQ(score().Load, 3);
  EXPECT_EQ(score().ScoreTotal, before);
  EXPECT_EQ(score().AvailabilityScore, 1);
}

// The steps use strict limits: under 3600 s left scores 1.0, under 7200 s 0.8, under 14400 s 0.6,
// and anything longer 0.5. Blank or unreadable deadlines also score 0.5. Years 1 and 9999 lie
// outside what a 64-bit nanosecond count from 1970 can hold, so they catch arithmetic that wraps.
TEST_F(ScoreTest, SLAFactorByTimeLeft) {
  struct Case {
    const char* deadline;
    double want;
  } cases[] = {
      {"", 0.5},
      {"   ", 0.5},
      {"tomorrow", 0.5},
      {"2024-03-01 10:59:00", 1.0},  // 59 min left
      {"2024-03-01 10:59:59.999999999", 1.0},
      {"2024-03-01 11:00:00", 0.8},  // exactly 3600 s
      {"2024-03-01 11:59:59", 0.8},
      {"2024-03-01 12:00:00", 0.6},  // exactly 7200 s
      {"2024-03-01 13:59:00", 0.6},  // 3 h 59 min
      {"2024-03-01 14:00:00", 0.5},  // exactly 14400 s
      {"2024-03-02 10:00:00", 0.5},
      {"2024-03-01 09:00:00", 1.0},        // overdue
      {"2024-03-01T11:00:00-03:00", 0.5},  // 14:00 UTC: 4 h left
      {"2024-03-01T10:59:59-03:00", 0.6},
      {"0001-01-01 00:00:00", 1.0},
      {"9999-12-31 23:59:59", 0.5},
  };
  for (const auto& c : cases) {
    ticket.SLAResponseDeadline = c.deadline;
    EXPECT_EQ(score().SLAScore, c.want) << c.deadline;
  }
}

TEST_F(ScoreTest, ClockIsReadAnewForEachTechnician) {
  // A clock that moves one minute per reading. Each technician reads it for
  // the staleness test, then for the SLA: the first sees the deadline at
  // 10:01 (3690 s left), the second at 10:03 (3570 s left).
  auto t = testing::testNow() - 1min;
  // Advances before returning, so the first reading is exactly testNow(). The lambda holds t by
  // reference, so t must outlive the scoring call.
  const Clock moving = [&t] { return t += 1min; };
  ticket.SLAResponseDeadline = "2024-03-01 11:02:30";
  tech.WriteDate = "2024-03-01 10:02:00";
  // The same technician appears twice, so differing SLA scores can come only from the clock. One
  // shared reading would put both on the same side of the 3600 s step.
  const std::vector<ScoredTechnician> out = scoreTechnicians(ticket, {tech, tech}, moving);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].SLAScore, 0.8);
  EXPECT_EQ(out[1].SLAScore, 1.0);
}

// The score is years/10, capped at 1 and rounded to four places, while the reported years stay as
// given: 0.33333 scores 0.0333 but is returned unchanged.
TEST_F(ScoreTest, ExperienceFactor) {
  struct Case {
    std::optional<double> years;
    double score, reported;
  } cases[] = {
      {std::nullopt, 0, 0},
      {12, 1, 12},
      {2.5, 0.25, 2.5},
      {10, 1, 10},
      {-5, -0.5, -5},  // no lower bound
      {0.33333, 0.0333, 0.33333},
  };
  for (const auto& c : cases) {
    tech.ExperienceYears = c.years;
    const ScoredTechnician s = score();
    EXPECT_EQ(s.ExperienceScore, c.score) << c.reported;
    EXPECT_EQ(s.ExperienceYears, c.reported) << c.reported;
  }
}

TEST(ScoreTechnicians, OneRecordPerTechnicianInRequestOrder) {
  std::vector<DispatchTechnician> techs(3);
  techs[0].ID = 5;
  techs[1].ID = 3;
  // Gives the middle technician the highest total, so a result sorted by score would fail the
  // order checks below.
  techs[1].ExperienceYears = 20;
  techs[2].ID = 9;
  const auto out = scoreTechnicians({}, techs, testing::fixedClock());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].TechnicianID, 5);
  EXPECT_EQ(out[1].TechnicianID, 3);
  EXPECT_EQ(out[2].TechnicianID, 9);
  EXPECT_TRUE(scoreTechnicians({}, {}, testing::fixedClock()).empty());
}

// Given the technicians to keep, scoring moves their names instead of
// copying them; every score is the same either way.
TEST(ScoreTechnicians, TakingTheTechniciansGivesTheSameScoresAndMovesTheNames) {
  DispatchTicket ticket;
  ticket.CategorySkillIDs = {1, 2, 3};
  ticket.LocationLatitude = 0;
  ticket.LocationLongitude = 0;
  std::vector<DispatchTechnician> techs(4);
  for (std::size_t i = 0; i < techs.size(); ++i) {
    techs[i].ID = static_cast<std::int64_t>(i) + 1;
    // The names grow from 10 to 46 bytes, covering strings short enough for common libraries to
    // store inline as well as ones held on the heap, which move differently.
    techs[i].Name = std::string(i * 12, 'x') + "Técnico " + std::to_string(i);
    techs[i].SkillIDs =
        i % 2 == 0 ? std::vector<std::int64_t>{3, 1, 3} : std::vector<std::int64_t>(20, 2);
    techs[i].CurrentLatitude = 0;
    techs[i].CurrentLongitude = kTenKm * static_cast<double>(i);
    techs[i].ExperienceYears = 2.5 * static_cast<double>(i);
  }
  const auto copied = scoreTechnicians(ticket, techs, testing::fixedClock());
  // Scores a second copy so that techs keeps the names to compare with after the move.
  std::vector<DispatchTechnician> taken = techs;
  const auto moved = scoreTechnicians(ticket, std::move(taken), testing::fixedClock());
  ASSERT_EQ(moved.size(), copied.size());
  for (std::size_t i = 0; i < moved.size(); ++i) {
    const std::string name = techs[i].Name;
    EXPECT_EQ(moved[i].TechnicianName, name);
    EXPECT_EQ(copied[i].TechnicianName, name);
    EXPECT_EQ(moved[i].TechnicianID, copied[i].TechnicianID) << name;
    expectFactors(moved[i],
                  {copied[i].SkillScore, copied[i].ScoreTotal, copied[i].DistanceKm,
                   copied[i].AvailabilityScore, copied[i].SLAScore, copied[i].ExperienceScore},
                  name);
    // Reads the vector after it was passed as an rvalue, so scoring must empty the names in place
    // and leave the elements there. Taking over the whole vector would make this index out of
    // range.
    EXPECT_TRUE(taken[i].Name.empty()) << name;
  }
  EXPECT_EQ(copied[0].SkillScore, 0.6667);  // {1, 3} of {1, 2, 3}
  EXPECT_EQ(copied[1].SkillScore, 0.3333);  // {2}, twenty times
}

// The five weights add up to 1, so the total stays within 0 to 1 as long as the factors do.
// Changing one shifts the totals expected throughout these tests.
TEST(ScoreWeights, KeysAndWeights) {
  EXPECT_EQ(weightOf("skill_match"), 0.35);
  EXPECT_EQ(weightOf("distance"), 0.2);
  EXPECT_EQ(weightOf("availability"), 0.2);
  EXPECT_EQ(weightOf("sla_risk"), 0.15);
  EXPECT_EQ(weightOf("experience"), 0.1);
  EXPECT_EQ(weightOf("load"), 0);
}

TEST(Round2ptr, KeepsUnsetAndRoundsSet) {
  EXPECT_EQ(round2ptr(std::nullopt), std::nullopt);
  EXPECT_EQ(round2ptr(10.004999), 10);
  // 0.125 is exact in binary and so a true tie; the expected 0.13 rules out rounding half to even,
  // which would give 0.12.
  EXPECT_EQ(round2ptr(0.125), 0.13);
  EXPECT_EQ(round4(0.49996), 0.5);
}

}  // namespace
}  // namespace tarnwel::dispatch
