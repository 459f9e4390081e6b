// The geo and dispatch routes through the real binary: exact reply bytes,
// the 400 reply, defaults from an empty object, the empty body of a reply
// that holds a NaN distance, the ranking's ties and the nesting cap of a
// body.
#include <gtest/gtest.h>

#include <string>

#include "e2e/server_harness.h"
#include "support/golden.h"

namespace tarnwel::testing {
namespace {

struct Case {
  std::string name;
  std::string path;
  std::string body;
  int status;
  std::string reply;  // whole body
};

const std::string kInvalid = "{\"error\":\"invalid json body\"}\n";

// A golden exchange (tests/testdata) sent to `path`, expecting 200.
Case goldenCase(const std::string& path, const GoldenExchange& g) {
  return {g.name, path, g.request, 200, g.reply};
}

// `levels` arrays, one inside the other, as the value of an unknown member:
// with the body's own object, levels + 1 levels of nesting.
std::string nestedBody(int levels) {
  const auto n = static_cast<std::size_t>(levels);
  return "{\"deep\":" + std::string(n, '[') + std::string(n, ']') + "}";
}

class GeoDispatch : public SharedServer<GeoDispatch> {
 protected:
  // Failed checks do not stop the loop, so one run reports all the cases that differ, each by its
  // name.
  static void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const Response r = server->request(postRequest(c.path, c.body));
      EXPECT_EQ(r.status, c.status) << c.name;
      EXPECT_EQ(r.header("Content-Type"), "application/json") << c.name;
      // Taken from the expected body, so a reply emptied by a NaN must announce a length of 0
      // rather than the length of the lost text.
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.reply.size())) << c.name;
      EXPECT_EQ(r.body, c.reply) << c.name;
    }
  }
};

TEST_F(GeoDispatch, Distance) {
  run({
      {"one degree", "/geo/distance", R"({"lat1":0,"lng1":0,"lat2":0,"lng2":1})", 200,
       "{\"distance_km\":111.195,\"distance_m\":111194.93}\n"},
      {"empty object", "/geo/distance", "{}", 200, "{\"distance_km\":0,\"distance_m\":0}\n"},
      {"antipodal NaN: 200 with an empty body", "/geo/distance",
       R"({"lat1":-12,"lng1":-180,"lat2":12,"lng2":0})", 200, ""},
      {"text for a number", "/geo/distance", R"({"lat1":"0"})", 400, kInvalid},
      {"empty body", "/geo/distance", "", 400, kInvalid},
      {"10000 levels of nesting", "/geo/distance", nestedBody(9999), 200,
       "{\"distance_km\":0,\"distance_m\":0}\n"},
      {"10001 levels of nesting", "/geo/distance", nestedBody(10000), 400, kInvalid},
  });
}

// The comparison uses the unrounded distance: 0.00179868 degrees is about 200.004 m, which prints
// as 200 yet lies outside a radius of 200. An absent radius becomes 200, but a negative one is
// kept as sent, so even a distance of 0 is outside -1.5.
TEST_F(GeoDispatch, Inside) {
  run({
      {"111 m, default radius", "/geo/inside",
       R"({"lat":0,"lng":0.001,"center_lat":0,"center_lng":0})", 200,
       "{\"distance_m\":111.19,\"inside\":true,\"radius_m\":200}\n"},
      {"empty object", "/geo/inside", "{}", 200,
       "{\"distance_m\":0,\"inside\":true,\"radius_m\":200}\n"},
      {"200.004 m is outside 200", "/geo/inside", R"({"lng":0.00179868,"radius_m":200})", 200,
       "{\"distance_m\":200,\"inside\":false,\"radius_m\":200}\n"},
      {"negative radius", "/geo/inside", R"({"radius_m":-1.5})", 200,
       "{\"distance_m\":0,\"inside\":false,\"radius_m\":-1.5}\n"},
      {"antipodal NaN", "/geo/inside", R"({"lat":-12,"lng":-180,"center_lat":12})", 200, ""},
      {"array", "/geo/inside", "[]", 400, kInvalid},
  });
}

