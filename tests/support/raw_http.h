// Test support: a raw HTTP/1.x client over loopback TCP and a small response
// parser, so tests can send exact request bytes and check exact reply bytes.
// Replies are parsed by Beast, so a malformed reply fails to parse. A closed
// connection appends its replies to the file TARNWEL_REPLY_LOG names, if
// any (reply_log.h).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/reply_log.h"

namespace tarnwel::testing {

struct Response {
  std::string version;
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;

  // The first value of name (ASCII case ignored), or empty text.
  std::string header(std::string_view name) const {
    for (const auto& h : headers) {
      if (same(h.first, name)) return h.second;
    }
    return {};
  }
  // Every value of name, in order.
  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& h : headers) {
      if (same(h.first, name)) out.push_back(h.second);
    }
    return out;
  }
  bool has(std::string_view name) const { return !all(name).empty(); }

  static bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  }
};

// Parses one response starting at pos with Beast's response parser
// (Content-Length or chunked framing; 1xx, 204, 304 and replies to HEAD have
// no body, and a reply with no framing at all is taken as bodyless, since the
// server never sends a body delimited by closing). Advances pos and returns
// true when a whole response was there.
inline bool parseResponse(std::string_view data, std::size_t& pos, Response& out,
                          bool headRequest = false) {
  namespace http = boost::beast::http;
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  parser.skip(headRequest);
  parser.header_limit(1u << 24);
  parser.body_limit(boost::none);
  std::size_t used = 0;
  boost::beast::error_code ec;
  while (!parser.is_done() && pos + used < data.size()) {
    const std::size_t n =
        parser.put(boost::asio::buffer(data.data() + pos + used, data.size() - pos - used), ec);
    used += n;
    if (ec == http::error::need_more) {
      if (parser.is_header_done() && !parser.chunked() && !parser.content_length()) break;
      ec = {};
      if (n == 0) return false;
      continue;
    }
    if (ec) return false;
  }
  if (!parser.is_header_done()) return false;
  const auto& msg = parser.get();
  // Without framing the parser would wait for the connection to close.
  const bool unframed = !parser.chunked() && !parser.content_length() && !parser.is_done();
  if (!parser.is_done() && !unframed) return false;
  out = Response();
  out.version = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  out.status = static_cast<int>(msg.result_int());
  out.reason = std::string(msg.reason());
  for (const auto& field : msg) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  out.body = unframed ? std::string() : msg.body();
  pos += used;
  return true;
}

// Parses every whole response in data (none of them to a HEAD request).
inline std::vector<Response> parseAll(std::string_view data) {
  std::vector<Response> out;
  std::size_t pos = 0;
  Response r;
  while (parseResponse(data, pos, r)) out.push_back(r);
  return out;
}

// A connection to 127.0.0.1:port. Closed on destruction.
class Connection {
 public:
  explicit Connection(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
    if (logging_) logReplies<Response>(sent_, received_, parseResponse);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return fd_ >= 0; }

  bool send(std::string_view bytes) {
    if (logging_) sent_.append(bytes);
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Generous: a reply may take as long as a handler computes, on a machine
  // busy with other tests.
  static constexpr std::chrono::milliseconds kReplyTimeout = std::chrono::seconds(60);

  // Reads into the received bytes until `until` says they are enough, the
  // peer closes, or the timeout passes. Returns false on a timeout.
  template <class Pred>
  bool readUntil(Pred until, std::chrono::milliseconds timeout = kReplyTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!until(received_)) {
      if (closed_) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[16384];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        return true;
      }
      received_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until `count` whole responses have arrived (or the peer closes).
  std::vector<Response> readResponses(std::size_t count, bool headRequest = false,
                                      std::chrono::milliseconds timeout = kReplyTimeout) {
    std::vector<Response> out;
    readUntil(
        [&](const std::string& data) {
          out.clear();
          std::size_t pos = 0;
          Response r;
          while (out.size() < count && parseResponse(data, pos, r, headRequest)) out.push_back(r);
          return out.size() >= count;
        },
        timeout);
    return out;
  }

  // Reads until the peer closes the connection; true when it did in time.
  bool readToClose(std::chrono::milliseconds timeout = kReplyTimeout) {
    readUntil([](const std::string&) { return false; }, timeout);
    return closed_;
  }

  const std::string& received() const { return received_; }
  bool closed() const { return closed_; }
  void halfClose() { ::shutdown(fd_, SHUT_WR); }
  // Keeps this connection's replies out of the reply log: for servers other
  // than the service's API (its metrics listener, a Prometheus server).
  void leaveOutOfReplyLog() { logging_ = false; }

 private:
  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
  // Kept only for the reply log (reply_log.h).
  bool logging_ = std::getenv("TARNWEL_REPLY_LOG") != nullptr;
  std::string sent_;
};

// Sends request on a fresh connection and returns every byte received until
// `responses` whole responses arrived or the server closed the connection.
inline std::string exchange(unsigned short port, std::string_view request,
                            std::size_t responses = 1) {
  Connection c(port);
  if (!c.ok() || !c.send(request)) return {};
  c.readResponses(responses);
  return c.received();
}

// A TCP port on loopback for a server this test starts, kept from everyone
// else on the machine until this process exits. A port that was merely free
// a moment ago can be taken before the server binds it: by another test
// picking a free port the same way, or by any connection whose local port
// the kernel chooses. So the port stays bound (never listening) with
// SO_REUSEADDR set: the kernel then gives it to no bind to port 0 and to no
// connection, while a server that sets SO_REUSEADDR too (this service,
// nginx, Prometheus, node) can still bind it and listen, and bind it again
// after a restart. A plain bind of the port fails with EADDRINUSE.
inline unsigned short freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return 0;
  }
  // Held, not closed: the descriptor ends with the process.
  static std::vector<int> held;
  held.push_back(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tarnwel::testing
