// WorkerPool: a fixed set of threads that run submitted jobs in the order in
// which they were submitted; a job waits in the queue while every worker is
// busy. Handlers that compute for long use it to keep the connection threads
// free, and call their Done from the job.
//
// A job that throws is dropped without further effect (the job itself is
// expected to catch and pass its failure to Done). The destructor lets the
// queued jobs finish, then joins the workers.
//
// Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwel::http {

class WorkerPool {
 public:
  // workers == 0 means one worker per core.
  explicit WorkerPool(unsigned workers = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwel::http
