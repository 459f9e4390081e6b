// The whole request path of the service, built once before serving: the
// middleware chain (request logger, panic recoverer, 60-second time limit,
// corsMiddleware, outermost first) around the router and its routes, the
// handler for requests whose body is too large (logged, with the CORS
// headers, status 413) and the one for requests refused because their body
// would take the memory held by bodies over the ceiling (logged, with the
// CORS headers and "Retry-After", status 503).
#pragma once

#include <chrono>

#include "app/context.h"
#include "http/exchange.h"
#include "http/middleware.h"
#include "http/request_log.h"

namespace tarnwel::app {

// A request whose reply is not ready this long after it arrived is answered
// 504 by the time limit layer.
inline constexpr std::chrono::seconds kRequestTimeLimit{60};

struct Service {
  http::Handler handler;
  http::Handler tooLarge;
  http::Handler memoryFull;
};

// The log and recovery options are those of the process unless a test passes
// its own (sinks, clocks, colour).
Service buildService(const Context& ctx, http::RequestLogOptions log = http::RequestLogOptions(),
                     http::RecovererOptions recover = http::RecovererOptions());

}  // namespace tarnwel::app
