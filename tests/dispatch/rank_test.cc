/*
 * Checks which technicians are kept for a ticket and in what order. The ticket's priority or its
 * number of distinct skills selects specialist mode, which filters and puts the score first;
 * otherwise everyone stays and the load comes first. Small hand-made lists from records pin single
 * rules, with ids and specialists reducing the result to something easy to compare. Larger random
 * lists from tiedRecords are compared with rankedByTheRules, a plain second implementation, so a
 * change to the ranking rules must be made there as well.
 */
#include "dispatch/rank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dispatch/score.h"
#include "fixed_clock.h"

namespace tarnwel::dispatch {
namespace {

// The default skill of 0.5 meets the default threshold, so a record that sets neither years nor
// skill passes the specialist filter. Designated initialisers must follow the field order here.
struct Rec {
  std::int64_t id;
  double total = 0.5;
  std::int64_t load = 0;
  std::optional<double> km = std::nullopt;
  double years = 0;
  double skill = 0.5;
};

// The name and the IsSpecialist flag are not set here. Tests that follow records by name fill it
// in afterwards, and the flag has to come from rankTechnicians.
std::vector<ScoredTechnician> records(std::initializer_list<Rec> rs) {
  std::vector<ScoredTechnician> out;
  for (const Rec& r : rs) {
    ScoredTechnician s;
    s.TechnicianID = r.id;
    s.ScoreTotal = r.total;
    s.Load = r.load;
    s.DistanceKm = r.km;
    s.ExperienceYears = r.years;
    s.SkillScore = r.skill;
    out.push_back(s);
  }
  return out;
}

std::vector<std::int64_t> ids(const std::vector<ScoredTechnician>& v) {
  std::vector<std::int64_t> out;
  for (const auto& s : v) out.push_back(s.TechnicianID);
  return out;
}

// The flags are in result order, so place i belongs to the same record as place i of ids.
std::vector<bool> specialists(const std::vector<ScoredTechnician>& v) {
  std::vector<bool> out;
  for (const auto& s : v) out.push_back(s.IsSpecialist);
  return out;
}

DispatchTicket ticketWith(std::string priority, std::vector<std::int64_t> skills = {}) {
  DispatchTicket t;
  t.Priority = std::move(priority);
  t.CategorySkillIDs = std::move(skills);
  return t;
}

// Either trigger is enough: an urgent priority, or at least SpecificMinSkills distinct skills, two
// by default. Case is ignored but blanks are not trimmed, so " high" does not count. The skill
// test is a plain "at least", which is why a minimum of 0 or -1 holds even for a ticket without
// skills.
TEST(SpecialistMode, UrgencyAndSkillCount) {
  struct Case {
    const char* name;
    DispatchTicket ticket;
    DispatchConfig config;
    bool want;
  } cases[] = {
      {"high", ticketWith("high"), {}, true},
      {"High", ticketWith("High"), {}, true},
      {"HIGH", ticketWith("HIGH"), {}, true},
      {"critical", ticketWith("critical"), {}, true},
      {"Critical", ticketWith("Critical"), {}, true},
      {"CRİTİCAL: dotted capital I lower-cases to i", ticketWith("CR\u0130T\u0130CAL"), {}, true},
      {"HİGH", ticketWith("H\u0130GH"), {}, true},
      {"urgent", ticketWith("urgent"), {}, false},
      {"medium", ticketWith("medium"), {}, false},
      {"leading blank", ticketWith(" high"), {}, false},
      {"trailing blank", ticketWith("high "), {}, false},
      {"empty", ticketWith(""), {}, false},
      {"one distinct skill (7, 7)", ticketWith("", {7, 7}), {}, false},
      {"two distinct skills", ticketWith("", {1, 2}), {}, true},
      {"three skills, min 4", ticketWith("", {1, 2, 3}), {.SpecificMinSkills = 4}, false},
      {"no skills, min 0", ticketWith(""), {.SpecificMinSkills = 0}, true},
      {"no skills, min -1", ticketWith(""), {.SpecificMinSkills = -1}, true},
      {"urgent whatever the threshold", ticketWith("HIGH"), {.SpecificMinSkills = 99}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(specialistMode(c.ticket, c.config), c.want) << c.name;
}

TEST(RankTechnicians, GeneralModeKeepsEveryoneByLoadThenDistanceThenScore) {
  const auto in = records({
      {.id = 1, .total = 0.9, .load = 2, .km = 1},
      {.id = 2, .total = 0.3, .load = 0, .km = 5, .years = 6, .skill = 0},
      {.id = 3, .total = 0.8, .load = 0, .km = std::nullopt},
      {.id = 4, .total = 0.4, .load = 0, .km = 5, .skill = 0.4999},
      {.id = 5, .total = 0.4, .load = 0, .km = 5, .skill = 0},
      {.id = 0, .total = 0.4, .load = 0, .km = 5, .skill = 0},
  });
  // The skill list has two entries but one distinct value, so this stays in general mode. Counting
  // entries would switch to specialist mode and drop 4, 5 and 0.
  const auto out = rankTechnicians(in, ticketWith("", {7, 7}), {});
  // Load 0 first even with a lower total; at equal load and distance the
  // higher total, then the lower id; no distance sorts last.
  EXPECT_EQ(ids(out), (std::vector<std::int64_t>{0, 4, 5, 2, 3, 1}));
  // General mode sets the flag without filtering on it. Id 2 earns it by 6 years despite skill 0,
  // id 4 misses it with 0.4999, and ids 3 and 1 have the default skill of 0.5.
  EXPECT_EQ(specialists(out), (std::vector<bool>{false, false, false, true, true, true}));
  EXPECT_EQ(ids(in), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 0}));  // input untouched
}

TEST(RankTechnicians, GeneralModeScoreBreaksLoadAndDistanceTies) {
  // The higher total belongs to the higher id, so falling through to the id would give 1, 2 and
  // fail.
  const auto in = records({{.id = 1, .total = 0.5, .km = 2}, {.id = 2, .total = 0.6, .km = 2}});
  EXPECT_EQ(ids(rankTechnicians(in, {}, {})), (std::vector<std::int64_t>{2, 1}));
}

TEST(RankTechnicians, SpecialistFilterThresholdsAreInclusive) {
  const auto in = records({
      {.id = 1, .total = 0.5, .years = 4, .skill = 0.5},     // skill 0.5 meets 0.5
      {.id = 2, .total = 0.9, .years = 4.9, .skill = 0},     // dropped
      {.id = 3, .total = 0.6, .years = 5, .skill = 0},       // exactly 5 years
      {.id = 4, .total = 0.7, .years = 0, .skill = 0.4999},  // dropped
  });
  // Id 2 has the best total, 0.9, yet is dropped: 4.9 years and skill 0 miss both thresholds, and
  // a good score does not make up for that. Ids 1 and 3 each meet just one, which is enough.
  const auto out = rankTechnicians(in, ticketWith("", {1, 2}), {});
  EXPECT_EQ(ids(out), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(specialists(out), (std::vector<bool>{true, true}));
}

TEST(RankTechnicians, SkillFactorRoundedToHalfMeetsTheThreshold) {
  // 0.49996 is stored as 0.5 by the scoring and so counts as a specialist.
  const auto in = records({{.id = 1, .skill = round4(0.49996)}});
  EXPECT_EQ(ids(rankTechnicians(in, ticketWith("critical"), {})), (std::vector<std::int64_t>{1}));
}

TEST(RankTechnicians, SpecialistOrderTieBreaks) {
  const auto in = records({
      {.id = 9, .total = 0.7, .load = 1, .km = 3},
      {.id = 8, .total = 0.7, .load = 0, .km = std::nullopt},
      {.id = 7, .total = 0.7, .load = 0, .km = 4},
      {.id = 6, .total = 0.7, .load = 0, .km = 4},
      {.id = 5, .total = 0.8, .load = 5, .km = std::nullopt},
      {.id = 4, .total = 0.7, .load = 0, .km = 4},
  });
  // Higher total first; equal totals: lower load, then with a distance before
  // without, then lower id; id 4 twice-equal keys stay in input order.
  const auto out = rankTechnicians(in, ticketWith("High"), {});
  // Id 9 is nearest at 3 km but comes last, because its load of 1 is compared before distance. Id
  // 5 leads on its total alone, with the highest load and no distance.
  EXPECT_EQ(ids(out), (std::vector<std::int64_t>{5, 4, 6, 7, 8, 9}));
}

// Records equal on every key keep their input order. Twenty of them: sorts
// that are not stable often leave runs this short in order anyway (small
// ranges are insertion-sorted), so three would not show the difference.
TEST(RankTechnicians, EqualRecordsKeepInputOrder) {
  std::vector<ScoredTechnician> in;
  for (int i = 0; i < 20; ++i) {
    // The shared id 3 removes the last tie-break. The name is not a sort key, so it can mark the
    // input place without affecting the order.
    in.push_back(records({{.id = 3, .km = 1}})[0]);
    in.back().TechnicianName = "tech-" + std::to_string(i);
  }
  // The two modes compare the keys in different orders, so stability is checked in both.
  for (bool urgent : {false, true}) {
    const auto out = rankTechnicians(in, ticketWith(urgent ? "high" : ""), {});
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].TechnicianName, in[i].TechnicianName) << "urgent " << urgent;
    }
  }
}

