// The POST /dispatch/rank body of the benchmarks and load scripts: a
// deterministic request whose technicians are spread over 0.5 degrees around
// the ticket, with varied skills, loads, experience and write dates (some
// stale). About 230 bytes per technician.
#pragma once

#include <cstdio>
#include <string>

namespace tarnwel::bench {

inline std::string rankBody(int technicians) {
  std::string body =
      R"({"ticket":{"id":1,"name":"Poste caído na Rua A","priority":"High","category_id":[3,"Rede"],)"
      R"("category_skill_ids":[1,2,3],"location_latitude":-23.55,"location_longitude":-46.63,)"
      R"("sla_response_deadline":"2099-01-01 10:00:00"},"technicians":[)";
  char buf[512];
  for (int i = 0; i < technicians; ++i) {
    std::snprintf(buf, sizeof buf,
                  R"(%s{"id":%d,"name":"Técnico %d","skill_ids":[%d,%d,%d],)"
                  R"("current_latitude":%.6f,"current_longitude":%.6f,"write_date":"%s",)"
                  R"("work_radius_km":%d,"max_concurrent_tickets":%d,"tickets_today":%d,)"
                  R"("max_daily_tickets":6,"experience_years":%.1f,"load":%d})",
                  i == 0 ? "" : ",", 1000 + i, i, i % 5, (i * 7) % 6, (i * 3) % 4,
                  -23.55 + ((i * 37) % 100 - 50) / 200.0, -46.63 + ((i * 53) % 100 - 50) / 200.0,
                  i % 4 == 0 ? "2020-01-01 00:00:00" : "", 10 + i % 40, 1 + i % 3, i % 5,
                  (i * 13 % 150) / 10.0, i % 4);
    body += buf;
  }
  body += R"(],"config":{"specific_min_skills":2}})";
  return body;
}

}  // namespace tarnwel::bench
