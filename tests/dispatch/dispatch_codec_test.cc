/*
 * Pins how dispatch request bodies become structs and how results become JSON bytes. Requests go
 * through decoded, which expects json::readBody to succeed, or straight to readBody where a
 * refusal is wanted; results go through encoded and are compared byte for byte. Much of it guards
 * the difference between a value that was not given and a given zero.
 */
#include "dispatch/dispatch_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace tarnwel::dispatch {
namespace {

// Expects the encoding to succeed; a value that cannot be written needs json::encode called
// directly, as the NaN test does.
template <class T>
std::string encoded(const T& value) {
  std::string out;
  EXPECT_TRUE(json::encode(out, value));
  return out;
}

// A failed read marks the test but does not stop it, so the caller still gets whatever out holds
// by then.
template <class R>
R decoded(std::string_view body) {
  R out;
  EXPECT_EQ(json::readBody(body, out), json::ReadError::None) << body;
  return out;
}

// A null member reads the same as a missing one, while 0 is a real value. Later code can therefore
// tell a technician with no position from one at latitude 0, longitude 0.
TEST(DispatchCodec, OptionalMembersToldApartFromZero) {
  const auto absent = decoded<DispatchTechnician>(R"({"id":1})");
  const auto null = decoded<DispatchTechnician>(
      R"({"current_latitude":null,"current_longitude":null,"work_radius_km":null,)"
      R"("max_concurrent_tickets":null,"tickets_today":null,"max_daily_tickets":null,)"
      R"("experience_years":null,"load":null})");
  const auto zero = decoded<DispatchTechnician>(
      R"({"current_latitude":0,"current_longitude":0,"work_radius_km":0,)"
      R"("max_concurrent_tickets":0,"tickets_today":0,"max_daily_tickets":0,)"
      R"("experience_years":0,"load":0})");
  for (const DispatchTechnician* t : {&absent, &null}) {
    EXPECT_FALSE(t->CurrentLatitude);
    EXPECT_FALSE(t->CurrentLongitude);
    EXPECT_FALSE(t->WorkRadiusKm);
    EXPECT_FALSE(t->MaxConcurrentTickets);
    EXPECT_FALSE(t->TicketsToday);
    EXPECT_FALSE(t->MaxDailyTickets);
    EXPECT_FALSE(t->ExperienceYears);
    EXPECT_FALSE(t->Load);
  }
  // An empty optional never equals a number, so these comparisons prove that the value is present
  // as well as zero.
  EXPECT_EQ(zero.CurrentLatitude, 0.0);
  EXPECT_EQ(zero.CurrentLongitude, 0.0);
  EXPECT_EQ(zero.WorkRadiusKm, 0.0);
  EXPECT_EQ(zero.MaxConcurrentTickets, 0);
  EXPECT_EQ(zero.TicketsToday, 0);
  EXPECT_EQ(zero.MaxDailyTickets, 0);
  EXPECT_EQ(zero.ExperienceYears, 0.0);
  EXPECT_EQ(zero.Load, 0);
}

// A missing config, a null one and an empty object all leave the thresholds unset.
TEST(DispatchCodec, ConfigThresholds) {
  for (const char* body : {"{}", R"({"config":null})", R"({"config":{}})"}) {
    const auto req = decoded<DispatchRankReq>(body);
    EXPECT_FALSE(req.Config.SpecificMinSkills) << body;
    EXPECT_FALSE(req.Config.SpecialistMinYears) << body;
    EXPECT_FALSE(req.Config.SpecialistMinSkill) << body;
  }
  // A threshold of 0 is kept as given, and setting one leaves the others unset.
  const auto req = decoded<DispatchRankReq>(R"({"config":{"specific_min_skills":0}})");
  EXPECT_EQ(req.Config.SpecificMinSkills, 0);
  EXPECT_FALSE(req.Config.SpecialistMinYears);
  // The JSON name specialist_min_skill_match fills the field SpecialistMinSkill; the two names
  // differ, so a rename on either side can break the link.
  const auto full =
      decoded<DispatchRankReq>(R"({"config":{"specific_min_skills":3,"specialist_min_years":2.5,)"
                               R"("specialist_min_skill_match":0.75}})");
  EXPECT_EQ(full.Config.SpecificMinSkills, 3);
  EXPECT_EQ(full.Config.SpecialistMinYears, 2.5);
  EXPECT_EQ(full.Config.SpecialistMinSkill, 0.75);
}

// Lists keep body order and repeats: skill ids stay [1,2,2] and technician 5 stays before 3. The
// priority keeps its capital letter and the deadline stays plain text, so neither is interpreted
// while reading.
TEST(DispatchCodec, TicketMembers) {
  const auto req = decoded<DispatchScoreReq>(
      R"({"ticket":{"id":7,"name":"Poste caído","priority":"High","category_id":[3,"Elétrica"],)"
      R"("category_skill_ids":[1,2,2],"location_latitude":-23.5,"location_longitude":-46.6,)"
      R"("sla_response_deadline":"2024-03-01 11:00:00"},"technicians":[{"id":5},{"id":3}]})");
  EXPECT_EQ(req.Ticket.ID, 7);
  EXPECT_EQ(req.Ticket.Name, "Poste caído");
  EXPECT_EQ(req.Ticket.Priority, "High");
  EXPECT_EQ(req.Ticket.CategorySkillIDs, (std::vector<std::int64_t>{1, 2, 2}));
  EXPECT_EQ(req.Ticket.LocationLatitude, -23.5);
  EXPECT_EQ(req.Ticket.LocationLongitude, -46.6);
  EXPECT_EQ(req.Ticket.SLAResponseDeadline, "2024-03-01 11:00:00");
  ASSERT_EQ(req.Technicians.size(), 2u);
  EXPECT_EQ(req.Technicians[0].ID, 5);
  EXPECT_EQ(req.Technicians[1].ID, 3);
}

// category_id may hold any JSON value and none is kept. The skill list comes after it in the body,
// so reading [4] shows that the skipped value was passed over exactly to its end, nested brackets
// included.
TEST(DispatchCodec, CategoryIdOfAnyKindIsDropped) {
  const char* kinds[] = {"1",
                         "-2.5e3",
                         "\"Elétrica\"",
                         "[3,\"Elétrica\"]",
                         "{\"id\":3,\"x\":[{}]}",
                         "true",
                         "false",
                         "null",
                         "[]",
                         "{}"};
  for (const char* kind : kinds) {
    const std::string body =
        std::string(R"({"ticket":{"category_id":)") + kind + R"(,"category_skill_ids":[4]}})";
    const auto req = decoded<DispatchScoreReq>(body);
    EXPECT_EQ(req.Ticket.CategorySkillIDs, (std::vector<std::int64_t>{4})) << body;
  }
  // Any kind, but still JSON: a broken value refuses the body.
  DispatchScoreReq req;
  // The array is closed by a brace, so even a value that would be dropped has to be well formed.
  EXPECT_NE(json::readBody(R"({"ticket":{"category_id":[1,}})", req), json::ReadError::None);
}

// A body of null counts as an empty request. Reading stops after the first complete value, so the
// text that follows {} does no harm.
TEST(DispatchCodec, NullAndAbsentListsAndRecords) {
  for (const char* body : {"null", "{}", R"({"ticket":null,"technicians":null})",
                           R"({"technicians":[]})", "  {} trailing text"}) {
    const auto req = decoded<DispatchScoreReq>(body);
    EXPECT_TRUE(req.Technicians.empty()) << body;
    EXPECT_TRUE(req.Ticket.CategorySkillIDs.empty()) << body;
    EXPECT_FALSE(req.Ticket.LocationLatitude) << body;
  }
}

// Case is ignored at both levels, and an unknown member is skipped with all its nested content.
TEST(DispatchCodec, MemberNamesMatchIgnoringCase) {
  const auto req = decoded<DispatchScoreReq>(
      R"({"Technicians":[{"ID":4,"Experience_Years":3,"LOAD":2,"unknown":{"a":[1]}}]})");
  ASSERT_EQ(req.Technicians.size(), 1u);
  EXPECT_EQ(req.Technicians[0].ID, 4);
  EXPECT_EQ(req.Technicians[0].ExperienceYears, 3.0);
  EXPECT_EQ(req.Technicians[0].Load, 2);
}

// One wrong member anywhere refuses the whole body. Integer members take only integer notation, so
// 2.0 and 1e3 fail although their values are whole. 9223372036854775808 is one above the largest
// signed 64-bit integer, and 1e400 is beyond the range of a double. The last body is cut off
// before its closing brackets.
TEST(DispatchCodec, WrongKindsRefuseTheWholeBody) {
  const char* bodies[] = {
      "",
      "[]",
      "\"text\"",
      "42",
      R"({"technicians":[{"experience_years":"4"}]})",
      R"({"technicians":[{"id":1.5}]})",
      R"({"technicians":[{"id":2.0}]})",
      R"({"technicians":[{"load":1e3}]})",
      R"({"technicians":[{"tickets_today":9223372036854775808}]})",
      R"({"technicians":[{"skill_ids":[1,"2"]}]})",
      R"({"technicians":[{"name":5}]})",
      R"({"technicians":[{"write_date":false}]})",
      R"({"technicians":{"id":1}})",
      R"({"technicians":[null,5]})",
      R"({"ticket":{"category_skill_ids":[1.5]}})",
      R"({"ticket":{"category_skill_ids":{}}})",
      R"({"ticket":{"location_latitude":"1"}})",
      R"({"ticket":{"location_latitude":1e400}})",
      R"({"ticket":[]})",
      R"({"ticket":{"priority":["high"]}})",
      R"({"config":{"specific_min_skills":2.5}})",
      R"({"config":{"specialist_min_years":true}})",
      R"({"config":[]})",
      R"({"technicians":[{"id":1})",
  };
  for (const char* body : bodies) {
    // A new request for each body, so that nothing read before an earlier refusal remains.
    DispatchRankReq req;
    EXPECT_NE(json::readBody(body, req), json::ReadError::None) << body;
  }
}

TEST(DispatchCodec, ScoredTechnicianBytes) {
  ScoredTechnician s;
  s.TechnicianID = 42;
  s.TechnicianName = "Ana <Sé>";
  s.ExperienceYears = 4;
  s.SkillScore = 0.6667;
  s.ScoreTotal = 0.615;
  s.DistanceKm = 10;
  s.AvailabilityScore = 0.8333;
  s.SLAScore = 0.5;
  s.ExperienceScore = 0.4;
  EXPECT_EQ(encoded(s),
            R"({"technician_id":42,"technician_name":"Ana \u003cSé\u003e","experience_years":4,)"
            R"("skill_score":0.6667,"score_total":0.615,"distance_km":10,)"
            R"("availability_score":0.8333,"sla_score":0.5,"experience_score":0.4})");
  // An absent distance is written as null rather than left out, unlike load and is_specialist,
  // which now appear at the end.
  s.DistanceKm.reset();
  s.Load = 3;
  s.IsSpecialist = true;
  s.ExperienceYears = 2.5;
  EXPECT_EQ(encoded(s),
            R"({"technician_id":42,"technician_name":"Ana \u003cSé\u003e","experience_years":2.5,)"
            R"("skill_score":0.6667,"score_total":0.615,"distance_km":null,)"
            R"("availability_score":0.8333,"sla_score":0.5,"experience_score":0.4,)"
            R"("load":3,"is_specialist":true})");
}

// An empty result is written as an empty list, not as null, so a client can loop over it without a
// check.
TEST(DispatchCodec, ReplyEnvelopes) {
  EXPECT_EQ(encoded(DispatchScoreResult{}), R"({"scored":[]})");
  EXPECT_EQ(encoded(DispatchRankResult{}), R"({"ranked":[]})");
  DispatchRankResult r;
  r.Ranked.resize(2);
  r.Ranked[0].TechnicianID = 1;
  r.Ranked[1].TechnicianID = 2;
  // Negative zero keeps its sign and comes out as -0.
  r.Ranked[1].ExperienceScore = -0.0;
  // A negative load is still written; the first entry, whose load was not touched, has no such
  // member.
  r.Ranked[1].Load = -1;
  EXPECT_EQ(encoded(r),
            R"({"ranked":[{"technician_id":1,"technician_name":"","experience_years":0,)"
            R"("skill_score":0,"score_total":0,"distance_km":null,"availability_score":0,)"
            R"("sla_score":0,"experience_score":0},)"
            R"({"technician_id":2,"technician_name":"","experience_years":0,)"
            R"("skill_score":0,"score_total":0,"distance_km":null,"availability_score":0,)"
            R"("sla_score":0,"experience_score":-0,"load":-1}]})");
}

// An unset distance has a JSON form, null, but NaN has none. One such value deep in the list fails
// the whole encoding, and the caller learns of it from the false return.
TEST(DispatchCodec, NaNDistanceCannotBeWritten) {
  DispatchScoreResult r;
  r.Scored.resize(1);
  r.Scored[0].DistanceKm = std::nan("");
  std::string out;
  EXPECT_FALSE(json::encode(out, r));
}

}  // namespace
}  // namespace tarnwel::dispatch
