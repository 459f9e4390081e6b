#include "runtime/worker_pool.h"

#include <algorithm>
#include <iterator>

#include "runtime/cpu_limit.h"
#include "runtime/thread_priority.h"

namespace tarnwel::runtime {
namespace {

constinit thread_local bool tOnWorker = false;

bool isAbandoned(const WorkerPool::Job& job) {
  return job.abandoned && job.abandoned->load(std::memory_order_acquire);
}

// Calls a job's drop, swallowing its failure like run's.
void dropJob(WorkerPool::Job& job) {
  if (!job.drop) return;
  try {
    job.drop();
  } catch (...) {
  }
}

}  // namespace

WorkerPool::WorkerPool(unsigned workers, int niceness) {
  if (workers == 0) workers = runtime::readCpuLimit().usable;
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this, niceness] { run(niceness); });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Job{std::move(job), nullptr, nullptr, shareCurrentRequestMemory()});
  }
  ready_.notify_one();
}

bool WorkerPool::submit(Job job, std::size_t maxWaiting) {
  if (!job.memory) job.memory = shareCurrentRequestMemory();
  std::vector<Job> dropped;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Whether the newcomer fits: jobs that a free worker is about to take
    // are not waiting. A worker is free whenever it runs no job, also before
    // its thread first reaches the queue: counting only workers already
    // asleep on it would refuse jobs just after start-up.
    auto fits = [&] {
      const std::size_t after = queue_.size() + 1;
      const std::size_t free = threads_.size() - busy_;
      return after - std::min(after, free) <= maxWaiting;
    };
    if (!fits()) {
      // Full: abandoned jobs give up their places before anyone is refused.
      auto gone = std::stable_partition(queue_.begin(), queue_.end(),
                                        [](const Job& j) { return !isAbandoned(j); });
      std::move(gone, queue_.end(), std::back_inserter(dropped));
      queue_.erase(gone, queue_.end());
    }
    if (fits()) {
      queue_.push_back(std::move(job));
      queued = true;
    }
  }
  if (queued) ready_.notify_one();
  for (Job& j : dropped) {
    const MemoryScope charged(j.memory);
    dropJob(j);
  }
  return queued;
}

bool WorkerPool::onWorkerThread() noexcept { return tOnWorker; }

void WorkerPool::run(int niceness) {
  tOnWorker = true;
  lowerThreadPriority(niceness);
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to do
      job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
    }
    {
      const MemoryScope charged(job.memory);
      if (isAbandoned(job)) {
        dropJob(job);
      } else {
        try {
          job.run();
        } catch (...) {
          // The job owns its failure; a worker must survive it.
        }
      }
    }
    job = Job();  // what the job holds goes before the worker counts as free
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
  }
}

std::size_t WorkerPool::queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

unsigned WorkerPool::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

}  // namespace tarnwel::runtime
