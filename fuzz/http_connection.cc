// Raw bytes through the whole request path: the HTTP parser and its limits,
// the middleware chain, the router and every handler. One server (one I/O
// thread, a fixed clock, no worker pool so purchase searches run inline)
// serves the whole process; each input is written into one end of a
// socketpair whose other end the server adopts, the writing side is then
// half-closed, and the replies are read until the server closes.
//
// Faults besides the sanitizers' findings:
//  - a handler that raises (the recoverer would answer 500): the failure
//    report is printed and the run aborts;
//  - a connection still open long after its input ended.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "app/context.h"
#include "app/service.h"
#include "http/server.h"

namespace {

using namespace tarnwel;

// After its input ended, a connection is closed as soon as the replies are
// written; this is only the point past which that is taken as a hang.
constexpr std::chrono::seconds kCloseDeadline{30};

http::Server& server() {
  static http::Server* const instance = [] {
    app::Context ctx;
    ctx.clock = [] { return std::chrono::sys_days{std::chrono::year{2026} / 12 / 15}; };
    http::RequestLogOptions log;
    log.colour = false;
    log.sink = [](std::string_view) {};
    http::RecovererOptions recover;
    recover.colour = false;
    recover.sink = [](std::string_view report) {
      std::fwrite(report.data(), 1, report.size(), stderr);
      std::fputs("a handler raised: aborting\n", stderr);
      std::abort();
    };
    app::Service service = app::buildService(ctx, log, recover);

    http::ServerSettings settings;
    // Nothing connects to the listener; serve() needs one to run.
    settings.address = "127.0.0.1:0";
    settings.handler = std::move(service.handler);
    settings.tooLarge = std::move(service.tooLarge);
    settings.memoryFull = std::move(service.memoryFull);
    settings.bodyMemoryLimit = 256ull << 20;
    settings.threads = 1;
    auto* s = new http::Server(std::move(settings));
    if (const std::string error = s->listen(); !error.empty()) {
      std::fprintf(stderr, "listen: %s\n", error.c_str());
      std::abort();
    }
    std::thread([s] { s->serve(); }).detach();
    return s;
  }();
  return *instance;
}

// Writes all of input (then half-closes) while reading and dropping the
// replies, so that neither side can block the other; returns when the
// server has closed its end.
void exchange(int fd, const std::uint8_t* data, std::size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + kCloseDeadline;
  std::size_t sent = 0;
  bool halfClosed = false;
  char sink[65536];
  for (;;) {
    if (!halfClosed && sent == size) {
      ::shutdown(fd, SHUT_WR);
      halfClosed = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
    if (::poll(&p, 1, 100) < 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(fd, sink, sizeof sink);
      if (n == 0) return;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;  // reset: closed too
    }
    if (!halfClosed && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // The server may close before taking everything (a 400, say).
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "connection still open %llds after its input ended\n",
                   static_cast<long long>(kCloseDeadline.count()));
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::Server& s = server();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  s.adopt(fds[0]);
  exchange(fds[1], data, size);
  ::close(fds[1]);
  return 0;
}
