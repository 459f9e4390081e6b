// The request logger: the outermost layer of the chain. It wraps the reply in
// a StatusRecorder, times the request on a monotonic clock and, when the inner
// layers have completed (whichever way), writes one line to standard output:
//
//   2026/01/02 15:04:05 "POST http://h/geo/distance HTTP/1.1" from 10.0.0.7:5100 - 200 41B in 9µs
//
// that is the local date and time; the quoted method, "http://", Host, target
// as received and protocol version (in the method, Host and target, a byte
// that is not visible ASCII, a quotation mark or a backslash is written as
// \xHH, so no client byte can end the quoted part or forge a later field); "from " peer " - "; the
// status zero-filled to three digits (000 when nothing was sent); the body byte count with B; " in
// " and the elapsed time as duration text; a line feed. With colour on, the quoted parts, the
// method, the status (by class), the byte count and the elapsed time (by band: below 500 ms, below
// 5 s, above) are each wrapped in their escape sequence and the reset sequence.
//
// The line goes to standard output through writeStdoutLine (line_batch.h):
// whole, never interleaved with another, and on an I/O thread together with
// the other lines it wrote while busy; a failed write is ignored. The completion (and the
// failure, if any) is then passed on outwards unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "http/exchange.h"

namespace tarnwel::http {

// Told of every request the logger sees, for metrics: started() before the
// inner layers run, finished() with the status and body byte count the line
// shows and the elapsed time. Called from every connection thread (and from
// workers, for requests that complete there): must be thread-safe.
class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  virtual void started(const Request& request) = 0;
  virtual void finished(const Request& request, int status, std::size_t replyBytes,
                        std::chrono::nanoseconds elapsed) = 0;
};

struct RequestLogOptions {
  bool colour;  // defaults to colourOn()
  // Time sources; empty means the system's wall clock and steady clock.
  std::function<std::chrono::system_clock::time_point()> wallClock;
  std::function<std::chrono::steady_clock::time_point()> steadyClock;
  // Receives each whole line; empty means standard output.
  std::function<void(std::string_view)> sink;
  // Told of each request as well, when set; must outlive the handler.
  RequestObserver* observer = nullptr;

  RequestLogOptions();
};

Layer requestLogger(RequestLogOptions options = RequestLogOptions());

// Appends the duration text of d: "0s", "850ns", "153.2µs", "1.234567ms",
// "2.5s", "1m0.5s", "1h0m0s"; trailing zeros of the fraction (and a bare
// point) are dropped. Negative durations get a leading minus sign.
void appendDuration(std::string& out, std::chrono::nanoseconds d);

}  // namespace tarnwel::http
