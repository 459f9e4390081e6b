// A keep-alive HTTP/1.1 client over loopback TCP that allocates nothing once
// connected, so that an allocation count taken around its requests counts
// the server's allocations alone.
//
// exchange(request) sends the request's bytes as given and reads exactly one
// reply, framed by its Content-Length (the server always sends one), into a
// fixed buffer. It returns the reply's status, or 0 when the connection
// failed, the reply did not fit the buffer or did not arrive within the
// receive timeout (5 s): so no loop of requests can hang.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace tarnwel::testing {

class KeepAliveClient {
 public:
  explicit KeepAliveClient(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~KeepAliveClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeepAliveClient(const KeepAliveClient&) = delete;
  KeepAliveClient& operator=(const KeepAliveClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  int exchange(std::string_view request) {
    if (fd_ < 0 || !sendAll(request)) return 0;
    have_ = 0;
    std::size_t headEnd = std::string_view::npos;
    while ((headEnd = received().find("\r\n\r\n")) == std::string_view::npos) {
      if (!receiveMore()) return 0;
    }
    const std::size_t length = contentLength(received().substr(0, headEnd + 2));
    const std::size_t total = headEnd + 4 + length;
    while (have_ < total) {
      if (!receiveMore()) return 0;
    }
    body_ = received().substr(headEnd + 4, length);
    int status = 0;
    const std::string_view head = received();
    if (head.size() < 12 || head.substr(0, 9) != "HTTP/1.1 ") return 0;
    std::from_chars(head.data() + 9, head.data() + 12, status);
    return status;
  }

  // The body of the last reply; valid until the next exchange.
  std::string_view body() const { return body_; }

 private:
  std::string_view received() const { return {buf_, have_}; }

  bool sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool receiveMore() {
    if (have_ == sizeof buf_) return false;
    const ssize_t n = ::recv(fd_, buf_ + have_, sizeof buf_ - have_, 0);
    if (n <= 0) return false;
    have_ += static_cast<std::size_t>(n);
    return true;
  }

  static std::size_t contentLength(std::string_view head) {
    constexpr std::string_view kName = "\r\nContent-Length: ";
    const std::size_t at = head.find(kName);
    if (at == std::string_view::npos) return 0;
    std::size_t length = 0;
    const char* begin = head.data() + at + kName.size();
    std::from_chars(begin, head.data() + head.size(), length);
    return length;
  }

  int fd_ = -1;
  char buf_[16384];
  std::size_t have_ = 0;
  std::string_view body_;
};

}  // namespace tarnwel::testing
