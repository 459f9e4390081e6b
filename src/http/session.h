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
// handler has the request). Where a connection is in this is one
// SessionState, changed in one place; the bookkeeping of a handler's run and
// of the watch on the client meanwhile is a ChainRun (completion.h); the
// server's own refusals of a request are the rows of kRefusals. What the server does by itself
// (400, 431, 413, 503, "OPTIONS *", 100 Continue) and the rules of keep-alive, draining and a
// client that leaves are those of server.h.
//
// A session lives on one I/O thread and is owned by its pending operations
// (and by the Done of a running handler); it must be owned by a
// std::shared_ptr (the server makes it in a SlabPool slot). Nothing a client sends can make a step
// throw past the session: a failure closes this connection alone.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/body_budget.h"
#include "http/completion.h"
#include "http/connection_deadlines.h"
#include "http/declared_body.h"
#include "http/exchange.h"
#include "http/middleware.h"
#include "http/readable_socket.h"
#include "http/recycling_allocator.h"
#include "http/reply_buffer.h"
#include "http/request_parser.h"
#include "http/server.h"
#include "runtime/reclaimer.h"

namespace tarnwel::http {

// The largest body buffer a connection keeps between requests.
inline constexpr std::size_t kKeptBodyBytes = 4096;

// A reply buffer of at least this capacity is freed on the server's
// reclaimer thread, not on the connection's: the allocator maps blocks this
// large on their own, and unmapping them costs about 0.1 ms per MiB (8 ms for
// the 100 MB buffer of a 70 MB reply), which every other connection of the
// thread would wait for. Smaller ones go back to the thread's heap at once.
inline constexpr std::size_t kReclaimedReplyBytes = 1 << 20;

// The most bytes one write call hands the socket. A call copies what it is
// given into the socket's send buffer (up to megabytes on loopback) while
// the connection's thread polls nothing else; the rest follows as the socket
// drains, each connection's turn between the thread's other work.
inline constexpr std::size_t kWriteSliceBytes = 256 << 10;

// The most bytes read at once for the start of a request: a whole request of
// a usual size. The buffer is taken when the request's first bytes arrive
// and given back when the connection goes idle.
inline constexpr std::size_t kFirstReadBytes = 2048;

// The most reply bytes a connection holds back while it answers the
// requests one read brought (Session::holdReply): the replies of pipelined
// requests go out together, in one send, up to this much.
inline constexpr std::size_t kHeldReplyBytes = 16 << 10;

// How long a session that took less than it asked for waits, at least,
// before it looks for the end of the client's input (Session::readAfterPoll).
inline constexpr std::chrono::milliseconds kReadCheckDelay{2};

// The most warm request states (Session::Exchange) an I/O thread keeps for
// its connections' next requests; past that, a connection going idle frees
// its own.
inline constexpr std::size_t kKeptExchanges = 64;
// How many of them a thread keeps once it has gone quiet (IdleRelease).
inline constexpr std::size_t kKeptExchangesWhenQuiet = 0;

// What the server counts, shared by its sessions (which may outlive it while
// a pool job still holds one), and whether it drains.
struct ServerCounters {
  std::array<std::atomic<std::uint64_t>, kServerCounterCount> figures{};
  std::atomic<bool> draining{false};