// tests/testdata/dispatch/critical_ticket: dates far from any test run, so
// that the replies do not depend on when the test runs (a write date in 2000
// is stale, a deadline in 2000 is overdue); the handler test sends the same
// body with its clock pinned.
TEST_F(GeoDispatch, Score) {
  run({
      goldenCase("/dispatch/score",
                 golden("dispatch/critical_ticket", "dispatch/critical_ticket_score")),
      {"far deadline", "/dispatch/score",
       R"({"ticket":{"sla_response_deadline":"2999-01-01T00:00:00Z"},"technicians":[{"id":1}]})",
       200,
       R"({"scored":[{"technician_id":1,"technician_name":"","experience_years":0,)"
       R"("skill_score":0.5,"score_total":0.45,"distance_km":null,"availability_score":1,)"
       R"("sla_score":0.5,"experience_score":0}]})"
       "\n"},
      {"empty object", "/dispatch/score", "{}", 200, "{\"scored\":[]}\n"},
      {"null", "/dispatch/score", "null", 200, "{\"scored\":[]}\n"},
      {"NaN distance", "/dispatch/score",
       R"({"ticket":{"location_latitude":12,"location_longitude":0},)"
       R"("technicians":[{"current_latitude":-12,"current_longitude":-180}]})",
       200, ""},
      {"years as text", "/dispatch/score", R"({"technicians":[{"experience_years":"2"}]})", 400,
       kInvalid},
      {"array", "/dispatch/score", "[]", 400, kInvalid},
  });
}

TEST_F(GeoDispatch, Rank) {
  run({
      goldenCase("/dispatch/rank",
                 golden("dispatch/critical_ticket", "dispatch/critical_ticket_rank")),
      // Ties down to the id, and two records with one id in input order.
      goldenCase("/dispatch/rank", golden("dispatch/rank_ties_general")),
      goldenCase("/dispatch/rank", golden("dispatch/rank_ties_specialist")),
      {"general mode by load", "/dispatch/rank",
       R"({"technicians":[{"id":1,"load":3},{"id":2,"experience_years":6},{"id":3}],)"
       R"("config":{"specific_min_skills":5}})",
       200,
       R"({"ranked":[{"technician_id":2,"technician_name":"","experience_years":6,)"
       R"("skill_score":0.5,"score_total":0.51,"distance_km":null,"availability_score":1,)"
       R"("sla_score":0.5,"experience_score":0.6,"is_specialist":true},)"
       R"({"technician_id":3,"technician_name":"","experience_years":0,)"
       R"("skill_score":0.5,"score_total":0.45,"distance_km":null,"availability_score":1,)"
       R"("sla_score":0.5,"experience_score":0,"is_specialist":true},)"
       R"({"technician_id":1,"technician_name":"","experience_years":0,)"
       R"("skill_score":0.5,"score_total":0.45,"distance_km":null,"availability_score":1,)"
       R"("sla_score":0.5,"experience_score":0,"load":3,"is_specialist":true}]})"
       "\n"},
      {"empty object", "/dispatch/rank", "{}", 200, "{\"ranked\":[]}\n"},
      {"config of the wrong kind", "/dispatch/rank", R"({"config":[]})", 400, kInvalid},
  });
}

// The paths exist but take no GET, so the answer is 405 and not the 404 of an unknown path.
TEST_F(GeoDispatch, OtherMethodsGetTheRoutersReply) {
  for (const char* path : {"/geo/distance", "/geo/inside", "/dispatch/score", "/dispatch/rank"}) {
    const Response r =
        server->request(std::string("GET ") + path + " HTTP/1.1\r\nHost: engine.test\r\n\r\n");
    EXPECT_EQ(r.status, 405) << path;
  }
}

}  // namespace
}  // namespace tarnwel::testing
