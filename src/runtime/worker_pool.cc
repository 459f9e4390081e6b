#include "runtime/worker_pool.h"

#include <algorithm>
#include <exception>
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
    recallForQueuedJobs();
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
      recallForQueuedJobs();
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
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty() || !lent_.empty(); });
    if (queue_.empty()) {
      if (stopping_) return;  // nothing left to do; helpers are not started any more
      Lending* lending = lent_.front();
      lent_.pop_front();
      runHelper(lock, *lending);
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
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
    lock.lock();
    --busy_;
  }
}

void WorkerPool::runHelper(std::unique_lock<std::mutex>& lock, Lending& lending) {
  RunningHelper self;
  self.lending = &lending;
  const unsigned index = lending.nextIndex++;
  ++lending.running;
  ++lending.ran;
  helpers_.push_back(&self);
  lock.unlock();
  try {
    const MemoryScope charged(lending.memory);
    (*lending.helper)(index, self.recalled);
  } catch (...) {
    // Like a job's: the helper owns its failure.
  }
  lock.lock();
  helpers_.erase(std::find(helpers_.begin(), helpers_.end(), &self));
  if (--lending.running == 0) helperEnded_.notify_all();
}

unsigned WorkerPool::idleWorkers() const {
  const std::size_t taken = busy_ + helpers_.size() + lent_.size();
  return taken >= threads_.size() ? 0u : static_cast<unsigned>(threads_.size() - taken);
}

void WorkerPool::recallForQueuedJobs() {
  // Workers running nothing take the queued jobs first; helpers not started
  // yet never go before a job, so only running helpers may stand in the way.
  const std::size_t taken = busy_ + helpers_.size();
  const std::size_t sleeping = taken >= threads_.size() ? 0 : threads_.size() - taken;
  if (queue_.size() <= sleeping) return;
  const std::size_t wanted = queue_.size() - sleeping;
  std::size_t recalled = 0;
  for (const RunningHelper* h : helpers_) {
    if (h->recalled.load(std::memory_order_relaxed)) ++recalled;
  }
  // The latest started first: the earliest have done the most of their share.
  for (auto it = helpers_.rbegin(); it != helpers_.rend() && recalled < wanted; ++it) {
    if ((*it)->recalled.load(std::memory_order_relaxed)) continue;
    (*it)->recalled.store(true, std::memory_order_release);
    ++recalled;
  }
}

unsigned WorkerPool::runWithIdleHelpers(unsigned most, const Helper& helper,
                                        const std::function<void()>& own) {
  Lending lending;
  lending.helper = &helper;
  lending.memory = shareCurrentRequestMemory();
  unsigned lent = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty() && !stopping_) lent = std::min(most, idleWorkers());
    for (unsigned k = 0; k < lent; ++k) lent_.push_back(&lending);
  }
  if (lent > 0) ready_.notify_all();
  std::exception_ptr failure;
  try {
    own();
  } catch (...) {
    failure = std::current_exception();
  }
  unsigned ran = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    lent_.erase(std::remove(lent_.begin(), lent_.end(), &lending), lent_.end());
    helperEnded_.wait(lock, [&] { return lending.running == 0; });
    ran = lending.ran;
  }
  if (failure) std::rethrow_exception(failure);
  return ran;
}

std::size_t WorkerPool::queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

unsigned WorkerPool::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

unsigned WorkerPool::helping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<unsigned>(helpers_.size());
}

}  // namespace tarnwel::runtime