TEST(RankTechnicians, UrgentTicketWithoutSkillsKeepsEveryoneByScore) {
  // Without ticket skills every technician scores skill 0.5 and qualifies.
  std::vector<DispatchTechnician> techs(3);
  techs[0].ID = 1;
  techs[1].ID = 2;
  techs[1].ExperienceYears = 8;
  techs[2].ID = 3;
  techs[2].ExperienceYears = 3;
  const DispatchTicket ticket = ticketWith("critical");
  const auto scored = scoreTechnicians(ticket, techs, testing::fixedClock());
  const auto out = rankTechnicians(scored, ticket, {});
  // The technicians differ only in experience, so the order 8, 3, 0 years comes from the score.
  // Ids 3 and 1 are below five years and stay only through their skill score.
  EXPECT_EQ(ids(out), (std::vector<std::int64_t>{2, 3, 1}));
  EXPECT_EQ(specialists(out), (std::vector<bool>{true, true, true}));
}

TEST(RankTechnicians, EmptyResults) {
  const auto nobody =
      records({{.id = 1, .years = 1, .skill = 0}, {.id = 2, .years = 2, .skill = 0.1}});
  // When nobody qualifies the result is empty; there is no fall back to ranking everyone.
  EXPECT_TRUE(rankTechnicians(nobody, ticketWith("high"), {}).empty());
  EXPECT_TRUE(rankTechnicians({}, ticketWith(""), {}).empty());
}