  std::atomic<std::uint64_t>& operator[](ServerCounter c) {
    return figures[static_cast<std::size_t>(c)];
  }
  void bump(ServerCounter c) { (*this)[c].fetch_add(1, std::memory_order_relaxed); }
};

// What every session of a server shares: the server's own settings, read in
// place, and the state the server and its sessions keep together.
struct SessionContext {
  const ServerSettings& settings;
  std::shared_ptr<BodyBudget> bodyBudget;
  std::shared_ptr<ServerCounters> counters = std::make_shared<ServerCounters>();
  // Frees large reply buffers off the I/O threads (kReclaimedReplyBytes).
  std::shared_ptr<runtime::Reclaimer> reclaimer;
};

// The states of a connection, and the only moves between them (Session::
// moveTo asserts each one):
//
//   Opening ─┐                      ┌──────────── Writing ──► Lingering
//   Idle ────┴─► Header ─► Body ─► Handling ─────►  │  │          │
//                  │        │                       │  └► Idle,   │
//                  │        └──────────────► Writing    Header    │
//                  └─► Handling, Writing                          ▼
//   every state ───────────────────────────────────────────────► Closed
//
//   Opening    a new connection before the first byte of its first request;
//              the header limit runs from the connection's start
//   Idle       a kept-alive connection between requests (the idle limit)
//   Header     a request's header block is being read (the header limit)
//   Body       its body is being read, or "100 Continue" sent (the body limit)
//   Handling   a handler has the request: no time limit, the client is
//              watched; a close meanwhile only shuts the socket, and the
//              session closes when the handler completes
//   Writing    the reply is going out (the write limit)
//   Lingering  the last reply is out and the sending side shut; what the
//              client still sends is dropped (the linger limit)
//   Closed     the socket is closed; later completions of its waits do nothing
//
// Header goes straight to Handling for a refusal of the header (a declared
// body over kMaxBodyBytes) and to Writing for the server's own 400 and 431;
// Body goes to Writing for "OPTIONS *" and the same errors. Writing goes to
// Header when the next request's bytes have already arrived.
enum class SessionState : std::uint8_t {
  Opening,
  Idle,
  Header,
  Body,
  Handling,
  Writing,
  Lingering,
  Closed,
};

// True when a session may move from `from` to `to`.
constexpr bool legalMove(SessionState from, SessionState to) {
  using S = SessionState;
  if (to == S::Closed) return true;
  switch (from) {
    case S::Opening:
    case S::Idle:
      return to == S::Header;
    case S::Header:
      return to == S::Body || to == S::Handling || to == S::Writing;
    case S::Body:
      return to == S::Handling || to == S::Writing;
    case S::Handling:
      return to == S::Writing;
    case S::Writing:
      return to == S::Idle || to == S::Header || to == S::Lingering;
    case S::Lingering:
    case S::Closed:
      return false;
  }
  return false;
}

// The requests the server refuses by itself before the main handler, each
// answered by one step (Session::refuse) from its row of kRefusals.
enum class Refusal : std::uint8_t {
  BodyTooLarge,  // a body over kMaxBodyBytes, declared or chunked: 413
  BodyMemory,    // a body over the server's body memory ceiling: 503
  HeaderMemory,  // a header block whose buffer would pass that ceiling: 503
};

// How a refusal is answered. The request (without its body) goes to the
// server's `handler` when the row names one and the settings hold it, else
// gets a bare reply of `status` with the fields `addHeaders` sets; either
// way `counter` counts it and the connection closes after the reply, since
// the rest of the request is not read.
//
// A new refusal is one Refusal value, its row here (in the order of the
// values: the build checks it) and one call of Session::refuse where it is
// detected; a handler for it is one ServerSettings field, its figure one
// ServerCounter value. Session::refuse may be called once the request's
// header is read or being read (Header, Body); a refusal before a request
// arrives would first need its move (Opening or Idle to Writing) in
// legalMove.
struct RefusalRule {
  Refusal refusal;
  int status;
  ServerCounter counter;
  Handler ServerSettings::*handler;     // null: always the bare reply
  void (*addHeaders)(Headers& fields);  // null: no fields of its own
};

inline constexpr RefusalRule kRefusals[] = {
    {Refusal::BodyTooLarge, 413, ServerCounter::Refused413, &ServerSettings::tooLarge, nullptr},
    {Refusal::BodyMemory, 503, ServerCounter::Refused503, &ServerSettings::memoryFull,
     [](Headers& fields) {
       fields.set("Retry-After", std::to_string(kBodyMemoryRetryAfter.count()));
     }},
    // Unlogged, there being no request line to log yet (a header block
    // refused before it ended is no request), but with the CORS headers,
    // like the 503 of a body.
    {Refusal::HeaderMemory, 503, ServerCounter::Refused503, nullptr,
     [](Headers& fields) {
       setCorsHeaders(fields);
       fields.set("Retry-After", std::to_string(kBodyMemoryRetryAfter.count()));
     }},
};

constexpr bool refusalsInOrder() {
  for (std::size_t i = 0; i < std::size(kRefusals); ++i) {
    if (static_cast<std::size_t>(kRefusals[i].refusal) != i) return false;
  }
  return true;
}
static_assert(refusalsInOrder(), "kRefusals must list one row per Refusal, in order");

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
  // Closed to make room for a new connection: no reply, no expiry counted.
  void evict() override { close(); }

  // A connection not yet begun is closed now (it has sent nothing).
  void closeIfIdle();
  // While draining: a connection with no request under way (Opening, Idle;
  // empty lines before a request line leave it there) waits at most
  // kDrainIdleGrace more for one, then closes; any other
  // finishes its request and closes after the reply.
  void drainIdle();

