// The plain request and reply types that the middleware chain, the router and
// the handlers see. No Boost type crosses this boundary: the server (server.h)
// converts the parsed message into a Request and a buffered reply, and sends
// the reply once the chain has completed.
//
// Completion: a Handler is called with the reply writer, the request and a
// Done callback, and must call Done exactly once, either before it returns
// (a synchronous handler, see syncHandler) or later from any thread (a
// handler that hands its work to a worker pool). The writer and the request
// stay alive until Done has been called. Done takes the failure that ended
// the handler, or nullptr; the recoverer turns a failure into a 500.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/done.h"

namespace tarnwel::http {

// Header fields in arrival order; names compare without regard to ASCII case.
class Headers {
 public:
  // The first value of `name`, or empty text.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every value of `name` by `value`.
  void set(std::string_view name, std::string_view value);
  // Adds one more line for `name`.
  void add(std::string_view name, std::string_view value);
  const std::vector<std::pair<std::string, std::string>>& list() const { return fields_; }
  // Removes every field. Their text buffers are kept and reused by later
  // add() and set() calls, so a Headers reused for request after request
  // stops allocating.
  void clear();

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
  std::vector<std::pair<std::string, std::string>> spare_;
};

struct Request {
  std::string method;   // as received, letter case kept
  std::string target;   // request target exactly as received (path and query)
  std::string path;     // target without the query, still percent-encoded
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  std::string host;     // Host header, or the host of an absolute-form target
  std::string peer;     // "address:port" of the client
  Headers headers;
  std::string body;
  // Raised by the server when the client closes its connection while this
  // request is being handled: no reply can reach it any more, so a handler
  // that computes for long checks the flag and gives up. Shared, so that work
  // handed to another thread may keep it; the server lowers it again before
  // the connection's next request.
  std::shared_ptr<std::atomic<bool>> clientGone = std::make_shared<std::atomic<bool>>(false);
  // What a layer leaves here is kept until the reply has been written (or
  // the connection closed), then released: the request memory account, so
  // that a reply stays charged while a slow client reads it.
  std::shared_ptr<void> heldUntilSent;
};

// The reply under construction. Status and headers are fixed once a status is
// sent; body bytes go out after the chain completes.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& headers() = 0;
  virtual void writeHeader(int status) = 0;
  // Appends body bytes (sending status 200 first if none was sent) and
  // returns how many were accepted.
  virtual std::size_t write(std::string_view bytes) = 0;
  // Appends `bytes` as write() does, but may take the string's buffer in
  // exchange for one of the writer's own, so that a large reply is not
  // copied; `bytes` holds unspecified text afterwards. Taking the buffer
  // allocates nothing, so a writer that takes it cannot fail once the status
  // is sent.
  virtual std::size_t writeSwapped(std::string& bytes) { return write(bytes); }
};

using Handler = std::function<void(ResponseWriter&, Request&, Done)>;
using Layer = std::function<Handler(Handler)>;

// Adapts a handler that finishes before it returns.
inline Handler syncHandler(std::function<void(ResponseWriter&, Request&)> f) {
  return [f = std::move(f)](ResponseWriter& w, Request& r, Done done) {
    f(w, r);
    done(nullptr);
  };
}

}  // namespace tarnwel::http
