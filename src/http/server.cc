#include "http/server.h"

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/body_budget.h"
#include "http/coarse_clock.h"
#include "http/connection_deadlines.h"
#include "http/log.h"
#include "http/reply_buffer.h"
#include "http/reply_head.h"
#include "http/request_parser.h"
#include "http/request_target.h"
#include "runtime/cpu_limit.h"

namespace tarnwel::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kReadChunk = 16384;
// How often each I/O thread looks for connections past their time limit.
constexpr std::chrono::milliseconds kSweepInterval{250};

void appendNumber(std::string& out, std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

struct Worker;
class Session;

// The session whose chain is running on this thread (to tell a synchronous
// Done from a late one).
thread_local Session* tlInChain = nullptr;

struct Worker {
  asio::io_context ioc{1};
  asio::steady_timer sweep{ioc};
  ConnectionDeadlines deadlines;  // its sessions waiting on their clients
};

// What the server counts, shared by its sessions (which may outlive it while
// a pool job still holds one).
struct Counters {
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

void bump(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

struct Shared {
  Handler handler;
  Handler tooLarge;
  Handler memoryFull;
  ConnectionLimits limits;
  std::shared_ptr<BodyBudget> bodyBudget;
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
};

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

class Session final : public std::enable_shared_from_this<Session>, public ConnectionDeadline {
 public:
  Session(const Shared& shared, Worker& worker, tcp::socket socket)
      : shared_(shared),
        worker_(worker),
        sock_(std::move(socket)),
        bodyHold_(shared.bodyBudget),
        counters_(shared.counters) {
    bump(counters_->open);
  }
  ~Session() { counters_->open.fetch_sub(1, std::memory_order_relaxed); }

  // Starts serving the connection, on its I/O thread.
  void begin() {
    guarded([this] { start(); });
  }

  // The time limit has passed: the socket is closed.
  void expire() override {
    countExpiry();
    close();
  }

  // While draining: a connection with no request under way is closed now;
  // any other finishes its request and closes after the reply.
  void closeIfIdle() {
    if (!handling_ && !requestStarted_ && !lingering_) close();
  }

 private:
  // Runs one step of the session: the start, or the completion of one of
  // its waits, reads or writes. Nothing a step raises may leave it, since it
  // would end the I/O thread and every connection on it: the failure is
  // reported and this connection alone is closed. (A failure while parsing
  // a request is answered with 400 before it gets here.)
  template <class Step>
  void guarded(Step&& step) noexcept {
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

  void start() {
    worker_.deadlines.link(*this);
    error_code ec;
    auto ep = sock_.remote_endpoint(ec);
    if (!ec) {
      req_.peer = ep.address().to_string();
      req_.peer.push_back(':');
      appendNumber(req_.peer, ep.port());
    }
    sock_.non_blocking(true, ec);
    newParser();
    phase_ = Phase::Header;
    arm(Limit::Header);
    readMore();
  }

  void close() noexcept {
    worker_.deadlines.unlink(*this);
    disarm();
    error_code ec;
    sock_.close(ec);
    // A running handler still uses the request; its completion comes back
    // here and frees the body then.
    if (!handling_) releaseBody();
  }

  // Frees the request's body, read or half read, and gives its memory back
  // to the server's budget. Done before a reply is sent (the handler is
  // finished with the request by then) and when the connection closes.
  void releaseBody() noexcept {
    parser_.reset();
    std::string().swap(req_.body);
    bodyHold_.release();
  }

  void newParser() {
    parser_.emplace(bodyHold_, static_cast<std::uint32_t>(kMaxHeaderBytes), kMaxBodyBytes);
  }

  // Reading a request. The bytes in buf_ are fed to the parser directly;
  // only when it needs more does the session wait on the socket.
  enum class Phase { Idle, Header, Body };

  void arm(Limit limit) { ConnectionDeadline::arm(limit, shared_.limits, coarseNow()); }

  void countExpiry() {
    switch (limit()) {
      case Limit::Header:
        return bump(counters_->closedByHeader);
      case Limit::Idle:
        return bump(counters_->closedByIdle);
      case Limit::Body:
        return bump(counters_->closedByBody);
      case Limit::Write:
        return bump(counters_->closedByWrite);
      case Limit::Linger:
        return;  // the reply is out; the close was due anyway
    }
  }

  bool draining() const { return counters_->draining.load(std::memory_order_relaxed); }

  void nextRequest() {
    requestStarted_ = buf_.size() > 0;
    if (!requestStarted_ && draining()) return close();
    newParser();
    if (buf_.size() > 0) {
      phase_ = Phase::Header;
      arm(Limit::Header);
      return parse();
    }
    // An idle connection keeps no buffers of the last exchange.
    if (buf_.capacity() > kReadChunk) buf_.shrink_to_fit();
    phase_ = Phase::Idle;
    arm(Limit::Idle);
    readMore();
  }

  // Waits until the socket is readable, then reads what is there into a
  // per-thread scratch buffer and keeps only the bytes received: an idle
  // connection holds no read buffer of its own.
  void readMore() {
    sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      self->guarded([&] {
        if (ec) return self->close();
        self->readAvailable();
      });
    });
  }

  void readAvailable() {
    error_code ec;
    receive(ec);
    if (wouldBlock(ec)) return readMore();
    if (ec) return close();
    onBytes();
  }

  static bool wouldBlock(const error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
  }

  // Reads what the socket holds into a per-thread scratch buffer and appends
  // it to buf_. The end of the input is the error asio::error::eof.
  void receive(error_code& ec) {
    thread_local std::array<char, kReadChunk> scratch;
    const std::size_t n = sock_.read_some(asio::buffer(scratch), ec);
    if (ec) return;
    auto space = buf_.prepare(n);
    std::memcpy(space.data(), scratch.data(), n);
    buf_.commit(n);
  }

  void onBytes() {
    requestStarted_ = true;
    if (phase_ == Phase::Idle) {
      phase_ = Phase::Header;
      arm(Limit::Header);
    } else if (phase_ == Phase::Body) {
      arm(Limit::Body);
    }
    parse();
  }

  void parse() {
    while (buf_.size() > 0 && !parser_->is_done()) {
      error_code ec;
      std::size_t used = 0;
      bool headerDone = false;
      // The parser and the copy of the header are fed client bytes; a
      // failure there is that request's fault, answered like a bad request.
      try {
        used = parser_->put(buf_.data(), ec);
        headerDone = !ec && phase_ == Phase::Header && parser_->is_header_done();
        if (headerDone) takeHeader();
      } catch (const std::exception& e) {
        logLine("request from " + req_.peer + " refused after a failure: " + e.what());
        return replyOwnError(400);
      }
      buf_.consume(used);
      if (ec == bhttp::error::need_more) break;
      if (ec) return onParseError(ec);
      if (headerDone) {
        phase_ = Phase::Body;
        if (!parser_->reserveDeclaredBody()) return refuseForMemory();
        if (!parser_->is_done() && expectsContinue()) return sendContinue();
        arm(Limit::Body);
      } else if (used == 0) {
        break;
      }
    }
    if (parser_->is_done()) return onRequest();
    // Chunk lines and trailer fields stay buffered until they end; they are
    // held to the header block's limit.
    if (phase_ == Phase::Body && buf_.size() >= kMaxHeaderBytes) return refuseLongChunkFraming();
    readMore();
  }

  void onParseError(error_code ec) {
    if (ec == bhttp::error::body_limit) return rejectTooLarge();
    if (ec == boost::system::errc::not_enough_memory) return refuseForMemory();
    if (ec == bhttp::error::header_limit) return replyOwnError(431);
    replyOwnError(400);
  }

  // A complete first line means the parser is past the last chunk, waiting
  // for the end of the trailer fields; otherwise a chunk line is too long.
  void refuseLongChunkFraming() {
    std::string_view rest(static_cast<const char*>(buf_.data().data()), buf_.size());
    if (rest.substr(0, 2) == "\r\n") rest.remove_prefix(2);
    replyOwnError(rest.find("\r\n") != std::string_view::npos ? 431 : 400);
  }

  bool expectsContinue() {
    const auto& msg = parser_->get();
    return msg.version() >= 11 && beast::iequals(msg[bhttp::field::expect], "100-continue");
  }

  void sendContinue() {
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

  // Copies the request line and the header fields into req_.
  void takeHeader() {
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
    keepAlive_ = msg.keep_alive();
    http10_ = msg.version() < 11;
    isHead_ = req_.method == "HEAD";
  }

  void onRequest() {
    req_.body = std::move(parser_->get().body());
    if (req_.method == "OPTIONS" && req_.target == "*") {
      reply_.reset();
      reply_.writeHeader(200);
      return sendReply();
    }
    runChain(shared_.handler);
  }

  void rejectTooLarge() {
    bump(counters_->refused413);
    if (phase_ == Phase::Header) takeHeader();
    keepAlive_ = false;
    if (shared_.tooLarge) return runChain(shared_.tooLarge);
    reply_.reset();
    reply_.writeHeader(413);
    sendReply();
  }

  // The body would take the memory held by request bodies over the
  // server's ceiling: refused at once, and the connection closed, since the
  // rest of the body is not read.
  void refuseForMemory() {
    bump(counters_->refused503);
    keepAlive_ = false;
    if (shared_.memoryFull) return runChain(shared_.memoryFull);
    reply_.reset();
    reply_.headers().set("Retry-After", std::to_string(kBodyMemoryRetryAfter.count()));
    reply_.writeHeader(503);
    sendReply();
  }

  void runChain(const Handler& handler) {
    reply_.reset();
    failure_ = nullptr;
    syncDone_ = false;
    const std::uint64_t seq = seq_.fetch_add(1, std::memory_order_acq_rel) + 1;
    fired_.store(false, std::memory_order_release);
    // A running handler has no time limit here. Leaving the sweep's list
    // also means that a session whose last owner is a Done dropped on
    // another thread can die there without touching this thread's list.
    disarm();
    worker_.deadlines.unlink(*this);
    handling_ = true;
    peerGone_ = false;
    tlInChain = this;
    try {
      handler(reply_, req_, [self = shared_from_this(), seq](std::exception_ptr e) {
        self->complete(seq, std::move(e));
      });
    } catch (...) {
      complete(seq, std::current_exception());
    }
    tlInChain = nullptr;
    if (syncDone_) return afterChain();
    watchPeer();
  }

  // While a handler runs on, the socket is still watched, so that a client
  // that leaves is noticed: its request's clientGone flag is raised, and no
  // reply is sent when the handler completes. Bytes that arrive meanwhile
  // (the next pipelined request) are kept for the next request, up to the
  // header block's limit; past that the watch stops.
  void watchPeer() {
    if (buf_.size() >= kMaxHeaderBytes) return;
    watching_ = true;
    sock_.async_wait(tcp::socket::wait_read,
                     [self = shared_from_this(), round = watchRound_](error_code ec) {
                       self->guarded([&] { self->onPeerReadable(round, ec); });
                     });
  }

  void onPeerReadable(std::uint64_t round, error_code ec) {
    // A wait of an earlier handler run that ended before this completion
    // was delivered.
    if (round != watchRound_) return;
    watching_ = false;
    if (!ec) receive(ec);
    if (wouldBlock(ec)) return watchPeer();
    if (ec) return markPeerGone();
    watchPeer();
  }

  void markPeerGone() {
    peerGone_ = true;
    req_.clientGone->store(true, std::memory_order_release);
  }

  void stopWatching() {
    if (!watching_) return;
    watching_ = false;
    ++watchRound_;
    error_code ec;
    sock_.cancel(ec);
  }

  // Called through Done, on any thread.
  void complete(std::uint64_t seq, std::exception_ptr e) {
    if (seq != seq_.load(std::memory_order_acquire)) return;
    if (fired_.exchange(true, std::memory_order_acq_rel)) return;
    failure_ = std::move(e);
    if (tlInChain == this) {
      syncDone_ = true;
      return;
    }
    asio::post(sock_.get_executor(),
               [self = shared_from_this()] { self->guarded([&] { self->afterChain(); }); });
  }

  void afterChain() {
    handling_ = false;
    stopWatching();
    worker_.deadlines.link(*this);
    if (failure_ || peerGone_ || !sock_.is_open()) {
      failure_ = nullptr;
      return close();
    }
    sendReply();
  }

  void sendReply() {
    releaseBody();
    if (draining()) keepAlive_ = false;
    reply_.finishHead(keepAlive_, http10_, currentDate());
    const std::string_view head = reply_.head();
    const std::string_view body = reply_.wireBody(isHead_);
    const std::size_t total = head.size() + body.size();
    // The bytes not yet sent, `sent` bytes into head and then body.
    auto rest = [&](std::size_t sent) {
      if (sent < head.size()) {
        return std::array<asio::const_buffer, 2>{asio::buffer(head.substr(sent)),
                                                 asio::buffer(body)};
      }
      return std::array<asio::const_buffer, 2>{asio::buffer(body.substr(sent - head.size())),
                                               asio::const_buffer()};
    };
    // Most replies fit the socket's send buffer: send at once, and leave
    // only a remainder to an asynchronous write.
    error_code ec;
    std::size_t sent = 0;
    while (sent < total) {
      const std::size_t n = sock_.write_some(rest(sent), ec);
      if (ec) break;
      sent += n;
    }
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return close();
    if (sent == total) return afterWrite();
    arm(Limit::Write);
    asio::async_write(sock_, rest(sent), [self = shared_from_this()](error_code wec, std::size_t) {
      self->guarded([&] {
        if (wec) return self->close();
        self->afterWrite();
      });
    });
  }

  void afterWrite() {
    reply_.shrinkBody(kReadChunk);
    if (keepAlive_) return nextRequest();
    lingerAndClose();
  }

  void replyOwnError(int status) {
    bump(status == 431 ? counters_->refused431 : counters_->refused400);
    reply_.reset();
    keepAlive_ = false;
    isHead_ = false;
    http10_ = false;
    reply_.headers().set("Content-Type", "text/plain; charset=utf-8");
    reply_.writeHeader(status);
    reply_.write(std::to_string(status));
    reply_.write(" ");
    reply_.write(reasonPhrase(status));
    sendReply();
  }

  // Half-closes, then reads and drops whatever the client still sends, so
  // that the reply is not lost to a reset.
  void lingerAndClose() {
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    lingering_ = true;
    arm(Limit::Linger);
    drain();
  }

  void drain() {
    buf_.consume(buf_.size());
    sock_.async_read_some(buf_.prepare(kReadChunk),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                            self->guarded([&] {
                              if (ec) return self->close();
                              self->drain();
                            });
                          });
  }

  const Shared& shared_;
  Worker& worker_;
  tcp::socket sock_;
  beast::flat_buffer buf_;
  // The memory the current request's body holds; the parser charges it.
  BodyReservation bodyHold_;
  std::optional<RequestParser> parser_;
  Request req_;
  std::shared_ptr<Counters> counters_;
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

  std::atomic<std::uint64_t> seq_{0};
  std::atomic<bool> fired_{false};
  std::exception_ptr failure_;
  bool syncDone_ = false;
};

bool temporaryAcceptError(const error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory ||
         ec == errc::connection_aborted || ec == asio::error::connection_aborted ||
         ec == errc::protocol_error || ec == errc::interrupted;
}

}  // namespace

struct Server::Impl {
  explicit Impl(ServerSettings s) : settings(std::move(s)) {
    shared.handler = settings.handler;
    shared.tooLarge = settings.tooLarge;
    shared.memoryFull = settings.memoryFull;
    shared.limits = settings.limits;
    shared.bodyBudget = std::make_shared<BodyBudget>(settings.bodyMemoryLimit == 0
                                                         ? std::numeric_limits<std::uint64_t>::max()
                                                         : settings.bodyMemoryLimit);
    unsigned n = settings.threads;
    if (n == 0) n = runtime::readCpuLimit().usable;
    for (unsigned i = 0; i < n; ++i) workers.push_back(std::make_unique<Worker>());
    acceptor.emplace(workers[0]->ioc);
    retry.emplace(workers[0]->ioc);
  }

  ServerSettings settings;
  Shared shared;
  std::vector<std::unique_ptr<Worker>> workers;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retry;
  std::chrono::milliseconds retryDelay{0};
  std::size_t nextWorker = 0;
  std::mutex errorMutex;
  std::string error;
  std::atomic<bool> stopped{false};

  void fail(std::string text) {
    {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (error.empty()) error = std::move(text);
    }
    stopAll();
  }

  bool draining() const { return shared.counters->draining.load(); }

  // On the listener's thread: no more connections.
  void closeListener() {
    error_code ec;
    acceptor->close(ec);
    retry->cancel();
  }

  void stopAll() {
    stopped.store(true);
    for (auto& w : workers) w->ioc.stop();
  }

  void accept() {
    Worker& target = *workers[nextWorker];
    nextWorker = (nextWorker + 1) % workers.size();
    acceptor->async_accept(target.ioc, [this, &target](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec && draining()) return;
      if (ec) {
        if (!temporaryAcceptError(ec)) return fail("accept: " + ec.message());
        retryDelay = retryDelay.count() == 0
                         ? std::chrono::milliseconds(5)
                         : std::min(retryDelay * 2, std::chrono::milliseconds(1000));
        logLine("accept error: " + ec.message() + "; retrying in " +
                std::to_string(retryDelay.count()) + "ms");
        retry->expires_after(retryDelay);
        retry->async_wait([this](error_code wec) {
          if (!wec && !draining()) accept();
        });
        return;
      }
      retryDelay = std::chrono::milliseconds(0);
      try {
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<Session>(shared, target, std::move(socket));
        asio::post(target.ioc, [session] { session->begin(); });
      } catch (const std::exception& e) {
        // Dropping the socket closes it; the listener carries on.
        logLine(std::string("accept: connection dropped: ") + e.what());
      }
      if (!draining()) accept();
    });
  }

  // Runs one I/O thread's loop until the server stops. Sessions catch their
  // own failures; anything that still escapes a completion handler is
  // reported and the loop goes on, so that no client can end the thread and
  // with it every connection it serves.
  static void runLoop(asio::io_context& ioc) {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        logLine(std::string("I/O thread: failure escaped a handler: ") + e.what());
      } catch (...) {
        logLine("I/O thread: failure escaped a handler");
      }
    }
  }

  void armSweep(Worker& w) {
    w.sweep.expires_after(kSweepInterval);
    w.sweep.async_wait([this, &w](error_code ec) {
      if (ec) return;
      w.deadlines.sweep(coarseNow());
      armSweep(w);
    });
  }
};