  // The calling I/O thread's warm request states, and how many times a
  // connection on it has started to read a request (a count that only
  // grows: a thread whose count has not moved has been quiet). For the
  // thread's own idle sweep.
  static std::size_t warmStates() noexcept;
  static std::uint64_t requestsBegun() noexcept;
  // Frees the calling thread's warm request states past
  // kKeptExchangesWhenQuiet. Returns about the bytes freed (the states and
  // their strings; their buffers go to the recycling lists).
  static std::size_t shedWarmStates() noexcept;
  // Lets go of the room the loop's lists of reads after a poll grew to in a
  // burst, where they are empty. Returns the bytes freed. On the loop's
  // thread.
  static std::size_t shedReadChecks(boost::asio::io_context& loop) noexcept;

 private:
  using error_code = boost::system::error_code;
  using State = SessionState;

  // How the reply to the current request is framed.
  struct Framing {
    bool keepAlive = true;
    bool http10 = false;
    bool head = false;  // a HEAD request: the reply carries no body
  };

  // What a connection holds only while a request is under way: from the
  // first bytes of a request until the connection waits idle again (or
  // closes). An idle connection holds none; the I/O thread keeps a few warm
  // ones (with the capacity their strings have grown to) for the next
  // request of any of its connections, so a request costs no allocation for
  // them either.
  struct Exchange {
    boost::beast::basic_flat_buffer<RecyclingAllocator<char>> buf;
    std::optional<RequestParser> parser;
    Request req;
    Framing framing;
    // The buffer of the last small body (up to kKeptBodyBytes), kept so that
    // the next declared body that fits is read without an allocation. It is
    // no request's body while kept, so it is not charged to the body budget;
    // a body that takes it is charged for its whole capacity.
    std::string spareBody;
    // A body of declared length, while it is read into req.body.
    DeclaredBody declared;
    ReplyBuffer reply;
    // Replies, head and body, not yet sent: those of pipelined requests
    // answered before the next one is (Session::holdReply), at most
    // kHeldReplyBytes, and what a send before a wait left of them.
    std::string held;
  };
  // Gives an Exchange to the pool of the thread that lets it go (or frees it,
  // past the pool's size).
  struct ExchangeReturn {
    void operator()(Exchange* x) const noexcept;
    // The warm Exchanges of this thread, at most kKeptExchanges.
    struct Pool {
      std::vector<std::unique_ptr<Exchange>> kept;
      std::uint64_t taken = 0;  // Exchanges taken, for requestsBegun()
      bool gone = false;        // the thread is ending: free instead
      ~Pool();
    };
    static Pool& threadPool();
  };

  // Takes an Exchange for a request's first bytes, when none is held.
  void takeExchange();
  // Lets it go while the connection waits idle. REQUIRES: nothing buffered.
  void dropExchange() noexcept;

  // The one place the state changes. REQUIRES: legalMove(state_, to).
  void moveTo(State to);

  // Runs one step of the session: the start, or the completion of one of
  // its waits, reads or writes. Nothing a step raises may leave it, since it
  // would end the I/O thread and every connection on it: the failure is
  // reported and this connection alone is closed. (A failure while parsing
  // a request is answered with 400 before it gets here.) A step of a closed
  // session does nothing.
  template <class Step>
  void guarded(Step&& step) noexcept;

  void start();
  void close() noexcept;
  bool draining() const;

  // Read.
  void nextRequest();
  // Reads more of the request: at once, unless the last receive of this step
  // found the socket empty or took less than it asked for; then once it is
  // readable again. That wait costs no system call (readable_socket.h). The
  // first bytes
  // of a request (Opening, Idle) are read straight into the Exchange's
  // buffer, at most kFirstReadBytes of them; the connection holds neither
  // while it waits for them. The rest of a request that did not come whole
  // is read through a per-thread scratch buffer, so a slow request holds
  // only the bytes it has sent; but a body of declared length is received
  // straight into the request's body (declared_body.h).
  void readMore();
  // After a short read the socket holds no bytes, but may hold the end of
  // the client's input, which the poller reported with those bytes and will
  // not report again. So the wait queued then is followed by a read once
  // the loop has polled again and kReadCheckDelay has passed, unless the
  // poller's news has reached the wait by then; the read replaces the wait
  // (a later completion of it is ignored). The delay is what makes the read
  // rare: a kept-alive client's next request mostly comes well within it,
  // while the loop's very next poll, on a thread busy with other
  // connections, mostly comes before it. Only a client that sent its end
  // with its last bytes waits that long for the close. The reads of a
  // thread wait together, on one timer (ReadChecks).
  void readAfterPoll();
  void readNowInstead();
  void readFirst();
  void readAvailable();
  // Reads what the socket holds into a per-thread scratch buffer and appends
  // it to the Exchange's buffer. The end of the input is the error asio::error::eof.
  void receive(error_code& ec);
  // Reads what the socket holds of a declared body straight into it.
  void receiveBody(error_code& ec);
  void onBytes();

