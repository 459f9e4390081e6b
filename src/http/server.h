// The HTTP/1.x server: accepts TCP connections and carries each request of a
// connection through one Handler (the middleware chain and router). What it
// answers by itself is with the limits below; body memory with
// ServerSettings::bodyMemoryLimit; the time limits with ConnectionLimits; the
// drain with Server::drain; its figures with ServerCounter. Each connection
// is a Session (session.h).
//
// Connection count (maxConnections): when a new connection would take the
// connections open over it, the server closes the connection that waits on
// its client the longest over all I/O threads (lingering ones first, then
// idle kept-alive ones, then those still sending a header, then those
// sending a body; ConnectionDeadlines::longestWaiting on each thread,
// compared by evictionOrder), without a reply, and serves the new one. Each
// thread looks at and closes its own connections, the search passing from
// thread to thread, so no lock is taken. When no connection waits on its
// client (all are being answered), the new one is closed at once instead. The
// derived maximum is the soft limit on open files (RLIMIT_NOFILE) less
// kReservedDescriptors, which stay for the other files the process opens and
// for the accept that notices the limit: accept never fails for lack of a
// descriptor, so the listener never backs off while clients wait.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/exchange.h"

namespace tarnwel::runtime {
class Reclaimer;
}

namespace tarnwel::http {

// The server answers by itself, outside the handler and unlogged:
//  - "OPTIONS *": 200 with an empty body;
//  - a request it cannot parse: 400, then the connection is closed. It
//    answers 431 instead when the header block is larger than
//    kMaxHeaderBytes, when one header or trailer field has a name or a value
//    longer than kMaxFieldBytes (65,533 bytes, what the parser can hold), or
//    when the trailer fields do not end within kMaxHeaderBytes. A chunk line
//    that does not end within kMaxHeaderBytes is a 400.
// A request whose body is larger than kMaxBodyBytes (declared or chunked) is
// passed to the tooLarge handler instead of the main one (without its body),
// and the connection is closed after the reply.
inline constexpr std::size_t kMaxHeaderBytes = 1 << 20;  // 1 MiB
// The longest name or value of one header or trailer field: the parser's
// field store keeps each length, plus two bytes, in 16 bits.
inline constexpr std::size_t kMaxFieldBytes = 65533;
inline constexpr std::uint64_t kMaxBodyBytes = 64ull << 20;  // 64 MiB
inline constexpr std::chrono::seconds kHeaderTimeout{30};
inline constexpr std::chrono::seconds kIdleTimeout{75};
inline constexpr std::chrono::seconds kBodyTimeout{60};
inline constexpr std::chrono::seconds kWriteTimeout{60};
// After the last reply on a connection that is being closed, unread input is
// drained for at most this long, so the client reads the reply before the
// connection is reset.
inline constexpr std::chrono::seconds kLingerTimeout{5};
// How long a connection waiting for a request when the drain starts may
// still send one (it is then answered and closed).
inline constexpr std::chrono::seconds kDrainIdleGrace{1};
// The Retry-After of a request refused for the body memory limit. The limit
// is reached by large bodies still being received, and the next one finishes
// in about the time a large body takes to arrive (64 MiB is about 5 s at
// 100 Mbit/s); sooner, the client would most likely be refused again.
inline constexpr std::chrono::seconds kBodyMemoryRetryAfter{5};
// The nice value added to the thread of the server's own reclaimer
// (ServerSettings::reclaimer), like the compute workers': freeing written
// replies is never urgent.
inline constexpr int kReclaimNiceness = 10;
// File descriptors kept out of the derived connection maximum: the metrics
// listener and its connections, log and proc files, the event loop's own.
inline constexpr std::size_t kReservedDescriptors = 64;

// Connection limits (the defaults are the constants above): the header block
// of a request must arrive within `header` of its first byte (of the
// connection's start, for the first request); a kept-alive connection may
// stay idle for `idle` between requests; a body read may go `body` without
// receiving a byte, and a reply write may take `write`. None applies while a
// handler is running. Expired connections are closed without a reply; they
// are looked for a few times a second.
struct ConnectionLimits {
  std::chrono::milliseconds header = kHeaderTimeout;
  std::chrono::milliseconds idle = kIdleTimeout;
  std::chrono::milliseconds body = kBodyTimeout;
  std::chrono::milliseconds write = kWriteTimeout;
  std::chrono::milliseconds linger = kLingerTimeout;
};

// Each setting is declared once, here: the server keeps the settings it was
// given and its sessions read them there.
struct ServerSettings {
  std::string address;  // "host:port", such as "0.0.0.0:8080"
  Handler handler;
  // Answers a request whose body exceeds kMaxBodyBytes; empty means a bare 413.
  Handler tooLarge;
  // Answers a request whose body would take the memory held by request
  // bodies over bodyMemoryLimit; empty means a bare 503 with Retry-After.
  Handler memoryFull;
  // Bytes that request bodies may hold at once, over every connection;
  // 0 means no limit.
  //
  // The bytes that the bodies of all requests hold at once, counted as their
  // buffers hold them, stay within the limit. A declared body
  // (Content-Length) is charged in full when its header is done, before a
  // byte of it is read (and before "100 Continue"); a chunked body is charged
  // as its buffer grows. A body that would take the total over the limit is
  // refused at once: the request goes, without its body, to the memoryFull
  // handler (a bare 503 with "Retry-After" when there is none) and the
  // connection is closed after the reply. A body's charge is given back,
  // exactly once, when it is freed: before its reply is sent (the handler is
  // finished with it), or when the connection closes. A connection keeps the
  // buffer of its last body of at most 4 KiB (kKeptBodyBytes) for its next
  // declared body that fits; a body that takes it over is charged for its
  // whole capacity, and while merely kept it is charged to no body.
  //
  // Unfinished header blocks are held to the same limit: a header block's
  // buffer is charged as it grows past kFirstReadBytes, until the block
  // ends. One that would pass the limit is answered by the server itself,
  // 503 with Retry-After and the CORS headers, unlogged (there is no request
  // line yet), and the connection is closed.
  std::uint64_t bodyMemoryLimit = 0;
  unsigned threads = 0;  // I/O threads; 0 means one per usable CPU
  ConnectionLimits limits;
  // Connections held open at once; 0 derives it from the file descriptors
  // the process may open (see "Connection count" above).
  std::size_t maxConnections = 0;
  // Where a connection thread sends the buffer of a large reply once it is
  // written (or its connection closed), to be freed off that thread along
  // with what the request held until it was sent (see kReclaimedReplyBytes
  // in session.h); null means the server starts its own, at
  // kReclaimNiceness.
  std::shared_ptr<runtime::Reclaimer> reclaimer;
};

// The figures the server counts (Server::stats()), each an atomic counter of
// its own, read without a lock (no snapshot across them). A new one is one
// value here, before Count.
enum class ServerCounter : std::size_t {
  // Connections accepted and not yet closed, wherever they are: waiting,
  // reading, in a handler (on any thread) or writing.
  OpenConnections,
  // Connections closed because a ConnectionLimits time passed.
  ClosedByHeaderLimit,
  ClosedByIdleLimit,
  ClosedByBodyLimit,
  ClosedByWriteLimit,
  // Connections closed to make room for a new one at maxConnections, and
  // new ones closed at once when no open one could give up its place.
  ClosedToMakeRoom,
  RefusedAtConnectionLimit,
  // Requests refused before reaching the main handler: 400 and 431 are the
  // server's own unparseable or oversized requests, 413 a body over
  // kMaxBodyBytes, 503 a body over the memory ceiling (whichever handler
  // then answered them).
  Refused400,
  Refused413,
  Refused431,
  Refused503,
  Count  // not a figure: how many there are
};

inline constexpr std::size_t kServerCounterCount = static_cast<std::size_t>(ServerCounter::Count);

// A reading of every figure, each read on its own.
struct ServerStats {
  std::array<std::uint64_t, kServerCounterCount> figures{};