Server::Server(ServerSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

Server::~Server() {
  stop();
  // Sessions still held by pending handlers die with the I/O contexts.
}

std::string Server::listen() {
  const std::string& address = impl_->settings.address;
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return "missing port in address " + address;
  const std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  error_code ec;
  tcp::resolver resolver(impl_->workers[0]->ioc);
  auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
  if (ec) return "resolve " + address + ": " + ec.message();
  if (results.empty()) return "resolve " + address + ": no address";
  const tcp::endpoint endpoint = results.begin()->endpoint();
  tcp::acceptor& acceptor = *impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return "socket: " + ec.message();
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return "bind " + address + ": " + ec.message();
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "listen " + address + ": " + ec.message();
  return {};
}

unsigned short Server::port() const {
  error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

std::string Server::serve() {
  Impl& impl = *impl_;
  if (impl.stopped.load()) return {};
  impl.accept();
  for (auto& w : impl.workers) impl.armSweep(*w);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < impl.workers.size(); ++i) {
    threads.emplace_back([&w = *impl.workers[i]] { Impl::runLoop(w.ioc); });
  }
  Impl::runLoop(impl.workers[0]->ioc);
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> lock(impl.errorMutex);
  return impl.error;
}

void Server::stop() { impl_->stopAll(); }

std::uint64_t Server::bodyMemoryHeld() const { return impl_->shared.bodyBudget->held(); }

void Server::adopt(int connectedFd) {
  Worker& w = *impl_->workers[0];
  asio::post(w.ioc, [&shared = impl_->shared, &w, connectedFd] {
    // Any stream socket will do: assignment does not check the family, and
    // a session only reads and writes bytes.
    tcp::socket socket(w.ioc);
    error_code ec;
    socket.assign(tcp::v4(), connectedFd, ec);
    if (ec) {
      ::close(connectedFd);
      return;
    }
    std::make_shared<Session>(shared, w, std::move(socket))->begin();
  });
}

void Server::drain() {
  Impl& impl = *impl_;
  if (impl.shared.counters->draining.exchange(true)) return;
  // Sessions read the flag before each reply and each wait for a request;
  // those already waiting are found on their thread's list.
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> listenerClosed = closed->get_future();
  asio::post(impl.workers[0]->ioc, [&impl, closed] {
    impl.closeListener();
    closed->set_value();
  });
  for (auto& w : impl.workers) {
    asio::post(w->ioc, [&w = *w] {
      w.deadlines.forEach([](ConnectionDeadline& d) { static_cast<Session&>(d).closeIfIdle(); });
    });
  }
  // Not serving (or already stopped): nobody runs the post; nothing to wait for.
  listenerClosed.wait_for(std::chrono::seconds(5));
}

std::uint64_t Server::openConnections() const {
  return impl_->shared.counters->open.load(std::memory_order_relaxed);
}

ServerStats Server::stats() const {
  const Counters& c = *impl_->shared.counters;
  auto read = [](const std::atomic<std::uint64_t>& v) { return v.load(std::memory_order_relaxed); };
  ServerStats s;
  s.openConnections = read(c.open);
  s.closedByHeaderLimit = read(c.closedByHeader);
  s.closedByIdleLimit = read(c.closedByIdle);
  s.closedByBodyLimit = read(c.closedByBody);
  s.closedByWriteLimit = read(c.closedByWrite);
  s.refused400 = read(c.refused400);
  s.refused413 = read(c.refused413);
  s.refused431 = read(c.refused431);
  s.refused503 = read(c.refused503);
  return s;
}

}  // namespace tarnwel::http
