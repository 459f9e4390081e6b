// tarnwel-engine: reads its settings from the environment, builds the
// request path, announces itself on standard error and serves HTTP on every
// local interface until a stop signal has drained it (exit status 0; see
// app/graceful_stop.h for the limit and the second signal) or until the
// listener fails (exit status 1). With METRICS_PORT set, GET /metrics is
// served on that port by a second server with one I/O thread. The command
// line takes only --version and --help (app/command_line.h); anything else
// exits with status 2 before anything starts.
//
// The I/O threads and the search workers follow the CPUs the process may use
// (runtime/cpu_limit.h), unless IO_THREADS or SEARCH_WORKERS say otherwise.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/admission.h"
#include "app/command_line.h"
#include "app/context.h"
#include "app/graceful_stop.h"
#include "app/metrics_endpoint.h"
#include "app/routes.h"
#include "app/server_metrics.h"
#include "app/service.h"
#include "app/settings.h"
#include "http/log.h"
#include "http/port_text.h"
#include "http/server.h"
#include "metrics/service_metrics.h"
#include "runtime/cpu_limit.h"
#include "runtime/large_blocks.h"
#include "runtime/reclaimer.h"
#include "runtime/worker_pool.h"

namespace {

using namespace tarnwel;

// A GET /metrics request carries no body; this bounds what a client of the
// metrics port could make the process hold.
constexpr std::uint64_t kMetricsBodyMemory = 1 << 20;

// A scraper needs one connection, two while a scrape overlaps the next; a
// client that opens more only makes the listener close its oldest idle ones.
// Within the descriptors the service port keeps in reserve.
constexpr std::size_t kMetricsConnections = 8;
static_assert(kMetricsConnections < tarnwel::http::kReservedDescriptors / 2);

// Lets the process open as many files as its hard limit allows: the soft
// limit, often 1024, is what the service port's connection maximum is
// derived from.
void raiseOpenFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &files);
}

constexpr int kMappedBlockBytes = 1 << 20;

unsigned orUsable(unsigned configured, unsigned usable) {
  return configured != 0 ? configured : usable;
}

// The metrics listener, serving on a thread of its own until stopped.
class MetricsListener {
 public:
  MetricsListener(const app::Settings& config, const metrics::ServiceMetrics& metrics,
                  std::shared_ptr<runtime::Reclaimer> reclaimer) {
    http::ServerSettings s;
    s.reclaimer = std::move(reclaimer);
    s.address = "0.0.0.0:" + config.metricsPort;
    s.handler = app::metricsHandler(metrics);
    s.bodyMemoryLimit = kMetricsBodyMemory;
    s.threads = 1;
    s.maxConnections = kMetricsConnections;
    server_ = std::make_unique<http::Server>(std::move(s));
  }
  ~MetricsListener() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string listen() { return server_->listen(); }
  void start() {
    thread_ = std::thread([this] {
      const std::string error = server_->serve();
      if (!error.empty()) http::logLine("metrics listener stopped: " + error);
    });
  }