  // Parse.
  void newParser();
  // Charges the header block's buffer to the body ceiling; false when it
  // would pass it.
  bool holdHeaderBuffer();
  // A connection that closes after its reply reads no further request:
  // what it buffered goes, and the header block's charge with it.
  void dropUnreadInput() noexcept;
  void parse();
  void onParseError(error_code ec);
  // A complete first line means the parser is past the last chunk, waiting
  // for the end of the trailer fields; otherwise a chunk line is too long.
  void refuseLongChunkFraming();
  // A body of declared length is read by x_->declared, not by the parser;
  // true when it was started (and is then read on, or handled when it came
  // whole with its header).
  bool startDeclaredBody();
  bool expectsContinue();
  void sendContinue();
  // Copies the request line and the header fields into the request.
  void takeHeader();
  // Frees the request's body, read or half read, and gives its memory back
  // to the server's budget. Done before a reply is sent (the handler is
  // finished with the request by then) and when the connection closes.
  void releaseBody() noexcept;

  // Handle.
  void onRequest();
  // Answers `why` as its row of kRefusals says, then closes.
  void refuse(Refusal why);
  void replyOwnError(int status);
  void runChain(const Handler& handler);
  // Called through Done, on any thread.
  void complete(std::uint64_t run, std::exception_ptr e);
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
  // True when the reply just finished may wait to go out with the next
  // one: the connection stays open, the next request's bytes are already
  // buffered, and the held replies stay within kHeldReplyBytes. Held
  // replies go out before the session waits for anything: in the next
  // reply's send, before a read waits for bytes (sendHeldBeforeWait), before
  // "100 Continue", and as far as the socket takes them at once when a
  // handler completes later (sendHeldNow; the rest goes ahead of its reply).
  // So bytes and order on the wire are those of one send per reply.
  bool mayHoldReply(std::string_view head, std::string_view body) const;
  void holdReply(std::string_view head, std::string_view body);
  // Sends the held replies, then carries on with readMore's wait; false
  // when the socket did not take them all at once, and the wait follows the
  // asynchronous write of the rest.
  bool sendHeldBeforeWait();
  void sendHeldNow();
  // A handler failed: its request gets no reply, but the replies held for
  // the requests before it go out before the connection closes.
  void sendHeldThenClose();
  void afterWrite();
  // Frees the written (or unsent) reply's grown body buffer and what the
  // request held until it was sent: a large buffer on the reclaimer's
  // thread, with that hold let go only after it, a small one here.
  void letGoOfReply() noexcept;

  // Linger: half-closes, then reads and drops whatever the client still
  // sends, so that the reply is not lost to a reset.
  void lingerAndClose();
  void drain();

  // Deadlines.
  void arm(Limit limit);
  void countExpiry();

  // The sessions of one I/O thread due for readAfterPoll's read, and the
  // timer that runs them: a service of the thread's event loop.
  class ReadChecks;

  const SessionContext& context_;
  ConnectionDeadlines& deadlines_;
  ReadableSocket sock_;
  ReadChecks& checks_;
  State state_ = State::Opening;
  // Set by a receive that found the socket empty (receivedAll_) or took
  // less than it asked for (shortRead_); cleared at the start of every step,
  // since the loop may have taken the socket's news meanwhile.
  bool receivedAll_ = false;
  bool shortRead_ = false;
  // The pending readiness wait has seen the socket readable.
  bool waitNoticed_ = false;
  // On this thread's list of reads after the poll (ReadChecks).
  bool readDue_ = false;
  // Counts the readiness waits; only the latest one's completion counts.
  std::uint32_t waitRound_ = 0;
  // The reads made at once in the current step (readMore).
  std::uint32_t readsThisStep_ = 0;
  // The latest wait that readAfterPoll's read is due for.
  std::uint32_t checkRound_ = 0;
  // The memory the current request's body holds; the parser charges it.
  BodyReservation bodyHold_;
  // The memory that the header block being read holds beyond the first
  // kFirstReadBytes of its buffer, charged to the same ceiling as bodies:
  // a client that sends a long header and waits holds that much.
  BodyReservation headerHold_;
  std::shared_ptr<ServerCounters> counters_;
  // Held, since a session may outlive its server while a pool job holds it.
  std::shared_ptr<runtime::Reclaimer> reclaimer_;
  // "address:port" of the client, for the requests and the failure reports.
  std::string peer_;
  // Null while the connection waits for a request's first bytes.
  std::unique_ptr<Exchange, ExchangeReturn> x_;
  ChainRun run_;
};

}  // namespace tarnwel::http
