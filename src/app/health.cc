#include "app/health.h"

#include <time.h>

#include <cstdio>
#include <map>

#include "app/reply.h"

namespace tarnwel::app {

std::string utcSeconds(std::chrono::system_clock::time_point t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const time_t tt = std::chrono::system_clock::to_time_t(seconds);
  struct tm tm;
  gmtime_r(&tt, &tm);
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void handleHealth(const Context& ctx, http::ResponseWriter& w, http::Request&) {
  const std::map<std::string, std::string> reply = {
      {"service", "tarnwel-engine"}, {"status", "healthy"}, {"time", utcSeconds(ctx.clock())}};
  writeJSON(w, 200, reply);
}

}  // namespace tarnwel::app