 private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

// Answers --version and --help, and refuses any other argument; returns the
// exit status, or -1 to serve.
int answerCommandLine(int argc, char** argv) {
  const app::Command command = app::readCommandLine(argc, argv);
  switch (command.action) {
    case app::CommandAction::Serve:
      return -1;
    case app::CommandAction::PrintVersion:
      http::writeAll(STDOUT_FILENO, app::versionLine() + "\n");
      return 0;
    case app::CommandAction::PrintUsage:
      http::writeAll(STDOUT_FILENO, std::string(app::kUsage) + "\n");
      return 0;
    case app::CommandAction::Refuse:
      http::writeAll(STDERR_FILENO,
                     "tarnwel-engine: " + command.error + "\n" + std::string(app::kUsage) + "\n");
      return 2;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = answerCommandLine(argc, argv); status >= 0) return status;
  // A closed standard output must not end the process; writes to it simply
  // fail and are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  // Blocks of kMappedBlockBytes and more (the records of large requests,
  // their replies) are mapped on their own and unmapped when freed, so that
  // resident memory falls back once a large request is done. Left to itself
  // the allocator raises this threshold each time such a block is freed and
  // keeps the next ones in its heap.
  ::mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
  raiseOpenFileLimit();
  app::blockStopSignals();

  const app::SettingsResult read =
      app::readSettings([](const char* name) -> const char* { return std::getenv(name); });
  if (!read.error.empty()) {
    http::logLine("error starting server: " + read.error);
    return 1;
  }
  const app::Settings& config = read.settings;
  const std::string& port = config.port;
  const unsigned usable = runtime::readCpuLimit().usable;
  const unsigned ioThreads = orUsable(config.ioThreads, usable);

  // The compute pool is as large as the search pool, so that a large body on
  // another route never waits behind a budget-long search. Both run at the
  // lowest nice value: at +10 a worker that had the CPU still held off a
  // connection thread's wake-up by milliseconds, while at +19 the thread
  // takes the CPU at once and the workers keep their share whenever the
  // connection threads are idle.
  constexpr int kWorkerNiceness = 19;
  const unsigned workers = orUsable(config.searchWorkers, usable);
  runtime::WorkerPool searches(workers, kWorkerNiceness);
  runtime::WorkerPool compute(workers, kWorkerNiceness);
  std::unique_ptr<metrics::ServiceMetrics> metrics;
  if (!config.metricsPort.empty()) {
    metrics = std::make_unique<metrics::ServiceMetrics>(app::routePaths());
  }
  app::Context ctx;
  ctx.clock = app::systemNow;
  ctx.searches = &searches;
  ctx.searchBudget = config.searchBudget;
  ctx.searchHelpers = config.searchHelpers;
  // A set limit may lower the derived bound, never raise it: a search
  // queued beyond it could only be answered after the time limit.
  const std::size_t derivedLimit =
      app::derivedSearchQueueLimit(searches.size(), config.searchBudget, app::kRequestTimeLimit);
  ctx.searchQueueLimit = config.searchQueueLimit != 0
                             ? std::min<std::size_t>(config.searchQueueLimit, derivedLimit)
                             : derivedLimit;
  app::WaitingSearches waiting(config.searchBudget);
  ctx.waiting = &waiting;
  ctx.compute = &compute;
  ctx.requestMemory = std::make_shared<runtime::MemoryCeiling>(config.requestMemoryLimitBytes);
  // Freed large blocks kept for the next large request share its limit.
  runtime::keepLargeBlocksWithin(ctx.requestMemory);
  ctx.metrics = metrics.get();
  // One thread frees the large replies of both listeners and trims the heap.
  const auto reclaimer = std::make_shared<runtime::Reclaimer>(http::kReclaimNiceness);
  ctx.reclaimer = reclaimer;
  http::RequestLogOptions log;
  log.observer = metrics.get();
  app::Service service = app::buildService(ctx, std::move(log));

  http::logLine("tarnwel-engine running on :" + port);

  http::ServerSettings settings;
  settings.address = "0.0.0.0:" + port;
  settings.handler = std::move(service.handler);
  settings.tooLarge = std::move(service.tooLarge);
  settings.memoryFull = std::move(service.memoryFull);
  settings.bodyMemoryLimit = config.bodyMemoryLimitBytes;
  settings.threads = ioThreads;
  settings.reclaimer = reclaimer;
  http::Server server(std::move(settings));

  // A port number the resolver would wrap round to another port fails like
  // any port text it does not know. The metrics port is bound before the
  // service port, so that anyone who finds the service accepting finds the
  // metrics listener there too.
  std::string error = http::portOutOfRange("0.0.0.0:" + port);
  std::unique_ptr<MetricsListener> metricsListener;
  if (error.empty() && metrics) {
    app::addServerMetrics(*metrics, server, searches, compute, ioThreads, ctx.requestMemory.get());
    metricsListener = std::make_unique<MetricsListener>(config, *metrics, reclaimer);
    error = metricsListener->listen();
  }
  if (error.empty()) error = server.listen();
  if (error.empty() && metricsListener) {
    metricsListener->start();
    http::logLine("metrics on :" + config.metricsPort + "/metrics");
  }
  if (error.empty()) {
    // At the stop signal, the waiting searches that could not end within
    // the drain limit are answered 503 at once, for another replica to take.
    const std::size_t keep =
        app::drainKeep(searches.size(), config.searchBudget, config.drainTimeout);
    app::GracefulStop stopper(
        server, {&searches, &compute}, config.drainTimeout, [&server] { server.stop(); },
        [&waiting, keep]() -> std::string {
          const std::size_t refused = waiting.drain(keep);
          if (refused == 0) return {};
          return "draining: " + std::to_string(refused) +
                 " waiting searches answered 503, as they could not end within the drain limit";
        });
    error = server.serve();
    if (error.empty()) return 0;
  }
  http::logLine("error starting server: " + error);
  return 1;
}
