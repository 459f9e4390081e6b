#include "http/session.h"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cassert>
#include <charconv>
#include <cstring>
#include <string>

#include "http/coarse_clock.h"
#include "http/log.h"
#include "http/reply_head.h"
#include "http/request_target.h"

namespace tarnwel::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kReadChunk = 16384;
// The most reads one step of a session makes at once (see readMore).
constexpr std::uint32_t kReadsPerStep = 16;

void appendNumber(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its result
  // needs no check.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Both names are tested because a platform may give them different values.
bool wouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// Whether `bytes` are only line breaks: the empty lines a client may send
// before a request line, which start no request.
template <class Buffer>
bool onlyLineBreaks(const Buffer& bytes) {
  const std::string_view text(static_cast<const char*>(bytes.data().data()), bytes.size());
  return text.find_first_not_of("\r\n") == std::string_view::npos;
}

// The bytes of head and then body not yet sent, `sent` bytes in.
std::array<asio::const_buffer, 2> unsent(std::string_view head, std::string_view body,
                                         std::size_t sent) {
  // With a head of 100 bytes and a body of 50, sent = 40 gives the head from byte 40 and the whole
  // body; sent = 120 gives the body from byte 20.
  if (sent < head.size()) return {asio::buffer(head.substr(sent)), asio::buffer(body)};
  return {asio::buffer(body.substr(sent - head.size())), asio::const_buffer()};
}

// The bytes of head and then body not yet sent, `sent` bytes in, at most
// `limit` of them.
std::array<asio::const_buffer, 2> unsentUpTo(std::string_view head, std::string_view body,
                                             std::size_t sent, std::size_t limit) {
  std::array<asio::const_buffer, 2> rest = unsent(head, body, sent);
  for (asio::const_buffer& b : rest) {
    b = asio::buffer(b, limit);
    limit -= b.size();
  }
  return rest;
}

// Writes head and body as far as the non-blocking socket takes them now,
// but no more than kWriteSliceBytes: the rest waits for the asynchronous
// write, behind what else the thread has to do. Returns the bytes written;
// ec is the error that stopped it, would_block when the socket's send buffer
// is full.
std::size_t writeNow(tcp::socket& sock, std::string_view head, std::string_view body,
                     error_code& ec) {
  const std::size_t total = std::min(head.size() + body.size(), kWriteSliceBytes);
  std::size_t sent = 0;
  while (sent < total) {
    const std::size_t n = sock.write_some(unsentUpTo(head, body, sent, total - sent), ec);
    if (ec) break;
    sent += n;
  }
  return sent;
}

// The text of a failure caught at a session's edge.
std::string edgeFailureText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

// Two lists, so that every session waits at least one whole period of the
// timer (and so at least one poll): those added since the last tick are
// `due`, those added before it `ripe`; a tick reads from the ripe ones and
// makes the due ones ripe. The timer runs only while a list holds one.
//
// The timer is made with the service, so that the timers' own service is
// registered before this one and so outlives it. The lists start with room
// for kKeptChecks each, so that a thread with a few connections never grows
// them while it serves; a burst grows them, and shed() gives that back once
// the thread is quiet.
class Session::ReadChecks final : public asio::io_context::service {
 public:
  static inline asio::io_context::id id;

  explicit ReadChecks(asio::io_context& loop) : service(loop), timer_(loop) {
    for (auto* list : {&due_, &ripe_, &running_}) list->reserve(kKeptChecks);
  }

  // Lets an empty list's room past kKeptChecks go. Returns the bytes freed.
  std::size_t shed() noexcept {
    std::size_t bytes = 0;
    for (auto* list : {&due_, &ripe_, &running_}) {
      if (!list->empty() || list->capacity() <= kKeptChecks) continue;
      bytes += list->capacity() * sizeof(Due);
      std::vector<Due> smaller;
      try {
        smaller.reserve(kKeptChecks);
      } catch (...) {
      }
      list->swap(smaller);
    }
    return bytes;
  }

  // Adds a session for the read after its wait of round checkRound_.
  void add(std::shared_ptr<Session> session) {
    const std::uint32_t round = session->checkRound_;
    due_.push_back({std::move(session), round});
    if (!ticking_) tickLater();
  }

 private:
  void shutdown() override {
    due_.clear();
    ripe_.clear();
  }

  void tickLater() {
    ticking_ = true;
    timer_.expires_after(kReadCheckDelay);
    timer_.async_wait([this](error_code ec) {
      if (ec) return;
      tick();
    });
  }

  void tick() {
    ticking_ = false;
    running_.swap(ripe_);
    ripe_.swap(due_);
    for (auto& [s, round] : running_) {
      if (s->checkRound_ != round) {
        // A later short read queued a wait of its own: that one must wait
        // a whole period too.
        const std::uint32_t latest = s->checkRound_;
        due_.push_back({std::move(s), latest});
        continue;
      }
      s->readDue_ = false;
      // The wait it was due for was replaced by one after a read that found
      // the socket empty: nothing to look for.
      if (s->waitRound_ != round) continue;
      s->guarded([&] { s->readNowInstead(); });
    }
    running_.clear();
    if (!ripe_.empty() || !due_.empty()) tickLater();
  }

  struct Due {
    std::shared_ptr<Session> session;
    std::uint32_t round;  // the wait it is due for
  };
  static constexpr std::size_t kKeptChecks = 16;
  asio::steady_timer timer_;
  bool ticking_ = false;
  std::vector<Due> due_;
  std::vector<Due> ripe_;
  std::vector<Due> running_;  // kept for its capacity
};

Session::Session(const SessionContext& context, ConnectionDeadlines& deadlines, Socket socket)
    : context_(context),
      deadlines_(deadlines),
      sock_(std::move(socket)),
      // Every socket of the server is on an I/O thread's io_context.
      checks_(asio::use_service<ReadChecks>(static_cast<asio::io_context&>(
          asio::query(sock_.get_executor(), asio::execution::context)))),
      bodyHold_(context.bodyBudget),
      headerHold_(context.bodyBudget),
      counters_(context.counters),
      reclaimer_(context.reclaimer) {
  counters_->bump(ServerCounter::OpenConnections);
}

Session::~Session() {
  (*counters_)[ServerCounter::OpenConnections].fetch_sub(1, std::memory_order_relaxed);
}

void Session::begin() {
  guarded([this] { start(); });
}

void Session::expire() {
  // Counted first, while the limit that passed is still armed; close() disarms it.
  countExpiry();
  close();
}

void Session::closeIfIdle() {
  if (state_ == State::Opening || state_ == State::Idle) close();
}

void Session::drainIdle() {
  if (state_ != State::Opening && state_ != State::Idle) return;
  ConnectionLimits grace = context_.settings.limits;
  grace.idle = std::min<std::chrono::milliseconds>(grace.idle, kDrainIdleGrace);
  ConnectionDeadline::arm(Limit::Idle, grace, coarseNow());
}

void Session::moveTo(State to) {
  assert(legalMove(state_, to));
  state_ = to;
}

template <class Step>
void Session::guarded(Step&& step) noexcept {
  if (state_ == State::Closed) return;
  receivedAll_ = false;
  shortRead_ = false;
  readsThisStep_ = 0;
  try {
    step();
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    try {
      logLine("connection from " + peer_ + " closed after a failure: " + edgeFailureText(e));
    } catch (...) {
    }
    close();
  }
}

void Session::start() {
  deadlines_.link(*this);
  error_code ec;
  auto ep = sock_.remote_endpoint(ec);
  if (!ec) {
    peer_ = ep.address().to_string();
    peer_.push_back(':');
    appendNumber(peer_, ep.port());
  }
  sock_.non_blocking(true, ec);
  arm(Limit::Header);
  readMore();
}

void Session::close() noexcept {
  headerHold_.release();
  // A running handler may still write the reply and set the hold; its
  // completion closes again.
  if (x_ && state_ != State::Handling) letGoOfReply();
  deadlines_.unlink(*this);
  disarm();
  error_code ec;
  sock_.close(ec);
  // A running handler still uses the request; its completion comes back
  // here and frees the body then.
  if (state_ == State::Handling) return;
  moveTo(State::Closed);
  releaseBody();
}

void Session::releaseBody() noexcept {
  if (!x_) return bodyHold_.release();
  x_->declared.end();
  x_->parser.reset();
  // A small body's buffer is kept for the connection's next body.
  if (x_->req.body.capacity() <= kKeptBodyBytes &&
      x_->req.body.capacity() > x_->spareBody.capacity()) {
    x_->req.body.clear();
    x_->spareBody.swap(x_->req.body);
  }
  std::string().swap(x_->req.body);
  bodyHold_.release();
}

void Session::newParser() {
  x_->parser.emplace(bodyHold_, static_cast<std::uint32_t>(kMaxHeaderBytes), kMaxBodyBytes);
}

void Session::arm(Limit limit) {
  ConnectionDeadline::arm(limit, context_.settings.limits, coarseNow());
}

void Session::countExpiry() {
  switch (limit()) {
    case Limit::Header:
      return counters_->bump(ServerCounter::ClosedByHeaderLimit);
    case Limit::Idle:
      return counters_->bump(ServerCounter::ClosedByIdleLimit);
    case Limit::Body:
      return counters_->bump(ServerCounter::ClosedByBodyLimit);
    case Limit::Write:
      return counters_->bump(ServerCounter::ClosedByWriteLimit);
    case Limit::Linger:
      return;  // the reply is out; the close was due anyway
  }
}

bool Session::draining() const { return counters_->draining.load(std::memory_order_relaxed); }

void Session::nextRequest() {
  // Line breaks left after the last request (some clients end a body with
  // one) start nothing: the connection waits idle, under the idle limit or,
  // during a drain, not at all.
  if (onlyLineBreaks(x_->buf)) x_->buf.consume(x_->buf.size());
  const bool started = x_->buf.size() > 0;
  if (!started && draining()) return close();
  if (started) {
    newParser();
    moveTo(State::Header);
    arm(Limit::Header);
    return parse();
  }
  moveTo(State::Idle);
  arm(Limit::Idle);
  dropExchange();
  readMore();
}

void Session::readMore() {
  const bool first = state_ == State::Opening || state_ == State::Idle;
  // Not known to be empty: look first, and wait only once it is. Each read
  // at once calls back here through parse(), so a sender fast enough to fill
  // every read would deepen the stack with each; past kReadsPerStep in one
  // step the next read waits for the loop instead, like one after a short
  // read (which also gives the thread's other connections their turn).
  if (!receivedAll_ && !shortRead_ && ++readsThisStep_ <= kReadsPerStep) {
    return first ? readFirst() : readAvailable();
  }
  if (x_ && !x_->held.empty() && !sendHeldBeforeWait()) return;
  waitNoticed_ = false;
  sock_.asyncWaitReadable(
      true,
      [self = shared_from_this(), first, round = ++waitRound_](error_code ec) {
        self->guarded([&] {
          // A wait that a look after the poll made needless.
          if (round != self->waitRound_) return;
          if (ec) return self->close();
          if (first) return self->readFirst();
          self->readAvailable();
        });
      },
      &waitNoticed_);
  if (!receivedAll_) readAfterPoll();
}

void Session::readAfterPoll() {
  checkRound_ = waitRound_;
  if (readDue_) return;
  readDue_ = true;
  checks_.add(shared_from_this());
}

void Session::readNowInstead() {
  // The wait's own completion reads what came; a session that moved on has
  // no wait to replace.
  if (waitNoticed_) return;
  const bool first = state_ == State::Opening || state_ == State::Idle;
  if (!first && state_ != State::Header && state_ != State::Body) return;
  // Held replies still being written: no wait is pending, and the write's
  // completion reads.
  if (x_ && !x_->held.empty()) return;
  ++waitRound_;  // the pending wait is needless now
  // and is given back at once rather than at the socket's next news (no
  // other operation is pending before the body; a body's wait may follow
  // the write of "100 Continue", which must not be cancelled).
  if (state_ != State::Body) {
    error_code ignored;
    sock_.cancel(ignored);
  }
  if (first) return readFirst();
  readAvailable();
}

void Session::takeExchange() {
  if (!x_) {
    auto& pool = ExchangeReturn::threadPool();
    ++pool.taken;
    if (pool.kept.empty()) {
      x_.reset(new Exchange);
    } else {
      x_.reset(pool.kept.back().release());
      pool.kept.pop_back();
    }
    x_->req.peer = peer_;
  }
  if (!x_->parser) newParser();
}

void Session::dropExchange() noexcept {
  releaseBody();
  x_.reset();
}

Session::ExchangeReturn::Pool& Session::ExchangeReturn::threadPool() {
  thread_local Pool pool;
  return pool;
}

Session::ExchangeReturn::Pool::~Pool() { gone = true; }

std::size_t Session::warmStates() noexcept { return ExchangeReturn::threadPool().kept.size(); }

std::uint64_t Session::requestsBegun() noexcept { return ExchangeReturn::threadPool().taken; }

std::size_t Session::shedReadChecks(boost::asio::io_context& loop) noexcept {
  return asio::use_service<ReadChecks>(loop).shed();
}

std::size_t Session::shedWarmStates() noexcept {
  auto& kept = ExchangeReturn::threadPool().kept;
  if (kept.size() <= kKeptExchangesWhenQuiet) return 0;
  const auto shed = static_cast<std::ptrdiff_t>(kept.size() - kKeptExchangesWhenQuiet);
  std::size_t bytes = 0;
  for (auto it = kept.begin(); it != kept.begin() + shed; ++it) {
    bytes += sizeof(Exchange) + (*it)->req.body.capacity() + (*it)->spareBody.capacity();
  }
  // The last ones in were used last: those are kept.
  kept.erase(kept.begin(), kept.begin() + shed);
  return bytes;
}

void Session::ExchangeReturn::operator()(Exchange* x) const noexcept {
  std::unique_ptr<Exchange> owned(x);
  // A parser refers to its session's body reservation: never kept.
  x->parser.reset();
  x->declared.end();
  Pool& pool = threadPool();
  if (pool.gone || pool.kept.size() >= kKeptExchanges) return;
  x->buf.consume(x->buf.size());
  if (x->buf.capacity() > kFirstReadBytes) x->buf.shrink_to_fit();
  if (x->req.body.capacity() > kKeptBodyBytes) std::string().swap(x->req.body);
  x->reply.reset();
  x->reply.shrinkBody(kReadChunk);
  x->held.clear();
  if (x->held.capacity() > kHeldReplyBytes) std::string().swap(x->held);
  try {
    pool.kept.push_back(std::move(owned));
  } catch (...) {
  }
}

void Session::readFirst() {
  takeExchange();
  error_code ec;
  const std::size_t n = sock_.read_some(x_->buf.prepare(kFirstReadBytes), ec);
  if (wouldBlock(ec)) {
    // Nothing was waiting: nothing is held until bytes arrive.
    dropExchange();
    receivedAll_ = true;
    return readMore();
  }
  if (ec) return close();
  x_->buf.commit(n);
  shortRead_ = n < kFirstReadBytes;
  onBytes();
}

void Session::readAvailable() {
  error_code ec;
  if (x_->declared.active()) {
    receiveBody(ec);
  } else {
    receive(ec);
  }
  if (wouldBlock(ec)) {
    receivedAll_ = true;
    return readMore();
  }
  if (ec) return close();
  onBytes();
}

void Session::receive(error_code& ec) {
  thread_local std::array<char, kReadChunk> scratch;
  const std::size_t n = sock_.read_some(asio::buffer(scratch), ec);
  if (ec) return;
  shortRead_ = n < scratch.size();
  auto space = x_->buf.prepare(n);
  std::memcpy(space.data(), scratch.data(), n);
  x_->buf.commit(n);
}

void Session::receiveBody(error_code& ec) {
  const asio::mutable_buffer room = x_->declared.room();
  const std::size_t n = sock_.read_some(room, ec);
  if (ec) return;
  shortRead_ = n < room.size();
  x_->declared.commit(n);
}

void Session::onBytes() {
  // Empty lines before a request line are dropped without starting a
  // request: a client cannot hold a connection past the idle limit, or past
  // a drain's grace, by sending only line breaks.
  if ((state_ == State::Opening || state_ == State::Idle) && onlyLineBreaks(x_->buf)) {
    x_->buf.consume(x_->buf.size());
    return readMore();
  }
  switch (state_) {
    case State::Opening:  // the header limit runs from the connection's start
      moveTo(State::Header);
      break;
    case State::Idle:
      moveTo(State::Header);
      arm(Limit::Header);
      break;
    case State::Body:
      arm(Limit::Body);
      break;
    default:
      break;
  }
  if (state_ == State::Header && !holdHeaderBuffer()) return refuse(Refusal::HeaderMemory);
  parse();
}

bool Session::holdHeaderBuffer() {
  const std::size_t capacity = x_->buf.capacity();
  return capacity <= kFirstReadBytes || headerHold_.growTo(capacity - kFirstReadBytes);
}

void Session::dropUnreadInput() noexcept {
  x_->buf.consume(x_->buf.size());
  x_->buf.shrink_to_fit();
  headerHold_.release();
}

void Session::parse() {
  if (x_->declared.active()) return x_->declared.complete() ? onRequest() : readMore();
  while (x_->buf.size() > 0 && !x_->parser->is_done()) {
    error_code ec;
    std::size_t used = 0;
    bool headerDone = false;
    // The parser and the copy of the header are fed client bytes; a
    // failure there is that request's fault, answered like a bad request.
    try {
      used = x_->parser->put(x_->buf.data(), ec);
      headerDone = !ec && state_ == State::Header && x_->parser->is_header_done();
      if (headerDone) takeHeader();
    } catch (const std::exception& e) {
      logLine("request from " + peer_ + " refused after a failure: " + e.what());
      return replyOwnError(400);
    }
    x_->buf.consume(used);
    if (ec == bhttp::error::need_more) break;
    if (ec) return onParseError(ec);
    if (headerDone) {
      headerHold_.release();
      moveTo(State::Body);
      if (!x_->parser->reserveDeclaredBody(&x_->spareBody)) return refuse(Refusal::BodyMemory);
      if (!x_->parser->is_done() && expectsContinue()) return sendContinue();
      arm(Limit::Body);
      if (startDeclaredBody()) return;
    } else if (used == 0) {
      break;
    }
  }
  if (x_->parser->is_done()) return onRequest();
  // Chunk lines and trailer fields stay buffered until they end; they are
  // held to the header block's limit.
  if (state_ == State::Body && x_->buf.size() >= kMaxHeaderBytes) return refuseLongChunkFraming();
  readMore();
}

void Session::onParseError(error_code ec) {
  if (ec == bhttp::error::body_limit) return refuse(Refusal::BodyTooLarge);
  if (ec == boost::system::errc::not_enough_memory) return refuse(Refusal::BodyMemory);
  if (ec == bhttp::error::header_limit) return replyOwnError(431);
  replyOwnError(400);
}

void Session::refuseLongChunkFraming() {
  std::string_view rest(static_cast<const char*>(x_->buf.data().data()), x_->buf.size());
  if (rest.substr(0, 2) == "\r\n") rest.remove_prefix(2);
  replyOwnError(rest.find("\r\n") != std::string_view::npos ? 431 : 400);
}

bool Session::startDeclaredBody() {
  RequestParser& parser = *x_->parser;
  const auto length = parser.content_length();
  if (parser.is_done() || parser.chunked() || !length || *length == 0) return false;
  const std::string_view buffered(static_cast<const char*>(x_->buf.data().data()), x_->buf.size());
  x_->buf.consume(x_->declared.begin(x_->req.body, parser.get().body(), *length, buffered));
  parse();
  return true;
}

bool Session::expectsContinue() {
  const auto& msg = x_->parser->get();
  return msg.version() >= 11 && beast::iequals(msg[bhttp::field::expect], "100-continue");
}

void Session::sendContinue() {
  arm(Limit::Write);
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  // Behind the replies held for the requests before this one.
  std::string_view out = kContinue;
  if (!x_->held.empty()) {
    x_->held.append(kContinue);
    out = x_->held;
  }
  asio::async_write(sock_, asio::buffer(out.data(), out.size()),
                    [self = shared_from_this()](error_code ec, std::size_t) {
                      self->guarded([&] {
                        if (ec) return self->close();
                        self->x_->held.clear();
                        self->arm(Limit::Body);
                        if (!self->startDeclaredBody()) self->parse();
                      });
                    });
}

void Session::takeHeader() {
  const auto& msg = x_->parser->get();
  x_->req.method.assign(msg.method_string());
  x_->req.target.assign(msg.target());
  if (msg.version() == 11) {
    x_->req.version.assign("HTTP/1.1");
  } else {
    x_->req.version.assign("HTTP/");
    appendNumber(x_->req.version, msg.version() / 10);
    x_->req.version.push_back('.');
    appendNumber(x_->req.version, msg.version() % 10);
  }
  x_->req.headers.clear();
  // The first Host line is the request's host; taken on the way, rather
  // than looked up among the parser's fields again.
  bool hostSeen = false;
  for (const auto& field : msg) {
    x_->req.headers.add(field.name_string(), field.value());
    if (!hostSeen && field.name() == bhttp::field::host) {
      x_->req.host.assign(field.value());
      hostSeen = true;
    }
  }
  if (!hostSeen) x_->req.host.clear();
  splitTarget(x_->req.target, x_->req.host, x_->req.path);
  x_->req.body.clear();
  x_->req.clientGone->store(false, std::memory_order_release);
  x_->framing.keepAlive = msg.keep_alive();
  x_->framing.http10 = msg.version() < 11;
  x_->framing.head = x_->req.method == "HEAD";
}

void Session::onRequest() {
  if (x_->declared.active()) {
    x_->declared.end();
  } else {
    x_->req.body = std::move(x_->parser->get().body());
  }
  if (x_->req.method == "OPTIONS" && x_->req.target == "*") {
    x_->reply.reset();
    x_->reply.writeHeader(200);
    return sendReply();
  }
  runChain(context_.settings.handler);
}

void Session::refuse(Refusal why) {
  const RefusalRule& rule = kRefusals[static_cast<std::size_t>(why)];
  counters_->bump(rule.counter);
  // A refusal of the header itself comes before the header was copied; a
  // header block refused before it ended is not copied at all.
  if (rule.handler != nullptr && state_ == State::Header) takeHeader();
  x_->framing.keepAlive = false;
  if (rule.handler != nullptr && context_.settings.*rule.handler) {
    return runChain(context_.settings.*rule.handler);
  }
  dropUnreadInput();
  x_->reply.reset();
  if (rule.addHeaders != nullptr) rule.addHeaders(x_->reply.headers());
  x_->reply.writeHeader(rule.status);
  sendReply();
}

void Session::runChain(const Handler& handler) {
  x_->reply.reset();
  // A running handler has no time limit here. Leaving the sweep's list
  // also means that a session whose last owner is a Done dropped on
  // another thread can die there without touching this thread's list.
  disarm();
  deadlines_.unlink(*this);
  moveTo(State::Handling);
  const std::uint64_t run = run_.start();
  try {
    handler(x_->reply, x_->req, [self = shared_from_this(), run](std::exception_ptr e) {
      self->complete(run, std::move(e));
    });
  } catch (...) {
    complete(run, std::current_exception());
  }
  if (run_.finishCall()) return afterChain();
  sendHeldNow();
  watchPeer();
}

void Session::watchPeer() {
  if (x_->buf.size() >= kMaxHeaderBytes) return;
  sock_.async_wait(tcp::socket::wait_read,
                   [self = shared_from_this(), round = run_.watchBegins()](error_code ec) {
                     self->guarded([&] { self->onPeerReadable(round, ec); });
                   });
}

void Session::onPeerReadable(std::uint64_t round, error_code ec) {
  // A wait of an earlier handler run that ended before this completion
  // was delivered.
  if (!run_.watchEnded(round)) return;
  if (!ec) receive(ec);
  if (wouldBlock(ec)) return watchPeer();
  if (ec) return markPeerGone();
  watchPeer();
}

void Session::markPeerGone() {
  run_.markPeerGone();
  x_->req.clientGone->store(true, std::memory_order_release);
}

void Session::stopWatching() {
  if (!run_.stopWatching()) return;
  error_code ec;
  sock_.cancel(ec);
}

void Session::complete(std::uint64_t run, std::exception_ptr e) {
  if (run_.complete(run, std::move(e)) != ChainRun::Completion::Later) return;
  asio::post(sock_.get_executor(),
             [self = shared_from_this()] { self->guarded([&] { self->afterChain(); }); });
}

void Session::afterChain() {
  stopWatching();
  deadlines_.link(*this);
  const bool failed = run_.takeFailure() != nullptr;
  if (failed || run_.peerGone() || !sock_.is_open()) {
    // The replies held for the requests before this one are still owed.
    if (failed && !run_.peerGone() && sock_.is_open() && !x_->held.empty()) {
      return sendHeldThenClose();
    }
    // The handler is done with the request: the close frees it.
    moveTo(State::Closed);
    return close();
  }
  sendReply();
}

void Session::sendReply() {
  moveTo(State::Writing);
  releaseBody();
  if (draining()) x_->framing.keepAlive = false;
  x_->reply.finishHead(x_->framing.keepAlive, x_->framing.http10, currentDate());
  std::string_view head = x_->reply.head();
  const std::string_view body = x_->reply.wireBody(x_->framing.head);
  if (mayHoldReply(head, body)) return holdReply(head, body);
  if (!x_->held.empty()) {
    x_->held.append(head);
    head = x_->held;
  }
  // Most replies fit the socket's send buffer: send at once, and leave
  // only a remainder to an asynchronous write.
  error_code ec;
  const std::size_t sent = writeNow(sock_, head, body, ec);
  if (ec && !wouldBlock(ec)) return close();
  if (sent == head.size() + body.size()) return afterWrite();
  arm(Limit::Write);
  asio::async_write(sock_, unsent(head, body, sent),
                    [self = shared_from_this()](error_code wec, std::size_t) {
                      self->guarded([&] {
                        if (wec) return self->close();
                        self->afterWrite();
                      });
                    });
}

bool Session::mayHoldReply(std::string_view head, std::string_view body) const {
  return x_->framing.keepAlive && x_->buf.size() != 0 && !onlyLineBreaks(x_->buf) &&
         x_->held.size() + head.size() + body.size() <= kHeldReplyBytes;
}

void Session::holdReply(std::string_view head, std::string_view body) {
  x_->held.append(head);
  x_->held.append(body);
  letGoOfReply();
  nextRequest();
}

bool Session::sendHeldBeforeWait() {
  error_code ec;
  const std::size_t sent = writeNow(sock_, x_->held, {}, ec);
  if (ec && !wouldBlock(ec)) {
    close();
    return false;
  }
  if (sent == x_->held.size()) {
    x_->held.clear();
    return true;
  }
  // The time limit of the request being read still runs: a client that
  // reads none of its replies is cut by it.
  x_->held.erase(0, sent);
  asio::async_write(sock_, asio::buffer(x_->held),
                    [self = shared_from_this()](error_code wec, std::size_t) {
                      self->guarded([&] {
                        if (wec) return self->close();
                        self->x_->held.clear();
                        self->readMore();
                      });
                    });
  return false;
}

void Session::sendHeldThenClose() {
  moveTo(State::Writing);
  arm(Limit::Write);
  error_code ec;
  const std::size_t sent = writeNow(sock_, x_->held, {}, ec);
  if ((ec && !wouldBlock(ec)) || sent == x_->held.size()) return close();
  x_->held.erase(0, sent);
  asio::async_write(sock_, asio::buffer(x_->held),
                    [self = shared_from_this()](error_code, std::size_t) {
                      self->guarded([&] { self->close(); });
                    });
}

void Session::sendHeldNow() {
  if (x_->held.empty()) return;
  error_code ec;
  const std::size_t sent = writeNow(sock_, x_->held, {}, ec);
  if (ec && !wouldBlock(ec)) return markPeerGone();
  // What the socket did not take goes ahead of the handler's reply.
  x_->held.erase(0, sent);
}

void Session::afterWrite() {
  x_->held.clear();
  letGoOfReply();
  if (x_->framing.keepAlive) return nextRequest();
  lingerAndClose();
}

namespace {

// A large reply buffer and the hold that must outlast it, dropped together
// on the reclaimer's thread: members go in reverse order, the buffer first.
struct WrittenReply {
  std::shared_ptr<void> heldUntilSent;
  std::string body;
};

}  // namespace

void Session::letGoOfReply() noexcept {
  if (reclaimer_) {
    std::string large = x_->reply.takeBodyOf(kReclaimedReplyBytes);
    if (large.capacity() >= kReclaimedReplyBytes) {
      try {
        reclaimer_->release(std::make_shared<WrittenReply>(
            WrittenReply{std::move(x_->req.heldUntilSent), std::move(large)}));
      } catch (...) {
        // No memory for the parcel: both are freed here, below.
      }
    }
  }
  x_->reply.shrinkBody(kReadChunk);
  x_->req.heldUntilSent.reset();
}

void Session::replyOwnError(int status) {
  counters_->bump(status == 431 ? ServerCounter::Refused431 : ServerCounter::Refused400);
  dropUnreadInput();
  x_->reply.reset();
  x_->framing = Framing{.keepAlive = false};
  x_->reply.headers().set("Content-Type", "text/plain; charset=utf-8");
  x_->reply.writeHeader(status);
  x_->reply.write(std::to_string(status));
  x_->reply.write(" ");
  x_->reply.write(reasonPhrase(status));
  sendReply();
}

void Session::lingerAndClose() {
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return close();
  moveTo(State::Lingering);
  arm(Limit::Linger);
  drain();
}

void Session::drain() {
  x_->buf.consume(x_->buf.size());
  sock_.async_read_some(x_->buf.prepare(kReadChunk),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                          self->guarded([&] {
                            if (ec) return self->close();
                            self->drain();
                          });
                        });
}

}  // namespace tarnwel::http
