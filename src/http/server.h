// The HTTP/1.x server: accepts TCP connections and carries each request of a
// connection through one Handler (the middleware chain and router).
//
// Per connection, requests are read one after the other (pipelined requests
// are answered in order); each reply is buffered until the handler's Done has
// been called, and then sent as one response framed by Content-Length, with a
// Date header. A reply for which the handler sent no status goes out as 200
// with an empty body; HEAD replies carry no body. Keep-alive follows the
// request (HTTP/1.1 unless "Connection: close", HTTP/1.0 only when asked).
// "Expect: 100-continue" gets the interim 100 reply before the body is read;
// chunked bodies are accepted.
//
// The server answers by itself, outside the handler and unlogged:
//  - "OPTIONS *": 200 with an empty body;
//  - a request it cannot parse: 400 (431 when the header block is larger
//    than kMaxHeaderBytes), then the connection is closed.
// A request whose body is larger than kMaxBodyBytes (declared or chunked) is
// passed to the tooLarge handler instead of the main one (without its body),
// and the connection is closed after the reply.
// A handler that completes with a failure (such as AbortHandler) gets no
// reply at all: the connection is closed.
//
// Connection limits (ConnectionLimits; the defaults are the constants below):
// the header block of a request must arrive within `header` of its first
// byte (of the connection's start, for the first request); a kept-alive
// connection may stay idle for `idle` between requests; a body read may go
// `body` without receiving a byte, and a reply write may take `write`. None
// applies while a handler is running. Expired connections are closed
// without a reply; they are looked for a few times a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/exchange.h"

namespace tarnwel::http {

inline constexpr std::size_t kMaxHeaderBytes = 1 << 20;      // 1 MiB
inline constexpr std::uint64_t kMaxBodyBytes = 64ull << 20;  // 64 MiB
inline constexpr std::chrono::seconds kHeaderTimeout{30};
inline constexpr std::chrono::seconds kIdleTimeout{75};
inline constexpr std::chrono::seconds kBodyTimeout{60};
inline constexpr std::chrono::seconds kWriteTimeout{60};
// After the last reply on a connection that is being closed, unread input is
// drained for at most this long, so the client reads the reply before the
// connection is reset.
inline constexpr std::chrono::seconds kLingerTimeout{5};

struct ConnectionLimits {
  std::chrono::milliseconds header = kHeaderTimeout;
  std::chrono::milliseconds idle = kIdleTimeout;
  std::chrono::milliseconds body = kBodyTimeout;
  std::chrono::milliseconds write = kWriteTimeout;
  std::chrono::milliseconds linger = kLingerTimeout;
};

struct ServerSettings {
  std::string address;  // "host:port", such as "0.0.0.0:8080"
  Handler handler;
  // Answers a request whose body exceeds kMaxBodyBytes; empty means a bare 413.
  Handler tooLarge;
  unsigned threads = 0;  // I/O threads; 0 means one per core
  ConnectionLimits limits;
};

class Server {
 public:
  explicit Server(ServerSettings settings);
  ~Server();  // stops serving and joins the I/O threads
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Resolves the address, binds and listens. Returns empty text, or the
  // networking layer's text of the failure.
  std::string listen();
  // The bound port, once listening.
  unsigned short port() const;
  // Serves on the calling thread and threads-1 more until stop() is called
  // (returns empty text) or the listener fails (returns its error text).
  std::string serve();
  // Ends serve(); callable from any thread.
  void stop();
  // Serves one already-connected stream socket (one end of a socketpair(),
  // say) on the first I/O thread as if it had been accepted; the server
  // owns the descriptor from then on. Callable from any thread while serve()
  // runs; for feeding raw bytes through the whole request path in-process.
  void adopt(int connectedFd);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwel::http
