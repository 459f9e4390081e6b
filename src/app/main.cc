// tarnwel-engine: reads its settings from the environment, builds the
// request path, announces itself on standard error and serves HTTP on every
// local interface until killed or until the listener fails (exit status 1).
#include <csignal>
#include <cstdlib>
#include <string>

#include "app/admission.h"
#include "app/context.h"
#include "app/service.h"
#include "app/settings.h"
#include "http/log.h"
#include "http/server.h"
#include "http/worker_pool.h"

int main() {
  using namespace tarnwel;
  // A closed standard output must not end the process; writes to it simply
  // fail and are ignored.
  std::signal(SIGPIPE, SIG_IGN);

  const app::SettingsResult read =
      app::readSettings([](const char* name) -> const char* { return std::getenv(name); });
  if (!read.error.empty()) {
    http::logLine("error starting server: " + read.error);
    return 1;
  }
  const app::Settings& config = read.settings;
  const std::string& port = config.port;

  // One search worker per core; the compute pool is as large, so that a
  // large body on another route never waits behind a budget-long search.
  // Both run below the connection threads' priority, which keeps /health
  // answered in milliseconds while every core computes.
  constexpr int kWorkerNiceness = 10;
  http::WorkerPool searches(0, kWorkerNiceness);
  http::WorkerPool compute(0, kWorkerNiceness);
  app::Context ctx;
  ctx.clock = app::systemNow;
  ctx.searches = &searches;
  ctx.searchBudget = config.searchBudget;
  ctx.searchQueueLimit = config.searchQueueLimit != 0
                             ? config.searchQueueLimit
                             : app::derivedSearchQueueLimit(searches.size(), config.searchBudget,
                                                            app::kRequestTimeLimit);
  ctx.compute = &compute;
  app::Service service = app::buildService(ctx);

  http::logLine("tarnwel-engine running on :" + port);

  http::ServerSettings settings;
  settings.address = "0.0.0.0:" + port;
  settings.handler = std::move(service.handler);
  settings.tooLarge = std::move(service.tooLarge);
  settings.memoryFull = std::move(service.memoryFull);
  settings.bodyMemoryLimit = config.bodyMemoryLimitBytes;
  http::Server server(std::move(settings));
  std::string error = server.listen();
  if (error.empty()) error = server.serve();
  http::logLine("error starting server: " + error);
  return 1;
}