  std::uint64_t operator[](ServerCounter c) const { return figures[static_cast<std::size_t>(c)]; }
};

// What one I/O thread holds for requests to come, and gives back once it
// has gone quiet (idle_release.h).
struct IdleHoldings {
  std::size_t warmStates = 0;          // warm request states
  std::size_t recycledBlocks = 0;      // on its recycling lists
  std::size_t spareSocketRecords = 0;  // its loop's, kept or set aside (at its last quiet sweep)
  std::uint64_t sweeps = 0;            // the sweeps it has made, this one included
  bool operator==(const IdleHoldings&) const = default;
};

// Per connection, requests are read one after the other (pipelined requests
// are answered in order); each reply is buffered until the handler's Done has
// been called, and then sent as one response framed by Content-Length, with a
// Date header. The replies to pipelined requests that one read brought go out
// together, in one send (up to 16 KiB of them), the bytes and their order
// unchanged; a reply waits only while the server answers the requests after
// it at once, never while it waits for input or for a handler that completes
// later. A reply for which the handler sent no status goes out as 200
// with an empty body; HEAD replies carry no body. Keep-alive follows the
// request (HTTP/1.1 unless "Connection: close", HTTP/1.0 only when asked).
// "Expect: 100-continue" gets the interim 100 reply before the body is read;
// chunked bodies are accepted. A handler that completes with a failure (such
// as AbortHandler) gets no reply at all: the connection is closed (after the
// replies to the pipelined requests before it).
//
// Client input never ends the process or an I/O thread: a failure raised
// while parsing a request is answered with 400 and a failure anywhere else in
// a connection's reading, answering or writing closes that connection; both
// are reported on standard error, and the server serves on.
//
// A client that leaves while its request's handler runs: the socket is
// watched meanwhile, and when the client closes it (TCP cannot tell a client
// that only shut down its sending side from one that is gone) or it fails,
// the request's clientGone flag is raised; when the handler completes,
// nothing is written and the connection is closed. Bytes that arrive while
// the handler runs are kept for the next request, up to kMaxHeaderBytes of
// them. The flag is lowered before each new request of the connection.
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
  // The bytes of request bodies held now, charged against bodyMemoryLimit.
  std::uint64_t bodyMemoryHeld() const;
  // Serves one already-connected stream socket (one end of a socketpair(),
  // say) on the first I/O thread as if it had been accepted; the server
  // owns the descriptor from then on. Callable from any thread while serve()
  // runs; for feeding raw bytes through the whole request path in-process.
  void adopt(int connectedFd);

  // Starts the graceful drain: the listener is closed, so new connections
  // are refused; a connection waiting for a request may still send one
  // within kDrainIdleGrace, and is closed once that passes without one
  // (closing it at once could meet a request already on its way from a proxy
  // that reuses its connections, and a proxy may not send a POST again);
  // every request already received, or received in that grace, is carried
  // through its handler and answered, with "Connection: close", and its
  // connection closed after the reply. Returns once the listener is closed. serve() keeps running:
  // the caller waits for openConnections() to reach zero (or for its own limit) and then calls
  // stop(). Callable from any thread, once serve() runs; a second call does nothing more.
  void drain();
  // Falls to zero once every connection is done (after a drain, say).
  std::uint64_t openConnections() const;
  // What the server has done, for metrics: one figure per ServerCounter.
  ServerStats stats() const;
  // What each I/O thread held for requests to come at its latest sweep
  // (idle_release.h), one entry per thread; callable from any thread.
  std::vector<IdleHoldings> idleHoldings() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwel::http
