#include "app/health.h"

#include <time.h>

#include <string_view>

#include "app/reply.h"
#include "json/fields.h"
#include "json/writer.h"

namespace tarnwel::app {
namespace {

// The health reply; its members are listed in name order, as every table
// reply is written.
struct HealthReply {
  std::string_view service;
  std::string_view status;
  std::string_view time;
};

// Writes v as exactly `width` digits (the low ones), then `sep` if nonzero.
char* put(char* p, int v, int width, char sep) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  p += width;
  if (sep != 0) *p++ = sep;
  return p;
}

}  // namespace
}  // namespace tarnwel::app

template <>
struct tarnwel::json::Members<tarnwel::app::HealthReply> {
  using R = tarnwel::app::HealthReply;
  static constexpr auto list = std::make_tuple(
      field("service", &R::service), field("status", &R::status), field("time", &R::time));
};

namespace tarnwel::app {

std::string_view formatUtcSeconds(std::chrono::system_clock::time_point t, char (&text)[20]) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const time_t tt = std::chrono::system_clock::to_time_t(seconds);
  struct tm tm;
  gmtime_r(&tt, &tm);
  char* p = put(text, tm.tm_year + 1900, 4, '-');
  p = put(p, tm.tm_mon + 1, 2, '-');
  p = put(p, tm.tm_mday, 2, 'T');
  p = put(p, tm.tm_hour, 2, ':');
  p = put(p, tm.tm_min, 2, ':');
  p = put(p, tm.tm_sec, 2, 'Z');
  return {text, static_cast<std::size_t>(p - text)};
}

std::string utcSeconds(std::chrono::system_clock::time_point t) {
  char text[20];
  return std::string(formatUtcSeconds(t, text));
}

void handleHealth(const Context& ctx, http::ResponseWriter& w, http::Request&) {
  // The reply changes once a second; each thread keeps the last one it
  // encoded, keyed on the whole second of the clock's reading.
  struct Cache {
    std::chrono::sys_seconds second = std::chrono::sys_seconds::min();
    std::string body;
  };
  thread_local Cache cache;
  const auto second = std::chrono::floor<std::chrono::seconds>(ctx.clock());
  if (second != cache.second) {
    // Formatted in place: once warm, a new second costs no allocation.
    char text[20];
    const std::string_view time = formatUtcSeconds(second, text);
    cache.body.clear();
    json::encode(cache.body, HealthReply{"tarnwel-engine", "healthy", time});
    cache.body.push_back('\n');
    cache.second = second;
  }
  writeEncodedJSON(w, 200, cache.body);
}

}  // namespace tarnwel::app
