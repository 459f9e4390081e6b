#include "http/server.h"

#include <time.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/coarse_clock.h"
#include "http/log.h"

namespace tarnwel::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
// Literal pieces of the reply head are appended with their length known
// at compile time: no strlen per piece, per header, per reply.
using namespace std::string_view_literals;

constexpr std::size_t kReadChunk = 16384;
constexpr Clock::time_point kNever = Clock::time_point::max();
// How often each I/O thread looks for connections past their time limit.
constexpr std::chrono::milliseconds kSweepInterval{250};

// "Date: <IMF-fixdate>\r\n", cached per thread for the current second.
std::string_view dateLine() {
  struct Cache {
    time_t second = -1;
    char text[48];
    std::size_t size = 0;
  };
  thread_local Cache cache;
  const time_t now = ::time(nullptr);
  if (now != cache.second) {
    struct tm tm;
    gmtime_r(&now, &tm);
    cache.size =
        std::strftime(cache.text, sizeof cache.text, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm);
    cache.second = now;
  }
  return {cache.text, cache.size};
}

void appendNumber(std::string& out, std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void appendStatusLine(std::string& out, int status) {
  out.append("HTTP/1.1 "sv);
  appendNumber(out, static_cast<std::uint64_t>(status));
  out.push_back(' ');
  auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  if (!reason.empty() && reason.front() != '<') out.append(reason.data(), reason.size());
  out.append("\r\n"sv);
}

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// Framing and connection headers belong to the server alone.
// Runs for every header of every reply, so the length picks the one name
// that could match before any letters are compared.
bool serverOwned(std::string_view name) {
  switch (name.size()) {
    case 4:
      return iequals(name, "Date");
    case 10:
      return iequals(name, "Connection");
    case 14:
      return iequals(name, "Content-Length");
    case 17:
      return iequals(name, "Transfer-Encoding");
    default:
      return false;
  }
}

bool safeHeaderText(std::string_view s) {
  return std::memchr(s.data(), '\n', s.size()) == nullptr &&
         std::memchr(s.data(), '\r', s.size()) == nullptr;
}

// Position of the first byte of s that is one of `set`, or npos. (The
// standard find_first_of scans the set once per byte of s.)
template <std::size_t N>
std::size_t findAny(std::string_view s, const char (&set)[N]) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    for (std::size_t j = 0; j + 1 < N; ++j) {
      if (s[i] == set[j]) return i;
    }
  }
  return std::string_view::npos;
}

