// GET /health: the liveness probe. Reads nothing from the request and checks
// nothing; answers 200 with
//   {"service":"tarnwel-engine","status":"healthy","time":"YYYY-MM-DDTHH:MM:SSZ"}
// where time is the context clock's current time in UTC, the fraction of the
// second dropped.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/context.h"
#include "http/exchange.h"

namespace tarnwel::app {

void handleHealth(const Context& ctx, http::ResponseWriter& w, http::Request& r);

// t in UTC as "YYYY-MM-DDTHH:MM:SSZ", truncated to the whole second.
std::string utcSeconds(std::chrono::system_clock::time_point t);

// The same text, written into `text`; returns the part of it written (all
// 20 bytes, for years 1000 to 9999).
std::string_view formatUtcSeconds(std::chrono::system_clock::time_point t, char (&text)[20]);

}  // namespace tarnwel::app
