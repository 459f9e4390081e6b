// The four geo and dispatch handlers called directly, from request body to
// the exact reply bytes, with the clock pinned.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/dispatch_handlers.h"
#include "app/geo_handlers.h"
#include "http/fake_writer.h"
#include "support/golden.h"

namespace tarnwel::app {
namespace {

using testing::golden;
using testing::GoldenExchange;

using Handler = std::function<void(http::ResponseWriter&, http::Request&)>;

// 2024-03-01 10:00:00 UTC.
Context pinnedContext() {
  using namespace std::chrono;
  Context ctx;
  // sys_days gives midnight UTC, so the sum does not depend on the machine's time zone. The
  // position ages and the SLA deadline in the cases below are measured from this instant; moving
  // it changes their expected replies.
  const system_clock::time_point now = sys_days{year{2024} / March / 1} + hours{10};
  // Captured by value because the context is returned: a reference to the local would dangle by
  // the time a handler asks for the time.
  ctx.clock = [now] { return now; };
  return ctx;
}

// One exchange with a handler. An empty reply is an expectation in its own right: a NaN has no
// JSON form, so such a case wants status 200 with no body at all.
struct Case {
  std::string name;
  std::string body;
  int status;
  std::string reply;  // whole body, line feed included
};

// Gives each case a fresh writer and request, so nothing carries over between cases. The reply is
// read as soon as the handler returns, so a handler passed here must have finished by then;
// withPinnedClock checks that for the dispatch ones. EXPECT rather than ASSERT lets the remaining
// cases run after a mismatch, and the case name tells which one failed.
void run(const Handler& handler, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    testing::FakeWriter w;
    http::Request r;
    r.method = "POST";
    r.body = c.body;
    handler(w, r);
    EXPECT_EQ(w.statuses, std::vector<int>{c.status}) << c.name;
    // Holds for the 400 replies and for the empty 200 ones as well, so the header has to be set
    // whether or not a body follows.
    EXPECT_EQ(w.fields.get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(w.body, c.reply) << c.name;
  }
}

// The 400 cases all expect this same text, whether the body is empty, cut short, of the wrong kind
// or holds a field of the wrong type.
const std::string kInvalid = "{\"error\":\"invalid json body\"}\n";

// A golden exchange (tests/testdata), which the end-to-end test sends to the
// binary as well.
Case goldenCase(const GoldenExchange& g) { return {g.name, g.request, 200, g.reply}; }

TEST(GeoHandlers, Distance) {
  run(handleGeoDistance,
      {
          {"one degree", R"({"lat1":0,"lng1":0,"lat2":0,"lng2":1})", 200,
           "{\"distance_km\":111.195,\"distance_m\":111194.93}\n"},
          {"empty object", "{}", 200, "{\"distance_km\":0,\"distance_m\":0}\n"},
          {"null body", "null", 200, "{\"distance_km\":0,\"distance_m\":0}\n"},
          {"nulls count as 0", R"({"lat1":null,"lng1":null,"lat2":0,"lng2":1})", 200,
           "{\"distance_km\":111.195,\"distance_m\":111194.93}\n"},
          {"other letter case", R"({"LAT1":0,"Lng1":0,"lat2":0,"LNG2":1,"x":[1]})", 200,
           "{\"distance_km\":111.195,\"distance_m\":111194.93}\n"},
          {"Sao Paulo to Rio",
           R"({"lat1":-23.5505,"lng1":-46.6333,"lat2":-22.9068,"lng2":-43.1729})", 200,
           "{\"distance_km\":360.749,\"distance_m\":360748.82}\n"},
          {"antipodal NaN: empty body", R"({"lat1":-12,"lng1":-180,"lat2":12,"lng2":0})", 200, ""},
          {"overflowing angle: empty body", R"({"lat1":1e308})", 200, ""},
          {"text for a number", R"({"lat1":"0"})", 400, kInvalid},
          {"empty body", "", 400, kInvalid},
          {"not JSON", "lat1=0", 400, kInvalid},
          {"array", "[]", 400, kInvalid},
      });
}

// The comparison uses the unrounded distance: 0.00179868 degrees is about 200.004 m, which is
// reported as 200 and is still outside a radius of 200. A radius that is missing, null or 0
// becomes 200, whereas a negative one is kept, so even a point at the centre, at distance 0, lies
// outside -5. The radius is echoed without rounding (150.555), unlike the distance.
TEST(GeoHandlers, Inside) {
  run(handleGeoInside,
      {
          {"111 m, default radius", R"({"lat":0,"lng":0.001,"center_lat":0,"center_lng":0})", 200,
           "{\"distance_m\":111.19,\"inside\":true,\"radius_m\":200}\n"},
          {"empty object", "{}", 200, "{\"distance_m\":0,\"inside\":true,\"radius_m\":200}\n"},
          {"radius 0 means 200", R"({"lng":0.001,"radius_m":0})", 200,
           "{\"distance_m\":111.19,\"inside\":true,\"radius_m\":200}\n"},
          {"radius null means 200", R"({"lng":0.001,"radius_m":null})", 200,
           "{\"distance_m\":111.19,\"inside\":true,\"radius_m\":200}\n"},
          {"negative radius", R"({"lat":5,"lng":5,"center_lat":5,"center_lng":5,"radius_m":-5})",
           200, "{\"distance_m\":0,\"inside\":false,\"radius_m\":-5}\n"},
          {"tiny radius at the centre",
           R"({"lat":1,"lng":2,"center_lat":1,"center_lng":2,"radius_m":0.001})", 200,
           "{\"distance_m\":0,\"inside\":true,\"radius_m\":0.001}\n"},
          {"200.004 m is outside 200", R"({"lng":0.00179868,"radius_m":200})", 200,
           "{\"distance_m\":200,\"inside\":false,\"radius_m\":200}\n"},
          {"fractional radius unrounded", R"({"lng":0.001,"radius_m":150.555})", 200,
           "{\"distance_m\":111.19,\"inside\":true,\"radius_m\":150.555}\n"},
          {"antipodal NaN: empty body", R"({"lat":-12,"lng":-180,"center_lat":12,"center_lng":0})",
           200, ""},
          {"text radius", R"({"radius_m":"200"})", 400, kInvalid},
          {"truncated", R"({"lat":0,)", 400, kInvalid},
      });
}

// A dispatch handler without a compute pool: it completes before it returns.
Handler withPinnedClock(void (*h)(const Context&, http::ResponseWriter&, http::Request&,
                                  http::Done)) {
  // The lambda keeps its own copy of the function pointer h, so the returned Handler may outlive
  // this call.
  return [h](http::ResponseWriter& w, http::Request& r) {
    int done = 0;
    // The context is a temporary that lives until this call ends, and done is a local captured by
    // reference. Both are sound just because the handler completes before it returns; with a pool
    // in the context, the callback could run after done is gone.
    h(pinnedContext(), w, r, [&done](std::exception_ptr e) {
      // The 400 cases pass through here too: a refused body is answered through the writer and
      // completes without an exception.
      EXPECT_FALSE(e);
      ++done;
    });
    // Catches a handler that returns without completing (0) as well as one that completes twice
    // (2).
    EXPECT_EQ(done, 1);
  };
}

// Ticket: high priority, skills 1-3, site on the equator at longitude 0.
const std::string kTicket =
    R"("ticket":{"id":900,"name":"Queda de energia","priority":"High","category_id":[4,"Rede"],)"
    R"("category_skill_ids":[1,2,3,3],"location_latitude":0,"location_longitude":0})";

// Has the same site and the same distinct skills as kTicket, whose repeated 3 counts once, so the
// expected fragments below fit both tickets. The priority differs, and with it the way the
// technicians are ranked.
const std::string kNormalTicket =
    R"("ticket":{"priority":"normal","category_skill_ids":[1,2,3],"location_latitude":0,)"
    R"("location_longitude":0})";

// 11: all skills, at the site, 6 years, load 2.
// 12: one skill of three, 2 years: not a specialist.
// 13: two skills, no position, 1 year.
// 14: no skills, 10 years, one ticket today, load 1, position stale.
const std::string kTechnicians =
    R"("technicians":[)"
    R"({"id":11,"name":"Ana","skill_ids":[1,2,3],"current_latitude":0,"current_longitude":0,)"
    R"("write_date":"2024-03-01 09:58:00","experience_years":6,"load":2},)"
    R"({"id":12,"name":"Bruno","skill_ids":[1],"experience_years":2},)"
    R"({"id":13,"name":"Caio","skill_ids":[2,3],"experience_years":1},)"
    R"({"id":14,"name":"Davi","current_latitude":0,"current_longitude":0.01,)"
    R"("write_date":"2024-03-01T06:00:00-03:00","experience_years":10,"tickets_today":1,"load":1}])";

// The fragments stop before the closing brace so that a test can add either "}" or the
// is_specialist field. The totals fit 0.35 skill + 0.2 proximity + 0.2 availability + 0.15 SLA +
// 0.1 experience. For Ana, at the site: 0.35 + 0.2 + 0.2 + 0.075 + 0.06 = 0.885. Her load of 2 is
// echoed but leaves the availability at 1.
const std::string kAna =
    R"({"technician_id":11,"technician_name":"Ana","experience_years":6,"skill_score":1,)"
    R"("score_total":0.885,"distance_km":0,"availability_score":1,"sla_score":0.5,)"
    R"("experience_score":0.6,"load":2)";
// One of three distinct skills gives 0.3333. Without a position the distance is null and proximity
// adds nothing: 0.1167 + 0 + 0.2 + 0.075 + 0.02 = 0.4117. No load was sent, so none is written.
const std::string kBruno =
    R"({"technician_id":12,"technician_name":"Bruno","experience_years":2,"skill_score":0.3333,)"
    R"("score_total":0.4117,"distance_km":null,"availability_score":1,"sla_score":0.5,)"
    R"("experience_score":0.2)";
// Two of three skills: 0.2333 + 0 + 0.2 + 0.075 + 0.01 = 0.5183.
const std::string kCaio =
    R"({"technician_id":13,"technician_name":"Caio","experience_years":1,"skill_score":0.6667,)"
    R"("score_total":0.5183,"distance_km":null,"availability_score":1,"sla_score":0.5,)"
    R"("experience_score":0.1)";
// The write_date 06:00 at -03:00 is 09:00 UTC, an hour before the pinned clock, so the position is
// dropped and the distance is null; Ana's, two minutes old, is used. The total is 0 + 0 + 0.0833 +
// 0.075 + 0.1 = 0.2583.
const std::string kDavi =
    R"({"technician_id":14,"technician_name":"Davi","experience_years":10,"skill_score":0,)"
    R"("score_total":0.2583,"distance_km":null,"availability_score":0.4167,"sla_score":0.5,)"
    R"("experience_score":1,"load":1)";

// Scoring keeps the request order and drops nobody. In the worked example 10 km of a 20 km radius
// gives a proximity of 0.5, so the total is 0.2333 + 0.1 + 0.1667 + 0.075 + 0.04 = 0.615. A ticket
// without skills gives a skill score of 0.5, and one without a deadline an SLA score of 0.5. The
// deadline 59 minutes ahead raises that to 1, and the total by 0.15 * 0.5, from 0.45 to 0.525.
TEST(DispatchHandlers, Score) {
  run(withPinnedClock(handleDispatchScore),
      {
          {"four technicians in request order", "{" + kTicket + "," + kTechnicians + "}", 200,
           "{\"scored\":[" + kAna + "}," + kBruno + "}," + kCaio + "}," + kDavi + "}]}\n"},
          goldenCase(golden("dispatch/critical_ticket", "dispatch/critical_ticket_score")),
          {"worked example",
           R"({"ticket":{"category_skill_ids":[1,2,3],"location_latitude":0,"location_longitude":0},)"
           R"("technicians":[{"id":1,"name":"T","skill_ids":[2,3,4],"current_latitude":0,)"
           R"("current_longitude":0.08993216,"write_date":"2024-03-01 10:00:00","work_radius_km":20,)"
           R"("tickets_today":2,"max_daily_tickets":6,"max_concurrent_tickets":3,"experience_years":4}]})",
           200,
           R"({"scored":[{"technician_id":1,"technician_name":"T","experience_years":4,)"
           R"("skill_score":0.6667,"score_total":0.615,"distance_km":10,"availability_score":0.8333,)"
           R"("sla_score":0.5,"experience_score":0.4}]})"
           "\n"},
          {"no ticket, empty technician", R"({"technicians":[{}]})", 200,
           R"({"scored":[{"technician_id":0,"technician_name":"","experience_years":0,)"
           R"("skill_score":0.5,"score_total":0.45,"distance_km":null,"availability_score":1,)"
           R"("sla_score":0.5,"experience_score":0}]})"
           "\n"},
          {"SLA 59 minutes ahead",
           R"({"ticket":{"sla_response_deadline":"2024-03-01 10:59:00"},"technicians":[{"id":2}]})",
           200,
           R"({"scored":[{"technician_id":2,"technician_name":"","experience_years":0,)"
           R"("skill_score":0.5,"score_total":0.525,"distance_km":null,"availability_score":1,)"
           R"("sla_score":1,"experience_score":0}]})"
           "\n"},
          {"order kept: 5, 3, 9",
           R"({"technicians":[{"id":5},{"id":3,"experience_years":9},{"id":9}]})", 200,
           R"({"scored":[{"technician_id":5,"technician_name":"","experience_years":0,)"
           R"("skill_score":0.5,"score_total":0.45,"distance_km":null,"availability_score":1,)"
           R"("sla_score":0.5,"experience_score":0},)"
           R"({"technician_id":3,"technician_name":"","experience_years":9,)"
           R"("skill_score":0.5,"score_total":0.54,"distance_km":null,"availability_score":1,)"
           R"("sla_score":0.5,"experience_score":0.9},)"
           R"({"technician_id":9,"technician_name":"","experience_years":0,)"
           R"("skill_score":0.5,"score_total":0.45,"distance_km":null,"availability_score":1,)"
           R"("sla_score":0.5,"experience_score":0}]})"
           "\n"},
          {"empty object", "{}", 200, "{\"scored\":[]}\n"},
          {"null", "null", 200, "{\"scored\":[]}\n"},
          {"null technicians", R"({"technicians":null})", 200, "{\"scored\":[]}\n"},
          {"antipodal NaN distance: empty body",
           R"({"ticket":{"location_latitude":12,"location_longitude":0},)"
           R"("technicians":[{"current_latitude":-12,"current_longitude":-180}]})",
           200, ""},
          {"empty body", "", 400, kInvalid},
          {"array", "[{}]", 400, kInvalid},
          {"years as text", R"({"technicians":[{"experience_years":"4"}]})", 400, kInvalid},
          {"fractional skill id", R"({"ticket":{"category_skill_ids":[1.5]}})", 400, kInvalid},
      });
}

// The same four technicians are ranked in two ways. For the high-priority ticket Bruno, no
// specialist, is left out and the rest go by falling score: 0.885, 0.5183, 0.2583. For the normal
// ticket all four stay and go by rising load: none for Caio and Bruno, 1 for Davi, 2 for Ana. Caio
// comes before Bruno although the request lists him later. When nobody qualifies for an urgent
// ticket the list is empty; it does not fall back to everyone.
TEST(DispatchHandlers, Rank) {
  run(withPinnedClock(handleDispatchRank),
      {
          {"urgent: specialists by score", "{" + kTicket + "," + kTechnicians + "}", 200,
           "{\"ranked\":[" + kAna + ",\"is_specialist\":true}," + kCaio +
               ",\"is_specialist\":true}," + kDavi + ",\"is_specialist\":true}]}\n"},
          {"not urgent, three skills under a minimum of 4: everyone, by load",
           "{" + kNormalTicket + "," + kTechnicians + R"(,"config":{"specific_min_skills":4})" +
               "}",
           200,
           "{\"ranked\":[" + kCaio + ",\"is_specialist\":true}," + kBruno + "}," + kDavi +
               ",\"is_specialist\":true}," + kAna + ",\"is_specialist\":true}]}\n"},
          goldenCase(golden("dispatch/critical_ticket", "dispatch/critical_ticket_rank")),
          goldenCase(golden("dispatch/rank_ties_general")),
          goldenCase(golden("dispatch/rank_ties_specialist")),
          {"empty object", "{}", 200, "{\"ranked\":[]}\n"},
          {"null config", R"({"config":null})", 200, "{\"ranked\":[]}\n"},
          {"nobody qualifies",
           R"({"ticket":{"priority":"critical","category_skill_ids":[1]},"technicians":[{"id":1}]})",
           200, "{\"ranked\":[]}\n"},
          {"config of the wrong kind", R"({"config":{"specialist_min_years":"5"}})", 400, kInvalid},
      });
}

// The totals would give another order: technician 1 has the highest, 0.915, and still comes last
// because of its load of 2.
TEST(DispatchHandlers, RankGeneralModeOrdersByLoadThenDistance) {
  // Not urgent, one distinct skill: nobody is dropped; load 0 first, then
  // the one with a distance before the one without.
  const std::string body =
      R"({"ticket":{"priority":"medium","category_skill_ids":[7,7],"location_latitude":0,)"
      R"("location_longitude":0},"technicians":[)"
      R"({"id":1,"skill_ids":[7],"experience_years":9,"load":2,"current_latitude":0,"current_longitude":0},)"
      R"({"id":2},)"
      R"({"id":3,"current_latitude":0,"current_longitude":0.1}]})";
  // Technician 3 sent no write_date, yet its position is used. At 11.12 km the total of 0.4305
  // fits a default radius of 50 km: proximity is 1 - 11.12 / 50 = 0.7776, and 0.2 * 0.7776 + 0.2 +
  // 0.075 = 0.4305. Technician 2 lacks the proximity part and stays at 0.275.
  run(withPinnedClock(handleDispatchRank),
      {{"general mode", body, 200,
        R"({"ranked":[)"
        R"({"technician_id":3,"technician_name":"","experience_years":0,"skill_score":0,)"
        R"("score_total":0.4305,"distance_km":11.12,"availability_score":1,"sla_score":0.5,)"
        R"("experience_score":0},)"
        R"({"technician_id":2,"technician_name":"","experience_years":0,"skill_score":0,)"
        R"("score_total":0.275,"distance_km":null,"availability_score":1,"sla_score":0.5,)"
        R"("experience_score":0},)"
        R"({"technician_id":1,"technician_name":"","experience_years":9,"skill_score":1,)"
        R"("score_total":0.915,"distance_km":0,"availability_score":1,"sla_score":0.5,)"
        R"("experience_score":0.9,"load":2,"is_specialist":true}]})"
        "\n"}});
}

}  // namespace
}  // namespace tarnwel::app
