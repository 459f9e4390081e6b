// One connection of the server, from its first byte to its close. The
// session only sequences the parts that do the work:
//
//   read      bytes from the socket into the connection's buffer
//   parse     RequestParser, held to the header, field and body limits
//   handle    the chain, with a ReplyBuffer as its writer and a Done that
//             may come from any thread; the client is watched meanwhile
//   write     the head (reply_head.h) and the body, at once where the
//             socket takes them, the rest asynchronously
//   next      the next request of a kept-alive connection, or the linger
//             before close
//
// and ConnectionDeadlines times every wait on the client (none runs while a
// handler has the request). What the server does by itself (400, 431, 413,
// 503, "OPTIONS *", 100 Continue) and the rules of keep-alive, draining and
// a client that leaves are those of server.h.
//
// A session lives on one I/O thread and is owned by its pending operations
// (and by the Done of a running handler); it must be created with
// std::make_shared. Nothing a client sends can make a step throw past the
// session: a failure closes this connection alone.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "http/body_budget.h"
#include "http/connection_deadlines.h"
#include "http/exchange.h"
#include "http/reply_buffer.h"
#include "http/request_parser.h"
#include "http/server.h"

namespace tarnwel::http {

// The largest body buffer a connection keeps between requests.
inline constexpr std::size_t kKeptBodyBytes = 4096;

// The most bytes read at once for the start of a request, and so the buffer
// an idle kept-alive connection holds: a whole request of a usual size.
inline constexpr std::size_t kFirstReadBytes = 2048;

// What the server counts, shared by its sessions (which may outlive it while
// a pool job still holds one).
struct ServerCounters {
  std::atomic<std::uint64_t> open{0};
  std::atomic<std::uint64_t> closedByHeader{0};
  std::atomic<std::uint64_t> closedByIdle{0};
  std::atomic<std::uint64_t> closedByBody{0};
  std::atomic<std::uint64_t> closedByWrite{0};
  std::atomic<std::uint64_t> refused400{0};
  std::atomic<std::uint64_t> refused413{0};
  std::atomic<std::uint64_t> refused431{0};
  std::atomic<std::uint64_t> refused503{0};
  std::atomic<bool> draining{false};
};

// What every session of a server shares.
struct SessionContext {
  Handler handler;
  Handler tooLarge;
  Handler memoryFull;
  ConnectionLimits limits;
  std::shared_ptr<BodyBudget> bodyBudget;
  std::shared_ptr<ServerCounters> counters = std::make_shared<ServerCounters>();
};

class Session final : public std::enable_shared_from_this<Session>, public ConnectionDeadline {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  // REQUIRES: context and deadlines (the list of the socket's I/O thread)
  // outlive the I/O threads.
  Session(const SessionContext& context, ConnectionDeadlines& deadlines, Socket socket);
  ~Session() override;

  // Starts serving the connection, on its I/O thread.
  void begin();

  // The time limit has passed: the socket is closed.
  void expire() override;

  // While draining: a connection with no request under way waits at most
  // kDrainIdleGrace more for one, then closes; any other finishes its
  // request and closes after the reply.
  void drainIdle();

 private:
  using error_code = boost::system::error_code;

  // Reading a request. The bytes in buf_ are fed to the parser directly;
  // only when it needs more does the session wait on the socket.
  enum class Phase { Idle, Header, Body };

  // Runs one step of the session: the start, or the completion of one of
  // its waits, reads or writes. Nothing a step raises may leave it, since it
  // would end the I/O thread and every connection on it: the failure is
  // reported and this connection alone is closed. (A failure while parsing
  // a request is answered with 400 before it gets here.)
  template <class Step>
  void guarded(Step&& step) noexcept;

  void start();
  void close() noexcept;
  bool draining() const;

  // Read.
  void nextRequest();
  // Reads more of the request. The first bytes of a request are read
  // straight into buf_, at most kFirstReadBytes of them: the reactor is then
  // armed once per connection, not once per request, which a keep-alive
  // client's every request would otherwise pay for with a system call; an
  // idle connection holds that much buffer. The rest of a request that did
  // not come whole waits until the socket is readable and is read through
  // a per-thread scratch buffer, so a slow request holds only the bytes it
  // has sent.
  void readMore();
  void readFirst();
  void readAvailable();
  // Reads what the socket holds into a per-thread scratch buffer and appends
  // it to buf_. The end of the input is the error asio::error::eof.
  void receive(error_code& ec);
  void onBytes();

  // Parse.
  void newParser();
  void parse();
  void onParseError(error_code ec);
  // A complete first line means the parser is past the last chunk, waiting
  // for the end of the trailer fields; otherwise a chunk line is too long.
  void refuseLongChunkFraming();
  bool expectsContinue();
  void sendContinue();
  // Copies the request line and the header fields into req_.
  void takeHeader();
  // Frees the request's body, read or half read, and gives its memory back
  // to the server's budget. Done before a reply is sent (the handler is
  // finished with the request by then) and when the connection closes.
  void releaseBody() noexcept;

  // Handle.
  void onRequest();
  void rejectTooLarge();
  // The body would take the memory held by request bodies over the
  // server's ceiling: refused at once, and the connection closed, since the
  // rest of the body is not read.
  void refuseForMemory();
  void replyOwnError(int status);
  void runChain(const Handler& handler);
  // Called through Done, on any thread.
  void complete(std::uint64_t seq, std::exception_ptr e);
  void afterChain();
  // While a handler runs on, the socket is still watched, so that a client
  // that leaves is noticed: its request's clientGone flag is raised, and no
  // reply is sent when the handler completes. Bytes that arrive meanwhile
  // (the next pipelined request) are kept for the next request, up to the
  // header block's limit; past that the watch stops.
  void watchPeer();
  void onPeerReadable(std::uint64_t round, error_code ec);
  void markPeerGone();
  void stopWatching();

  // Write.
  void sendReply();
  void afterWrite();

  // Linger: half-closes, then reads and drops whatever the client still
  // sends, so that the reply is not lost to a reset.
  void lingerAndClose();
  void drain();

  // Deadlines.
  void arm(Limit limit);
  void countExpiry();

  const SessionContext& context_;
  ConnectionDeadlines& deadlines_;
  Socket sock_;
  boost::beast::flat_buffer buf_;
  // The memory the current request's body holds; the parser charges it.
  BodyReservation bodyHold_;
  std::optional<RequestParser> parser_;
  Request req_;
  // The buffer of the last small body (up to kKeptBodyBytes), kept so that
  // the next declared body that fits is read without an allocation. It is no
  // request's body while kept, so it is not charged to the body budget; a
  // body that takes it is charged for its whole capacity.
  std::string spareBody_;
  std::shared_ptr<ServerCounters> counters_;
  Phase phase_ = Phase::Idle;
  bool requestStarted_ = false;  // a byte of the current request has arrived
  bool lingering_ = false;       // the last reply is out; closing
  bool handling_ = false;        // a handler has the request
  bool watching_ = false;        // a wait of watchPeer is pending
  bool peerGone_ = false;        // the client left while the handler ran
  std::uint64_t watchRound_ = 0;
  bool keepAlive_ = true;
  bool http10_ = false;
  bool isHead_ = false;

  ReplyBuffer reply_;

  // The run of the chain under way: Done carries its number, so that a
  // late completion of an earlier run is dropped, and fired_ keeps the
  // first completion of this one.
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<bool> fired_{false};
  std::exception_ptr failure_;
  bool syncDone_ = false;  // Done was called before the handler returned
};

}  // namespace tarnwel::http