TEST(RankTechnicians, ConfigThresholdsOverrideDefaults) {
  const auto in = records({{.id = 1, .years = 3, .skill = 0}, {.id = 2, .years = 1, .skill = 0.3}});
  const DispatchTicket ticket = ticketWith("high");
  // Overriding one threshold leaves the other at its default. With 3 years asked, id 1 qualifies
  // and id 2 fails on 1 year and skill 0.3; with skill 0.3 asked, id 2 qualifies and id 1 fails on
  // 3 years, short of the default 5.
  EXPECT_EQ(ids(rankTechnicians(in, ticket, {.SpecialistMinYears = 3})),
            (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(rankTechnicians(in, ticket, {.SpecialistMinSkill = 0.3})),
            (std::vector<std::int64_t>{2}));
  // An explicit 0 is a threshold, not a missing value.
  EXPECT_EQ(rankTechnicians(in, ticket, {.SpecialistMinYears = 0}).size(), 2u);
  // A minimum of 0 skills turns on specialist mode for a plain ticket, and the default thresholds
  // then drop both records. General mode would have returned two flags, so the empty list proves
  // the switch.
  EXPECT_EQ(specialists(rankTechnicians(in, ticketWith(""), {.SpecificMinSkills = 0})),
            (std::vector<bool>{}));
}

// The order as the ranking rules state it, applied to whole records by a
// stable sort: what rankTechnicians must give, however it gets there.
std::vector<ScoredTechnician> rankedByTheRules(std::vector<ScoredTechnician> in,
                                               bool specialistsOnly) {
  std::vector<ScoredTechnician> kept;
  for (ScoredTechnician& s : in) {
    // The flag is set before the filter and in both modes, since the general ranking reports it
    // too. The default thresholds are built in, so the result is comparable only with a ranking
    // given an empty config.
    s.IsSpecialist = s.ExperienceYears >= kDefaultSpecialistMinYears ||
                     s.SkillScore >= kDefaultSpecialistMinSkill;
    if (!specialistsOnly || s.IsSpecialist) kept.push_back(s);
  }
  // Each key decides only when the ones before it are equal. Two missing distances both become
  // infinity, compare equal and pass on to the id; 0.0 and -0.0 tie in the same way.
  const auto specialistFirst = [](const ScoredTechnician& a, const ScoredTechnician& b) {
    if (a.ScoreTotal != b.ScoreTotal) return a.ScoreTotal > b.ScoreTotal;
    if (a.Load != b.Load) return a.Load < b.Load;
    if (infIfNil(a.DistanceKm) != infIfNil(b.DistanceKm)) {
      return infIfNil(a.DistanceKm) < infIfNil(b.DistanceKm);
    }
    return a.TechnicianID < b.TechnicianID;
  };
  // The same four keys with the total moved behind load and distance: a record with load 0 and
  // total 0.3 comes before one with load 1 and total 0.9.
  const auto leastBusyFirst = [](const ScoredTechnician& a, const ScoredTechnician& b) {
    if (a.Load != b.Load) return a.Load < b.Load;
    if (infIfNil(a.DistanceKm) != infIfNil(b.DistanceKm)) {
      return infIfNil(a.DistanceKm) < infIfNil(b.DistanceKm);
    }
    if (a.ScoreTotal != b.ScoreTotal) return a.ScoreTotal > b.ScoreTotal;
    return a.TechnicianID < b.TechnicianID;
  };
  if (specialistsOnly) {
    // kept is still in input order here, and a stable sort preserves that order among records
    // equal on all four keys. std::sort would give no such promise.
    std::stable_sort(kept.begin(), kept.end(), specialistFirst);
  } else {
    std::stable_sort(kept.begin(), kept.end(), leastBusyFirst);
  }
  return kept;
}

// Many records drawn from few values, so that every key ties often and the
// later keys and the input order decide; distances include missing ones and
// both zeros. Each record has its own name, which shows where it went.
std::vector<ScoredTechnician> tiedRecords(unsigned seed, std::size_t n) {
  std::mt19937 gen(seed);
  // Gives 0 to below - 1, so below must be positive. The output of mt19937 is fixed by the
  // standard and the remainder is plain arithmetic, so a seed named in a failure rebuilds the same
  // records on another platform.
  const auto pick = [&gen](int below) {
    return static_cast<int>(gen() % static_cast<unsigned>(below));
  };
  // The 1e9 entry is very far but finite, so it must still come before a missing distance.
  const std::optional<double> distances[] = {std::nullopt, 0.0, -0.0, 1.5, 2.25, 1e9};
  std::vector<ScoredTechnician> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    ScoredTechnician& s = out[i];
    // Six ids, four totals, three loads and five distinct distances make 360 key combinations, so
    // a list of 300 holds many records equal on every key. Widening these ranges would weaken the
    // test of stability.
    s.TechnicianID = pick(6);
    s.TechnicianName = "tech-" + std::to_string(i);
    s.ScoreTotal = 0.25 * pick(4);
    s.Load = pick(3);
    s.DistanceKm = distances[pick(6)];
    // 7 and 1 lie on either side of the five-year threshold, and half of the skill values below
    // reach 0.5. About three in four records are therefore specialists, which gives the filter
    // something to keep and something to drop.
    s.ExperienceYears = pick(2) == 0 ? 7 : 1;
    s.SkillScore = 0.25 * pick(4);
  }
  return out;
}

