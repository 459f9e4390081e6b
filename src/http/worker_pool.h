// WorkerPool: a fixed set of threads that run submitted jobs in the order in
// which they were submitted; a job waits in the queue while every worker is
// busy. Handlers that compute for long use it to keep the connection threads
// free, and call their Done from the job.
//
// A job that throws is dropped without further effect (the job itself is
// expected to catch and pass its failure to Done). The destructor lets the
// queued jobs finish, then joins the workers.
//
// queued() and busy() tell the jobs waiting and the workers running one, for
// metrics; each is a figure of the moment.
//
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwel::http {

class WorkerPool {
 public:
  // workers == 0 means one worker per usable CPU (runtime/cpu_limit.h).
  explicit WorkerPool(unsigned workers = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }
  std::size_t queued() const;
  unsigned busy() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  unsigned busy_ = 0;  // workers between taking a job and finishing it
  std::vector<std::thread> threads_;
};

}  // namespace tarnwel::http
