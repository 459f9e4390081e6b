// body_hold: many clients each sending a large body and stopping just before
// its last byte, against a running tarnwel-engine on loopback. Reports what
// the server keeps resident meanwhile (VmRSS of its process) and how fast
// GET /health answers, on a fresh connection every 20 ms, while the bodies
// are held. A measurement, not a test: see body_memory.sh.
//
// Usage: body_hold <port> <server pid> [clients=100] [body MiB=60] [hold s=5]
//
// Each client sends the header of POST /purchase/optimize with the whole
// Content-Length, then the body less its last byte, and waits. A client whose
// connection gets a reply (a 503 or 413 refusal) or is closed stops sending.
// Once every client is waiting or done, the bodies are held `hold` seconds
// more, then each waiting client sends its last byte and reads the reply.
// Everything stops by itself after at most two minutes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRunLimit = std::chrono::seconds(120);
constexpr std::size_t kPiece = 1 << 20;

int connectTo(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until a status line is there, the peer closes or `wait` passes;
// returns the status, 0 when the connection closed without one, -1 on time.
int readStatus(int fd, std::chrono::milliseconds wait) {
  std::string got;
  const auto deadline = Clock::now() + wait;
  while (got.find("\r\n") == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    got.append(buf, static_cast<std::size_t>(n));
  }
  // "HTTP/1.1 503 ..."; an interim 100 is not sent to these requests.
  return got.size() >= 12 ? std::atoi(got.c_str() + 9) : 0;
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::uint64_t residentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct Shared {
  unsigned short port = 0;
  std::uint64_t bodyBytes = 0;
  Clock::time_point deadline;
  std::atomic<int> settled{0};  // clients waiting before their last byte, or done
  std::atomic<bool> release{false};
  std::atomic<bool> stop{false};
  std::mutex m;
  std::vector<int> outcomes;  // per client: status of the reply; 0 closed; -1 none
  int holding = 0;
};

void client(Shared& s) {
  int outcome = -1;
  bool held = false;
  const int fd = connectTo(s.port);
  if (fd >= 0) {
    static const std::string piece(kPiece, ' ');
    const std::string head =
        "POST /purchase/optimize HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(s.bodyBytes) + "\r\n\r\n";
    bool open = sendAll(fd, head.data(), head.size());
    std::uint64_t sent = 0;
    while (open && sent + 1 < s.bodyBytes && Clock::now() < s.deadline) {
      if (readable(fd)) break;  // refused (or closed): stop sending
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, s.bodyBytes - 1 - sent));
      open = sendAll(fd, piece.data(), n);
      sent += n;
    }
    held = open && sent + 1 == s.bodyBytes && !readable(fd);
    if (held) {
      std::lock_guard<std::mutex> lock(s.m);
      ++s.holding;
    }
    ++s.settled;
    if (held) {
      while (!s.release && Clock::now() < s.deadline && !readable(fd)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      sendAll(fd, " ", 1);
    }
    outcome = readStatus(fd, std::chrono::seconds(30));
    ::close(fd);
  } else {
    ++s.settled;
  }
  std::lock_guard<std::mutex> lock(s.m);
  s.outcomes.push_back(outcome);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <port> <server pid> [clients] [body MiB] [hold s]\n", argv[0]);
    return 2;
  }
  Shared s;
  s.port = static_cast<unsigned short>(std::atoi(argv[1]));
  const int pid = std::atoi(argv[2]);
  const int clients = argc > 3 ? std::atoi(argv[3]) : 100;
  s.bodyBytes = (argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 60) << 20;
  const int holdSeconds = argc > 5 ? std::atoi(argv[5]) : 5;
  s.deadline = Clock::now() + kRunLimit;

  const std::uint64_t rssBefore = residentKiB(pid);
  std::atomic<std::uint64_t> rssMax{rssBefore};
  std::thread sampler([&] {
    while (!s.stop) {
      const std::uint64_t kib = residentKiB(pid);
      if (kib > rssMax) rssMax = kib;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // /health on a fresh connection every 20 ms while the bodies are sent and
  // held; latency from connect to status line.
  std::vector<double> latencyMs;
  int probeFailures = 0;
  std::thread prober([&] {
    const std::string get = "GET /health HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
    while (!s.release && Clock::now() < s.deadline) {
      const auto t0 = Clock::now();
      const int fd = connectTo(s.port);
      const bool ok = fd >= 0 && sendAll(fd, get.data(), get.size()) &&
                      readStatus(fd, std::chrono::seconds(5)) == 200;
      if (fd >= 0) ::close(fd);
      if (ok) {
        latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      } else {
        ++probeFailures;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::vector<std::thread> senders;
  for (int i = 0; i < clients; ++i) senders.emplace_back([&] { client(s); });
  while (s.settled < clients && Clock::now() < s.deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto holdEnd = std::min(s.deadline, Clock::now() + std::chrono::seconds(holdSeconds));
  while (Clock::now() < holdEnd) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint64_t rssHeld = residentKiB(pid);
  s.release = true;
  prober.join();
  for (auto& t : senders) t.join();
  s.stop = true;
  sampler.join();

  // Replies by status (0: closed without one; -1: none in time).
  std::map<int, int> byStatus;
  for (int o : s.outcomes) ++byStatus[o];
  std::string replies;
  for (const auto& [status, count] : byStatus) {
    replies.append(" ").append(std::to_string(status)).append("x").append(std::to_string(count));
  }
  std::printf(
      "clients=%d body=%lluMiB held_to_last_byte=%d replies:%s | VmRSS MiB: before=%.1f "
      "max=%.1f while_held=%.1f | /health: n=%zu failed=%d p50=%.2fms p99=%.2fms max=%.2fms\n",
      clients, static_cast<unsigned long long>(s.bodyBytes >> 20), s.holding, replies.c_str(),
      rssBefore / 1024.0, rssMax / 1024.0, rssHeld / 1024.0, latencyMs.size(), probeFailures,
      percentile(latencyMs, 0.5), percentile(latencyMs, 0.99), percentile(latencyMs, 1.0));
  return 0;
}
