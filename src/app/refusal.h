// Answering a request body that cannot be read, and telling why.
//
// The reply body stays the fixed 30 bytes of writeErr; the reason goes in
// the reply header X-Refusal-Reason, so that a caller (or its logs) can see
// which member failed without the body changing:
//   X-Refusal-Reason: qty: expected an integer, got 10.0
//
// refusalHeaderValue(why) makes any text safe as a header value: printable
// ASCII (0x20 to 0x7E) stands, a backslash becomes "\\", every other byte
// "\xNN" (two uppercase hex digits), so CR, LF and NUL from the client can
// never end the header or start another. The result is at most
// kRefusalHeaderBytes long: a longer one is cut before an escape, never
// inside it, and ends in "...".
//
// Operators: every refusal is counted by kind (json::readErrorName), read by
// tarnwel_http_bodies_refused_total{reason} on the metrics port; and a
// RefusalSampler lets at most one line per kRefusalSampleInterval reach
// standard error, naming the route, the reason and how many refusals it
// stood for, so a client that sends bad bodies by the thousand writes one
// line every ten seconds, not a line each.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/exchange.h"
#include "json/read_error.h"
#include "json/reader.h"

namespace tarnwel::app {

inline constexpr std::size_t kRefusalHeaderBytes = 200;
inline constexpr std::chrono::seconds kRefusalSampleInterval{10};

std::string refusalHeaderValue(std::string_view why);

// Refusals of `kind` since the process started.
std::uint64_t refusalCount(json::ReadError kind);

// Rate-limits the refusal lines of standard error.
class RefusalSampler {
 public:
  explicit RefusalSampler(std::chrono::nanoseconds interval) : interval_(interval) {}

  // The line to write for the refusal `what` at `now`, or nothing when a
  // line went out less than one interval ago (the refusal is then counted
  // into the next line's "N more"). The first refusal always gets a line.
  std::optional<std::string> offer(std::chrono::steady_clock::time_point now,
                                   std::string_view what);

 private:
  const std::chrono::nanoseconds interval_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::uint64_t skipped_ = 0;
};

// Answers `r` with writeErr and X-Refusal-Reason: refusalHeaderValue(why),
// counts it under `kind` and offers "<method> <path>: <why, escaped>" to the
// process's sampler, which writes to standard error.
void refuseBody(http::ResponseWriter& w, const http::Request& r, json::ReadError kind,
                std::string_view why);

// Reads r.body into `out`, the first step of every handler with a body:
// true when it was read; otherwise the refusal is answered (refuseBody) and
// the handler has nothing left to write.
template <class R>
[[nodiscard]] bool readBodyOrRefuse(http::ResponseWriter& w, const http::Request& r, R& out) {
  std::string why;
  const json::ReadError e = json::readBody(r.body, out, &why);
  if (e == json::ReadError::None) return true;
  refuseBody(w, r, e, why);
  return false;
}

}  // namespace tarnwel::app
