// The inner layers of the chain, between the request logger and the router:
// the panic recoverer, the time limit and corsMiddleware. Each takes the next
// handler and returns a handler. Every layer treats a failure thrown out of
// next() like a failure passed to Done, and acts on the first completion only.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "http/exchange.h"

namespace tarnwel::http {

// Raised by a handler that wants its connection dropped without any reply.
// The recoverer passes it on unreported; the server then closes the
// connection.
struct AbortHandler : std::exception {
  const char* what() const noexcept override { return "handler aborted"; }
};

struct RecovererOptions {
  bool colour;  // defaults to colourOn()
  // Receives each failure report whole; empty means one write to standard
  // error.
  std::function<void(std::string_view)> sink;

  RecovererOptions();
};

// The panic recoverer. When next fails (any exception type), it writes the
// failure report, then sends 500 through the reply unless the request's first
// Connection value is exactly "Upgrade", and completes normally, so the
// connection stays usable. AbortHandler is passed on unchanged and unreported.
// A request that reached the request memory ceiling
// (runtime::MemoryCeilingReached) is not a fault of the service but a
// refusal: no report, and 503 with "Retry-After: <kRequestMemoryRetryAfter>"
// in place of the 500 (the log line and the CORS headers as for any reply).
// A plain std::bad_alloc is a failure like any other: reported, 500.
Layer recoverer(RecovererOptions options = RecovererOptions());

// The Retry-After of a request refused at the request memory ceiling: the
// memory is held by requests being computed, which end in about a second.
inline constexpr std::chrono::seconds kRequestMemoryRetryAfter{2};

// The failure report: "\n panic: <text>\n \n", then the stack of the raise
// site, innermost first: each function on one line and its file:line on the
// next, the innermost pair marked " -> ", the others indented, each pair
// followed by an empty line. When the raise site is unknown or cannot be
// symbolised, the plain stack text of the recovering thread follows instead.
std::string failureReport(const std::exception_ptr& failure, bool colour);

// The text of a failure: what() of a standard exception, the text of a
// thrown string, else the name of the thrown type.
std::string failureText(const std::exception_ptr& failure);

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The time limit. Notes the time of entry; when next has completed (normally
// or by a failure), and more than `limit` has passed since entry, sends 504
// through the reply (dropped by the recorder when a status was sent). The
// completion is then passed on unchanged. Nothing interrupts the handler.
// The default clock is the coarse monotonic one (a few milliseconds).
Layer timeLimit(std::chrono::nanoseconds limit = std::chrono::seconds(60),
                SteadyClock now = nullptr);

// What a page's script may read of a reply beyond the headers every browser
// shows it: when to retry a 503, and why a body was refused.
inline constexpr std::string_view kCorsExposeHeaders = "Retry-After, X-Refusal-Reason";
// How long a browser may keep a preflight's answer (seconds): the answer is
// the same for every path and never changes while the service runs, so one
// preflight per page and ten minutes is enough. Browsers cap it lower on
// their own (Chromium at two hours).
inline constexpr std::string_view kCorsMaxAge = "600";

// Access-Control-Allow-Origin "*", Access-Control-Allow-Headers
// "Content-Type, Authorization", Access-Control-Allow-Methods
// "GET, POST, PUT, DELETE, OPTIONS" and Access-Control-Expose-Headers
// kCorsExposeHeaders, in this order, as one block.
const FieldBlock& corsFields();

// Sets corsFields(), each replacing any earlier value.
void setCorsHeaders(Headers& headers);

// Sets the CORS headers on every reply; answers a request whose method is
// exactly "OPTIONS" with status 200, Access-Control-Max-Age kCorsMaxAge and
// nothing else, without calling next.
Handler corsMiddleware(Handler next);

}  // namespace tarnwel::http