TEST(RankTechnicians, MatchesAStableSortOfTheRecordsByTheRules) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{300}}) {
      const std::vector<ScoredTechnician> in = tiedRecords(seed, n);
      for (const bool urgent : {false, true}) {
        const std::vector<ScoredTechnician> want = rankedByTheRules(in, urgent);
        const DispatchTicket ticket = ticketWith(urgent ? "critical" : "");
        // The same input is ranked twice, once from a const vector that must be copied and once
        // from a temporary that may be reused. Both must give the same order.
        const std::vector<ScoredTechnician> copied = rankTechnicians(in, ticket, {});
        const std::vector<ScoredTechnician> inPlace =
            rankTechnicians(std::vector<ScoredTechnician>(in), ticket, {});
        const std::string where = "seed " + std::to_string(seed) + ", n " + std::to_string(n) +
                                  ", urgent " + std::to_string(urgent);
        // The sizes are asserted, not merely expected, because the loop below indexes both results
        // up to want.size().
        ASSERT_EQ(copied.size(), want.size()) << where;
        ASSERT_EQ(inPlace.size(), want.size()) << where;
        for (std::size_t i = 0; i < want.size(); ++i) {
          // Names are unique within a list, so equal names at each place prove the exact order,
          // including among records whose keys all tie.
          EXPECT_EQ(copied[i].TechnicianName, want[i].TechnicianName) << where << ", place " << i;
          EXPECT_EQ(inPlace[i].TechnicianName, want[i].TechnicianName) << where << ", place " << i;
          EXPECT_EQ(inPlace[i].IsSpecialist, want[i].IsSpecialist) << where << ", place " << i;
          EXPECT_EQ(inPlace[i].DistanceKm, want[i].DistanceKm) << where << ", place " << i;
        }
      }
    }
  }
}

