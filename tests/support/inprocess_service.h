// The service as the process entry wires it (routes, middleware chain,
// request log on standard output, search and compute pools, body memory
// limit), served in-process on a free loopback port by the real server, so
// that a benchmark or test can measure the whole request path from inside.
//
// While the object lives, standard output (the request log) goes to the file
// logPath names, as it would behind a log collector; it is restored when the
// object dies, after the server has stopped and its threads are joined.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "app/admission.h"
#include "app/context.h"
#include "app/service.h"
#include "app/settings.h"
#include "http/server.h"
#include "runtime/worker_pool.h"

namespace tarnwel::testing {

class InProcessService {
 public:
  // ioThreads 0 means one per usable CPU, as IO_THREADS does.
  InProcessService(const std::string& logPath, unsigned ioThreads)
      : searches_(0), compute_(0), server_(settings(ioThreads)) {
    std::fflush(stdout);
    savedStdout_ = ::dup(STDOUT_FILENO);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::close(log);
    }
    error_ = server_.listen();
    if (error_.empty()) thread_ = std::thread([this] { server_.serve(); });
  }
  ~InProcessService() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    std::fflush(stdout);
    if (savedStdout_ >= 0) {
      ::dup2(savedStdout_, STDOUT_FILENO);
      ::close(savedStdout_);
    }
  }
  InProcessService(const InProcessService&) = delete;
  InProcessService& operator=(const InProcessService&) = delete;

  // Empty once listening; else the server's text of the failure.
  const std::string& error() const { return error_; }
  unsigned short port() const { return server_.port(); }

 private:
  http::ServerSettings settings(unsigned ioThreads) {
    app::Context ctx;
    ctx.clock = app::systemNow;
    ctx.searches = &searches_;
    ctx.searchQueueLimit =
        app::derivedSearchQueueLimit(searches_.size(), ctx.searchBudget, app::kRequestTimeLimit);
    ctx.compute = &compute_;
    ctx.requestMemory = std::make_shared<runtime::MemoryCeiling>(std::uint64_t{256} << 20);
    app::Service service = app::buildService(ctx);
    http::ServerSettings s;
    s.address = "127.0.0.1:0";
    s.handler = std::move(service.handler);
    s.tooLarge = std::move(service.tooLarge);
    s.memoryFull = std::move(service.memoryFull);
    s.bodyMemoryLimit = app::Settings().bodyMemoryLimitBytes;
    s.threads = ioThreads;
    return s;
  }

  runtime::WorkerPool searches_;
  runtime::WorkerPool compute_;
  http::Server server_;
  std::thread thread_;
  std::string error_;
  int savedStdout_ = -1;
};

}  // namespace tarnwel::testing
