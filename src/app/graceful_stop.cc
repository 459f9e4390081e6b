/*
 * Turns a stop signal into a bounded drain, run on a thread the constructor starts. That thread
 * polls for a signal in run, then moves to drain for good, which ends either by calling stopAll_
 * or by leaving the process. The destructor shares just leaving_ with it, and only run reads that
 * flag, so once a drain has begun the destructor waits for it to end.
 */
#include "app/graceful_stop.h"

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "http/log.h"

namespace tarnwel::app {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// The stop signal that arrived within `wait`, or 0.
int waitForStopSignal(std::chrono::milliseconds wait) {
  const sigset_t set = stopSignals();
  // tv_nsec must stay below one second or the call fails, hence the split: 1500 ms becomes 1 s and
  // 500,000,000 ns.
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(wait);
  timespec timeout{};
  timeout.tv_sec = static_cast<time_t>(s.count());
  timeout.tv_nsec = static_cast<long>(std::chrono::nanoseconds(wait - s).count());
  const int sig = sigtimedwait(&set, nullptr, &timeout);
  // A timeout and an interrupted wait both return -1 and become 0; the callers simply poll again.
  return sig > 0 ? sig : 0;
}

std::string seconds(std::chrono::steady_clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3fs", std::chrono::duration<double>(d).count());
  return text;
}

// How often the drain looks whether it is done (and for a second signal).
constexpr std::chrono::milliseconds kDrainPoll{10};
// How often the idle thread looks whether the process is leaving anyway.
constexpr std::chrono::milliseconds kIdlePoll{100};

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSignals();
  // Left unblocked, either signal would take its default action and kill the process before
  // sigtimedwait could collect it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

GracefulStop::GracefulStop(http::Server& server, std::vector<const runtime::WorkerPool*> pools,
                           std::chrono::milliseconds limit, std::function<void()> stopAll,
                           std::function<std::string()> onDrain)
    : server_(server),
      pools_(std::move(pools)),
      limit_(limit),
      stopAll_(std::move(stopAll)),
      onDrain_(std::move(onDrain)) {
  thread_ = std::thread([this] { run(); });
}

GracefulStop::~GracefulStop() {
  // Noticed at the next idle poll, so without a signal the join takes about 100 ms at most.
  leaving_.store(true);
  thread_.join();
}

void GracefulStop::run() {
  while (!leaving_.load()) {
    if (waitForStopSignal(kIdlePoll) != 0) return drain();
  }
}

void GracefulStop::drain() {
  const auto start = std::chrono::steady_clock::now();
  // Counted before the idle ones close: what was open when the signal came.
  const std::uint64_t open = server_.openConnections();
  server_.drain();
  http::logLine("draining: stopped accepting, " + std::to_string(open) + " connections open");
  if (onDrain_) {
    if (const std::string said = onDrain_(); !said.empty()) http::logLine(said);
  }
  while (!drained()) {
    if (std::chrono::steady_clock::now() - start >= limit_) {
      http::logLine("drain limit reached with " + std::to_string(server_.openConnections()) +
                    " connections open");
      // Skips destructors and exit handlers, so nothing tries to join this very thread on the way
      // out.
      std::_Exit(1);
    }
    if (const int again = waitForStopSignal(kDrainPoll); again != 0) {
      http::logLine("second signal: exiting at once");
      // SIGTERM is 15, giving status 143.
      std::_Exit(128 + again);
    }
  }
  http::logLine("drained in " + seconds(std::chrono::steady_clock::now() - start));
  stopAll_();
}

bool GracefulStop::drained() const {
  if (server_.openConnections() != 0) return false;
  for (const runtime::WorkerPool* pool : pools_) {
    // Closed connections are not enough: a job still queued or running also holds back stopAll_.
    if (pool->queued() != 0 || pool->busy() != 0) return false;
  }
  return true;
}

}  // namespace tarnwel::app