// A NaN distance makes the reply unwritable, so its place does not matter;
// the ranking must still keep every record once and not run off its ends.
TEST(RankTechnicians, NaNDistancesKeepEveryRecordOnce) {
  std::vector<ScoredTechnician> in = tiedRecords(7, 500);
  // Every third record, 167 of 500, gets a NaN. Such a distance is neither less than nor equal to
  // any other, so comparing it directly gives no consistent order.
  for (std::size_t i = 0; i < in.size(); i += 3) in[i].DistanceKm = std::nan("");
  for (const bool urgent : {false, true}) {
    const auto out = rankTechnicians(in, ticketWith(urgent ? "high" : ""), {});
    std::vector<std::string> names, wantNames;
    for (const auto& s : out) names.push_back(s.TechnicianName);
    for (const auto& s : rankedByTheRules(in, urgent)) wantNames.push_back(s.TechnicianName);
    // Sorting both name lists removes the places from the comparison. A lost record or one
    // returned twice still makes them differ.
    std::sort(names.begin(), names.end());
    std::sort(wantNames.begin(), wantNames.end());
    EXPECT_EQ(names, wantNames) << "urgent " << urgent;
  }
}

TEST(InfIfNil, MissingDistanceIsInfinite) {
  // Infinity lets a missing distance sort behind every finite one without a special case in the
  // comparison.
  EXPECT_EQ(infIfNil(std::nullopt), INFINITY);
  EXPECT_EQ(infIfNil(2.5), 2.5);
}

}  // namespace
}  // namespace tarnwel::dispatch
