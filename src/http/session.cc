#include "http/session.h"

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

void appendNumber(std::string& out, std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

bool wouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// The bytes of head and then body not yet sent, `sent` bytes in.
std::array<asio::const_buffer, 2> unsent(std::string_view head, std::string_view body,
                                         std::size_t sent) {
  if (sent < head.size()) return {asio::buffer(head.substr(sent)), asio::buffer(body)};
  return {asio::buffer(body.substr(sent - head.size())), asio::const_buffer()};
}

// Writes head and body as far as the non-blocking socket takes them now;
// returns the bytes written. ec is the error that stopped it, would_block
// when the socket's send buffer is full.
std::size_t writeNow(tcp::socket& sock, std::string_view head, std::string_view body,
                     error_code& ec) {
  const std::size_t total = head.size() + body.size();
  std::size_t sent = 0;
  while (sent < total) {
    const std::size_t n = sock.write_some(unsent(head, body, sent), ec);
    if (ec) break;
    sent += n;
  }
  return sent;
}

// The text of a failure caught at a session's edge.
std::string failureText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

Session::Session(const SessionContext& context, ConnectionDeadlines& deadlines, Socket socket)
    : context_(context),
      deadlines_(deadlines),
      sock_(std::move(socket)),
      bodyHold_(context.bodyBudget),
      counters_(context.counters) {
  counters_->bump(ServerCounter::OpenConnections);
}

Session::~Session() {
  (*counters_)[ServerCounter::OpenConnections].fetch_sub(1, std::memory_order_relaxed);
}

void Session::begin() {
  guarded([this] { start(); });
}

void Session::expire() {
  countExpiry();
  close();
}

void Session::closeIfIdle() {
  if (state_ == State::Opening || state_ == State::Idle) close();
}

void Session::moveTo(State to) {
  assert(legalMove(state_, to));
  state_ = to;
}

template <class Step>
void Session::guarded(Step&& step) noexcept {
  if (state_ == State::Closed) return;
  receivedAll_ = false;
  try {
    step();
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    try {
      logLine("connection from " + req_.peer + " closed after a failure: " + failureText(e));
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
    req_.peer = ep.address().to_string();
    req_.peer.push_back(':');
    appendNumber(req_.peer, ep.port());
  }
  sock_.non_blocking(true, ec);
  newParser();
  arm(Limit::Header);
  readMore();
}

void Session::close() noexcept {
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
  parser_.reset();
  // A small body's buffer is kept for the connection's next body.
  if (req_.body.capacity() <= kKeptBodyBytes && req_.body.capacity() > spareBody_.capacity()) {
    req_.body.clear();
    spareBody_.swap(req_.body);
  }
  std::string().swap(req_.body);
  bodyHold_.release();
}

void Session::newParser() {
  parser_.emplace(bodyHold_, static_cast<std::uint32_t>(kMaxHeaderBytes), kMaxBodyBytes);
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
  const bool started = buf_.size() > 0;
  if (!started && draining()) return close();
  newParser();
  if (started) {
    moveTo(State::Header);
    arm(Limit::Header);
    return parse();
  }
  moveTo(State::Idle);
  arm(Limit::Idle);
  readMore();
}

void Session::readMore() {
  const bool first = state_ == State::Opening || state_ == State::Idle;
  // Not known to be empty: look first, and wait only once it is.
  if (!receivedAll_) return first ? readFirst() : readAvailable();
  sock_.asyncWaitReadable(true, [self = shared_from_this(), first](error_code ec) {
    self->guarded([&] {
      if (ec) return self->close();
      if (first) return self->readFirst();
      self->readAvailable();
    });
  });
}

void Session::readFirst() {
  error_code ec;
  const std::size_t n = sock_.read_some(buf_.prepare(kFirstReadBytes), ec);
  if (wouldBlock(ec)) {
    // Nothing was waiting: give the buffer back until bytes arrive.
    buf_.shrink_to_fit();
    receivedAll_ = true;
    return readMore();
  }
  if (ec) return close();
  buf_.commit(n);
  onBytes();
}

void Session::readAvailable() {
  error_code ec;
  receive(ec);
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
  auto space = buf_.prepare(n);
  std::memcpy(space.data(), scratch.data(), n);
  buf_.commit(n);
}

void Session::onBytes() {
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
  parse();
}

void Session::parse() {
  while (buf_.size() > 0 && !parser_->is_done()) {
    error_code ec;
    std::size_t used = 0;
    bool headerDone = false;
    // The parser and the copy of the header are fed client bytes; a
    // failure there is that request's fault, answered like a bad request.
    try {
      used = parser_->put(buf_.data(), ec);
      headerDone = !ec && state_ == State::Header && parser_->is_header_done();
      if (headerDone) takeHeader();
    } catch (const std::exception& e) {
      logLine("request from " + req_.peer + " refused after a failure: " + e.what());
      return replyOwnError(400);
    }
    buf_.consume(used);
    if (ec == bhttp::error::need_more) break;
    if (ec) return onParseError(ec);
    if (headerDone) {
      moveTo(State::Body);
      if (!parser_->reserveDeclaredBody(&spareBody_)) return refuse(Refusal::BodyMemory);
      if (!parser_->is_done() && expectsContinue()) return sendContinue();
      arm(Limit::Body);
    } else if (used == 0) {
      break;
    }
  }
  if (parser_->is_done()) return onRequest();
  // Chunk lines and trailer fields stay buffered until they end; they are
  // held to the header block's limit.
  if (state_ == State::Body && buf_.size() >= kMaxHeaderBytes) return refuseLongChunkFraming();
  readMore();
}

void Session::onParseError(error_code ec) {
  if (ec == bhttp::error::body_limit) return refuse(Refusal::BodyTooLarge);
  if (ec == boost::system::errc::not_enough_memory) return refuse(Refusal::BodyMemory);
  if (ec == bhttp::error::header_limit) return replyOwnError(431);
  replyOwnError(400);
}

void Session::refuseLongChunkFraming() {
  std::string_view rest(static_cast<const char*>(buf_.data().data()), buf_.size());
  if (rest.substr(0, 2) == "\r\n") rest.remove_prefix(2);
  replyOwnError(rest.find("\r\n") != std::string_view::npos ? 431 : 400);
}

bool Session::expectsContinue() {
  const auto& msg = parser_->get();
  return msg.version() >= 11 && beast::iequals(msg[bhttp::field::expect], "100-continue");
}

void Session::sendContinue() {
  arm(Limit::Write);
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  asio::async_write(sock_, asio::buffer(kContinue.data(), kContinue.size()),
                    [self = shared_from_this()](error_code ec, std::size_t) {
                      self->guarded([&] {
                        if (ec) return self->close();
                        self->arm(Limit::Body);
                        self->parse();
                      });
                    });
}

void Session::takeHeader() {
  const auto& msg = parser_->get();
  req_.method.assign(msg.method_string());
  req_.target.assign(msg.target());
  req_.version.assign("HTTP/");
  appendNumber(req_.version, msg.version() / 10);
  req_.version.push_back('.');
  appendNumber(req_.version, msg.version() % 10);
  req_.headers.clear();
  for (const auto& field : msg) req_.headers.add(field.name_string(), field.value());
  req_.host.assign(msg[bhttp::field::host]);
  splitTarget(req_.target, req_.host, req_.path);
  req_.body.clear();
  req_.clientGone->store(false, std::memory_order_release);
  framing_.keepAlive = msg.keep_alive();
  framing_.http10 = msg.version() < 11;
  framing_.head = req_.method == "HEAD";
}

void Session::onRequest() {
  req_.body = std::move(parser_->get().body());
  if (req_.method == "OPTIONS" && req_.target == "*") {
    reply_.reset();
    reply_.writeHeader(200);
    return sendReply();
  }
  runChain(context_.settings.handler);
}

void Session::refuse(Refusal why) {
  const RefusalRule& rule = kRefusals[static_cast<std::size_t>(why)];
  counters_->bump(rule.counter);
  // A refusal of the header itself comes before the header was copied.
  if (state_ == State::Header) takeHeader();
  framing_.keepAlive = false;
  const Handler& handler = context_.settings.*rule.handler;
  if (handler) return runChain(handler);
  reply_.reset();
  if (rule.addHeaders != nullptr) rule.addHeaders(reply_.headers());
  reply_.writeHeader(rule.status);
  sendReply();
}

void Session::runChain(const Handler& handler) {
  reply_.reset();
  // A running handler has no time limit here. Leaving the sweep's list
  // also means that a session whose last owner is a Done dropped on
  // another thread can die there without touching this thread's list.
  disarm();
  deadlines_.unlink(*this);
  moveTo(State::Handling);
  const std::uint64_t run = run_.start();
  try {
    handler(reply_, req_, [self = shared_from_this(), run](std::exception_ptr e) {
      self->complete(run, std::move(e));
    });
  } catch (...) {
    complete(run, std::current_exception());
  }
  if (run_.finishCall()) return afterChain();
  watchPeer();
}

void Session::watchPeer() {
  if (buf_.size() >= kMaxHeaderBytes) return;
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
  req_.clientGone->store(true, std::memory_order_release);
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
  if (run_.takeFailure() || run_.peerGone() || !sock_.is_open()) {
    // The handler is done with the request: the close frees it.
    moveTo(State::Closed);
    return close();
  }
  sendReply();
}

void Session::sendReply() {
  moveTo(State::Writing);
  releaseBody();
  if (draining()) framing_.keepAlive = false;
  reply_.finishHead(framing_.keepAlive, framing_.http10, currentDate());
  const std::string_view head = reply_.head();
  const std::string_view body = reply_.wireBody(framing_.head);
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

void Session::afterWrite() {
  reply_.shrinkBody(kReadChunk);
  if (framing_.keepAlive) return nextRequest();
  lingerAndClose();
}

void Session::replyOwnError(int status) {
  counters_->bump(status == 431 ? ServerCounter::Refused431 : ServerCounter::Refused400);
  reply_.reset();
  framing_ = Framing{.keepAlive = false};
  reply_.headers().set("Content-Type", "text/plain; charset=utf-8");
  reply_.writeHeader(status);
  reply_.write(std::to_string(status));
  reply_.write(" ");
  reply_.write(reasonPhrase(status));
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
  buf_.consume(buf_.size());
  sock_.async_read_some(buf_.prepare(kReadChunk),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                          self->guarded([&] {
                            if (ec) return self->close();
                            self->drain();
                          });
                        });
}

}  // namespace tarnwel::http
