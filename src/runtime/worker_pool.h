// WorkerPool: a fixed set of threads that run submitted jobs in the order in
// which they were submitted; a job waits in the queue while every worker is
// busy. Handlers that compute for long use it to keep the connection threads
// free, and call their Done from the job. Thread-safe; the contracts are with
// the declarations below.
//
// A job runs with the request memory account of the thread that submitted it
// (runtime/request_memory.h) as its worker's current one, so what it
// allocates is charged to the request it works for.
//
// Idle workers may be lent to a running job (runWithIdleHelpers): a helper
// never holds a worker a queued job wants. Helpers are lent only while no job
// waits, a job waiting takes precedence over a helper not yet started, and
// every job queued while no worker sleeps raises the recall flag of one
// running helper, which is expected to return within a poll of that flag
// (its job's budget checks). A recalled helper's worker then takes the job.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/request_memory.h"

namespace tarnwel::runtime {

class WorkerPool {
 public:
  struct Job {
    std::function<void()> run;
    // Called in place of run when the job is abandoned before it starts;
    // empty means nothing is called.
    std::function<void()> drop;
    // Raised by whoever stops waiting for the job; null means never.
    std::shared_ptr<const std::atomic<bool>> abandoned;
    // The request memory account that run and drop are charged to
    // (request_memory.h); null at submit means the submitting thread's
    // current one.
    std::shared_ptr<RequestMemory> memory;
  };

  // workers == 0 means one worker per usable CPU (runtime/cpu_limit.h).
  //
  // The workers may run at a lower scheduling priority than the rest of the
  // process (`niceness`, 0 to 19, added to the nice value of each worker
  // thread; Linux applies it per thread): the connection threads then win
  // the CPU from long jobs whenever both want it, and keep their latency on
  // a busy machine. Where it cannot be applied the workers run at the normal
  // priority.
  explicit WorkerPool(unsigned workers = 0, int niceness = 0);
  // Lets the queued jobs finish, then joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job unconditionally. A job that throws is dropped without
  // further effect (the job itself is expected to catch and pass its failure
  // to Done).
  void submit(std::function<void()> job);
  // The bounded form: false when the job is refused (nothing queued, nothing
  // called), because maxWaiting jobs that are still wanted already wait for
  // a worker; a job is no longer wanted once its `abandoned` flag is up, and
  // a job that an idle worker is about to take does not wait. A worker that
  // takes a job whose flag is up calls its `drop` in place of `run`, and a
  // refusal first drops every abandoned job still waiting (their `drop` is
  // called on the refusing caller's thread, outside the pool's lock), so
  // jobs nobody waits for neither run nor hold a place. A caller must answer
  // a refusal itself: the job's Done is never called by the pool then.
  [[nodiscard]] bool submit(Job job, std::size_t maxWaiting);
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }
  // Whether the calling thread is a worker of some WorkerPool.
  static bool onWorkerThread() noexcept;
  // The jobs waiting (abandoned ones included, until a worker or a refusal
  // drops them), for metrics; a figure of the moment.
  std::size_t queued() const;
  // The workers running a job, for metrics; a figure of the moment.
  unsigned busy() const;
  // The workers lent as helpers at the moment (see runWithIdleHelpers).
  unsigned helping() const;

  // A helper's work: `index` from 0 up, `recalled` raised when a queued job
  // wants the worker back (poll it; return soon after it rises).
  using Helper = std::function<void(unsigned index, const std::atomic<bool>& recalled)>;

  // Runs own() on the calling thread while up to `most` workers that are
  // idle at the call (no job waiting, the worker running nothing) run
  // helper(k, recalled) with distinct k < most. Returns once own() and every
  // helper that started have returned; helpers not started by then never
  // start. Returns how many helpers ran. Helpers are charged to the
  // calling thread's request memory account, like a job. A helper that throws is treated
  // like one that returned; a throw from own() passes through, after the
  // helpers are done. The call holds no worker for itself: on a worker of
  // this pool, own() runs on that worker.
  unsigned runWithIdleHelpers(unsigned most, const Helper& helper,
                              const std::function<void()>& own);

 private:
  // One call of runWithIdleHelpers: its helpers waiting for a worker, and
  // those running.
  struct Lending {
    const Helper* helper = nullptr;
    std::shared_ptr<RequestMemory> memory;  // the caller's account, charged for the helpers
    unsigned nextIndex = 0;
    unsigned running = 0;
    unsigned ran = 0;
  };
  struct RunningHelper {
    Lending* lending = nullptr;
    std::atomic<bool> recalled{false};
  };

  void run(int niceness);
  void runHelper(std::unique_lock<std::mutex>& lock, Lending& lending);
  unsigned idleWorkers() const;
  void recallForQueuedJobs();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  unsigned busy_ = 0;  // workers between taking a job and finishing it
  // Helpers: calls of runWithIdleHelpers with helpers still to start (one
  // entry per helper to start), and the helpers running.
  std::deque<Lending*> lent_;
  std::vector<RunningHelper*> helpers_;
  std::condition_variable helperEnded_;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwel::runtime