// Host and path of a request target: an absolute URL ("http://host/path?q")
// names its own host; any other target is the path, up to the query.
void splitTarget(std::string_view target, std::string& host, std::string& path) {
  std::string_view rest = target;
  const auto scheme = rest.find("://");
  if (!rest.empty() && rest.front() != '/' && scheme != std::string_view::npos &&
      findAny(rest.substr(0, scheme), "/?") == std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    auto end = findAny(rest, "/?#");
    std::string_view authority = rest.substr(0, end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    host.assign(authority);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  path.assign(rest.substr(0, findAny(rest, "?#")));
}

struct Worker;
class Session;

// The session whose chain is running on this thread (to tell a synchronous
// Done from a late one).
thread_local Session* tlInChain = nullptr;

struct Worker {
  asio::io_context ioc{1};
  asio::steady_timer sweep{ioc};
  Session* sessions = nullptr;  // intrusive list of live sessions
};

struct Shared {
  Handler handler;
  Handler tooLarge;
  ConnectionLimits limits;
};

class Session final : public std::enable_shared_from_this<Session>, public ResponseWriter {
 public:
  Session(const Shared& shared, Worker& worker, tcp::socket socket)
      : shared_(shared), worker_(worker), sock_(std::move(socket)) {}

  void start() {
    link();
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
    deadline_ = coarseNow() + shared_.limits.header;
    readMore();
  }

  // Closes the socket when its time limit has passed.
  void sweep(Clock::time_point now) {
    if (now > deadline_) close();
  }

  Session* next = nullptr;
  Session* prev = nullptr;

  // ResponseWriter
  Headers& headers() override { return replyHeaders_; }

  void writeHeader(int status) override {
    if (status_ != 0) return;
    if (status < 100 || status > 999) status = 500;
    status_ = status;
    head_.clear();
    appendStatusLine(head_, status);
    for (const auto& [name, value] : replyHeaders_.list()) {
      if (serverOwned(name) || !safeHeaderText(name) || !safeHeaderText(value)) continue;
      head_.append(name);
      head_.append(": "sv);
      head_.append(value);
      head_.append("\r\n"sv);
    }
  }

  std::size_t write(std::string_view bytes) override {
    if (status_ == 0) writeHeader(200);
    body_.append(bytes);
    return bytes.size();
  }

 private:
  void link() {
    if (linked_) return;
    next = worker_.sessions;
    if (next) next->prev = this;
    worker_.sessions = this;
    linked_ = true;
  }

  void unlink() {
    if (!linked_) return;
    if (prev) prev->next = next;
    if (next) next->prev = prev;
    if (worker_.sessions == this) worker_.sessions = next;
    prev = next = nullptr;
    linked_ = false;
  }

  void close() {
    unlink();
    deadline_ = kNever;
    error_code ec;
    sock_.close(ec);
  }

  void newParser() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    parser_->body_limit(kMaxBodyBytes);
  }

  // Reading a request. The bytes in buf_ are fed to the parser directly;
  // only when it needs more does the session wait on the socket.
  enum class Phase { Idle, Header, Body };

  void nextRequest() {
    newParser();
    if (buf_.size() > 0) {
      phase_ = Phase::Header;
      deadline_ = coarseNow() + shared_.limits.header;
      return parse();
    }
    // An idle connection keeps no buffers of the last exchange.
    if (buf_.capacity() > kReadChunk) buf_.shrink_to_fit();
    phase_ = Phase::Idle;
    deadline_ = coarseNow() + shared_.limits.idle;
    readMore();
  }

  // Waits until the socket is readable, then reads what is there into a
  // per-thread scratch buffer and keeps only the bytes received: an idle
  // connection holds no read buffer of its own.
  void readMore() {
    sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec) return self->close();
      self->readAvailable();
    });
  }

  void readAvailable() {
    thread_local std::array<char, kReadChunk> scratch;
    error_code ec;
    const std::size_t n = sock_.read_some(asio::buffer(scratch), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return readMore();
    if (ec) return close();
    auto space = buf_.prepare(n);
    std::memcpy(space.data(), scratch.data(), n);
    buf_.commit(n);
    onBytes();
  }

  void onBytes() {
    if (phase_ == Phase::Idle) {
      phase_ = Phase::Header;
      deadline_ = coarseNow() + shared_.limits.header;
    } else if (phase_ == Phase::Body) {
      deadline_ = coarseNow() + shared_.limits.body;
    }
    parse();
  }

  void parse() {
    while (buf_.size() > 0 && !parser_->is_done()) {
      error_code ec;
      const std::size_t used = parser_->put(buf_.data(), ec);
      buf_.consume(used);
      if (ec == bhttp::error::need_more) break;
      if (ec) return onParseError(ec);
      if (phase_ == Phase::Header && parser_->is_header_done()) {
        phase_ = Phase::Body;
        takeHeader();
        if (!parser_->is_done() && expectsContinue()) return sendContinue();
        deadline_ = coarseNow() + shared_.limits.body;
      } else if (used == 0) {
        break;
      }
    }
    if (parser_->is_done()) return onRequest();
    readMore();
  }

  void onParseError(error_code ec) {
    if (ec == bhttp::error::body_limit) return rejectTooLarge();
    if (ec == bhttp::error::header_limit) return replyOwnError(431);
    replyOwnError(400);
  }

  bool expectsContinue() {
    const auto& msg = parser_->get();
    return msg.version() >= 11 && iequals(msg[bhttp::field::expect], "100-continue");
  }

  void sendContinue() {
    deadline_ = coarseNow() + shared_.limits.write;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(sock_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (ec) return self->close();
                        self->deadline_ = coarseNow() + self->shared_.limits.body;
                        self->parse();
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
    keepAlive_ = msg.keep_alive();
    http10_ = msg.version() < 11;
    isHead_ = req_.method == "HEAD";
  }

  void onRequest() {
    req_.body = std::move(parser_->get().body());
    if (req_.method == "OPTIONS" && req_.target == "*") {
      resetReply();
      writeHeader(200);
      return sendReply();
    }
    runChain(shared_.handler);
  }

  void rejectTooLarge() {
    if (phase_ == Phase::Header) takeHeader();
    keepAlive_ = false;
    if (shared_.tooLarge) return runChain(shared_.tooLarge);
    resetReply();
    writeHeader(413);
    sendReply();
  }

  void resetReply() {
    status_ = 0;
    replyHeaders_.clear();
    head_.clear();
    body_.clear();
  }

  void runChain(const Handler& handler) {
    resetReply();
    failure_ = nullptr;
    syncDone_ = false;
    const std::uint64_t seq = seq_.fetch_add(1, std::memory_order_acq_rel) + 1;
    fired_.store(false, std::memory_order_release);
    // A running handler has no time limit here. Leaving the sweep's list
    // also means that a session whose last owner is a Done dropped on
    // another thread can die there without touching this thread's list.
    deadline_ = kNever;
    unlink();
    tlInChain = this;
    try {
      handler(*this, req_, [self = shared_from_this(), seq](std::exception_ptr e) {
        self->complete(seq, std::move(e));
      });
    } catch (...) {
      complete(seq, std::current_exception());
    }
    tlInChain = nullptr;
    if (syncDone_) afterChain();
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
    asio::post(sock_.get_executor(), [self = shared_from_this()] { self->afterChain(); });
  }

  void afterChain() {
    link();
    if (failure_) {
      failure_ = nullptr;
      return close();
    }
    sendReply();
  }

  void sendReply() {
    if (status_ == 0) writeHeader(200);
    const bool bodyAllowed = status_ >= 200 && status_ != 204 && status_ != 304;
    if (bodyAllowed) {
      head_.append("Content-Length: "sv);
      appendNumber(head_, body_.size());
      head_.append("\r\n"sv);
    }
    head_.append(dateLine());
    if (!keepAlive_) {
      head_.append("Connection: close\r\n"sv);
    } else if (http10_) {
      head_.append("Connection: keep-alive\r\n"sv);
    }
    head_.append("\r\n"sv);
    const std::string_view head = head_;
    const std::string_view body = bodyAllowed && !isHead_ ? std::string_view(body_) : "";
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
    deadline_ = coarseNow() + shared_.limits.write;
    asio::async_write(sock_, rest(sent), [self = shared_from_this()](error_code wec, std::size_t) {
      if (wec) return self->close();
      self->afterWrite();
    });
  }

  void afterWrite() {
    std::string().swap(req_.body);
    if (body_.capacity() > kReadChunk) std::string().swap(body_);
    if (keepAlive_) return nextRequest();
    lingerAndClose();
  }

  void replyOwnError(int status) {
    resetReply();
    keepAlive_ = false;
    isHead_ = false;
    http10_ = false;
    replyHeaders_.set("Content-Type", "text/plain; charset=utf-8");
    writeHeader(status);
    appendNumber(body_, static_cast<std::uint64_t>(status));
    body_.push_back(' ');
    auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    body_.append(reason.data(), reason.size());
    sendReply();
  }

  // Half-closes, then reads and drops whatever the client still sends, so
  // that the reply is not lost to a reset.
  void lingerAndClose() {
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    deadline_ = coarseNow() + shared_.limits.linger;
    drain();
  }

  void drain() {
    buf_.consume(buf_.size());
    sock_.async_read_some(buf_.prepare(kReadChunk),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                            if (ec) return self->close();
                            self->drain();
                          });
  }

  const Shared& shared_;
  Worker& worker_;
  tcp::socket sock_;
  beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Request req_;
  Clock::time_point deadline_ = kNever;
  Phase phase_ = Phase::Idle;
  bool linked_ = false;
  bool keepAlive_ = true;
  bool http10_ = false;
  bool isHead_ = false;

  // The reply under construction; head_ holds the status line and the
  // handler's header lines once a status is sent.
  int status_ = 0;
  Headers replyHeaders_;
  std::string head_;
  std::string body_;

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
    shared.limits = settings.limits;
    unsigned n = settings.threads;
    if (n == 0) n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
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

  void stopAll() {
    stopped.store(true);
    for (auto& w : workers) w->ioc.stop();
  }

  void accept() {
    Worker& target = *workers[nextWorker];
    nextWorker = (nextWorker + 1) % workers.size();
    acceptor->async_accept(target.ioc, [this, &target](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        if (!temporaryAcceptError(ec)) return fail("accept: " + ec.message());
        retryDelay = retryDelay.count() == 0
                         ? std::chrono::milliseconds(5)
                         : std::min(retryDelay * 2, std::chrono::milliseconds(1000));
        logLine("accept error: " + ec.message() + "; retrying in " +
                std::to_string(retryDelay.count()) + "ms");
        retry->expires_after(retryDelay);
        retry->async_wait([this](error_code) { accept(); });
        return;
      }
      retryDelay = std::chrono::milliseconds(0);
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto session = std::make_shared<Session>(shared, target, std::move(socket));
      asio::post(target.ioc, [session] { session->start(); });
      accept();
    });
  }

  void armSweep(Worker& w) {
    w.sweep.expires_after(kSweepInterval);
    w.sweep.async_wait([this, &w](error_code ec) {
      if (ec) return;
      const auto now = coarseNow();
      for (Session* s = w.sessions; s != nullptr;) {
        Session* next = s->next;
        s->sweep(now);
        s = next;
      }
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
    threads.emplace_back([&w = *impl.workers[i]] { w.ioc.run(); });
  }
  impl.workers[0]->ioc.run();
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> lock(impl.errorMutex);
  return impl.error;
}

void Server::stop() { impl_->stopAll(); }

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
    std::make_shared<Session>(shared, w, std::move(socket))->start();
  });
}

}  // namespace tarnwel::http
