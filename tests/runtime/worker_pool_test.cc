#include "runtime/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

#include "runtime/cpu_limit.h"

namespace tarnwel::runtime {
namespace {

TEST(WorkerPool, OneWorkerRunsJobsInSubmissionOrder) {
  std::vector<int> order;
  {
    WorkerPool pool(1);
    EXPECT_EQ(pool.size(), 1u);
    for (int i = 0; i < 50; ++i) pool.submit([&order, i] { order.push_back(i); });
  }  // the destructor lets queued jobs finish
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, JobsBeyondTheWorkersWaitTheirTurn) {
  WorkerPool pool(2);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0}, finished{0};
  for (int i = 0; i < 6; ++i) {
    pool.submit([&, gate] {
      ++started;
      gate.wait();
      ++finished;
    });
  }
  // Both workers are held at the gate; the other four jobs are queued.
  while (started.load() < 2) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(finished.load(), 0);
  release.set_value();
  std::promise<void> last;
  pool.submit([&] { last.set_value(); });
  last.get_future().wait();
  while (finished.load() < 6) std::this_thread::yield();
  EXPECT_EQ(started.load(), 6);
}

TEST(WorkerPool, AThrowingJobDoesNotStopItsWorker) {
  WorkerPool pool(1);
  pool.submit([] { throw std::runtime_error("job failed"); });
  std::promise<int> next;
  pool.submit([&] { next.set_value(7); });
  EXPECT_EQ(next.get_future().get(), 7);
}

// Holds a pool's workers until release() or its end (declare it after the
// pool, so that a failed assertion does not leave the pool's destructor
// waiting); each held job counts itself in. A job keeps its own share of the
// gate's state, since the gate dies before the pool joins the workers.
class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() { release(); }

  std::function<void()> job() {
    return [held = held_, gate = gate_] {
      ++*held;
      gate.wait();
    };
  }
  // False when fewer than n jobs are held after a few seconds.
  bool waitHeld(int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (held_->load() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  void release() {
    if (!released_.exchange(true)) open_.set_value();
  }

 private:
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  std::shared_ptr<std::atomic<int>> held_ = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> released_{false};
};

// A bounded job that records whether it ran or was dropped.
struct Tracked {
  std::atomic<int> ran{0}, dropped{0};
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);

  WorkerPool::Job job() {
    return WorkerPool::Job{[this] { ++ran; }, [this] { ++dropped; }, gone, nullptr};
  }
};

// Waits until every job submitted so far has left the queue: a marker job
// submitted last has run (one worker, jobs in order).
void drain(WorkerPool& pool) {
  std::promise<void> marker;
  pool.submit([&] { marker.set_value(); });
  marker.get_future().wait();
}

TEST(WorkerPool, BoundedSubmitRefusesOnceTheLimitWaits) {
  WorkerPool pool(1);
  Gate gate;
  pool.submit(gate.job());
  ASSERT_TRUE(gate.waitHeld(1));  // the worker is busy: what follows waits
  Tracked a, b, refused;
  EXPECT_TRUE(pool.submit(a.job(), 2));
  EXPECT_TRUE(pool.submit(b.job(), 2));
  EXPECT_FALSE(pool.submit(refused.job(), 2));
  EXPECT_FALSE(pool.submit(refused.job(), 0));
  gate.release();
  drain(pool);
  EXPECT_EQ(a.ran.load(), 1);
  EXPECT_EQ(b.ran.load(), 1);
  EXPECT_EQ(refused.ran.load() + refused.dropped.load(), 0);  // a refused job is never called
}

TEST(WorkerPool, AJobAFreeWorkerTakesDoesNotWait) {
  // Room for no waiting job at all: a job is still taken while a worker is
  // free, from the moment the pool exists (its threads may not have reached
  // the queue yet), and refused once both workers are busy.
  WorkerPool pool(2);
  Gate gate;
  const WorkerPool::Job held{gate.job(), nullptr, nullptr, nullptr};
  EXPECT_TRUE(pool.submit(held, 0));
  EXPECT_TRUE(pool.submit(held, 0));
  ASSERT_TRUE(gate.waitHeld(2));
  EXPECT_FALSE(pool.submit(held, 0));
}

TEST(WorkerPool, AnAbandonedJobIsDroppedNotRun) {
  WorkerPool pool(1);
  Gate gate;
  pool.submit(gate.job());
  ASSERT_TRUE(gate.waitHeld(1));
  Tracked left, stays;
  ASSERT_TRUE(pool.submit(left.job(), 10));
  ASSERT_TRUE(pool.submit(stays.job(), 10));
  left.gone->store(true);  // its client leaves while it waits
  gate.release();
  drain(pool);
  EXPECT_EQ(left.ran.load(), 0);
  EXPECT_EQ(left.dropped.load(), 1);
  EXPECT_EQ(stays.ran.load(), 1);
  EXPECT_EQ(stays.dropped.load(), 0);
}

TEST(WorkerPool, AbandonedJobsGiveUpTheirPlaces) {
  WorkerPool pool(1);
  Gate gate;
  pool.submit(gate.job());
  ASSERT_TRUE(gate.waitHeld(1));
  Tracked left, stays, late, refused;
  ASSERT_TRUE(pool.submit(left.job(), 2));
  ASSERT_TRUE(pool.submit(stays.job(), 2));
  left.gone->store(true);
  // The queue is full, but one waiting job is not wanted: it is dropped at
  // once, on this thread, and the newcomer takes its place.
  EXPECT_TRUE(pool.submit(late.job(), 2));
  EXPECT_EQ(left.dropped.load(), 1);
  EXPECT_FALSE(pool.submit(refused.job(), 2));  // now two wanted jobs wait
  gate.release();
  drain(pool);
  EXPECT_EQ(left.ran.load(), 0);
  EXPECT_EQ(left.dropped.load(), 1);  // dropped once only
  EXPECT_EQ(stays.ran.load(), 1);
  EXPECT_EQ(late.ran.load(), 1);
  EXPECT_EQ(refused.ran.load() + refused.dropped.load(), 0);
}

// The nice value of the calling thread.
int threadNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

TEST(WorkerPool, WorkersRunBelowTheCallersPriority) {
  const int base = threadNice();
  struct Case {
    int niceness;
    int want;
  } cases[] = {{0, base}, {5, std::min(base + 5, 19)}, {40, 19}};
  for (const Case& c : cases) {
    WorkerPool pool(1, c.niceness);
    std::promise<int> seen;
    pool.submit([&] { seen.set_value(threadNice()); });
    EXPECT_EQ(seen.get_future().get(), c.want) << "niceness " << c.niceness;
  }
  EXPECT_EQ(threadNice(), base);  // the caller's own priority is untouched
}

TEST(WorkerPool, DefaultsToOneWorkerPerUsableCpu) {
  WorkerPool pool;
  EXPECT_EQ(pool.size(), runtime::readCpuLimit().usable);
}

TEST(WorkerPool, QueuedAndBusyFollowTheJobs) {
  WorkerPool pool(1);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> running;
  std::atomic<int> done{0};
  EXPECT_EQ(pool.queued(), 0u);
  EXPECT_EQ(pool.busy(), 0u);
  pool.submit([&, gate] {
    running.set_value();
    gate.wait();
    ++done;
  });
  pool.submit([&] { ++done; });
  pool.submit([&] { ++done; });
  running.get_future().wait();
  EXPECT_EQ(pool.busy(), 1u);
  EXPECT_EQ(pool.queued(), 2u);
  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((pool.busy() != 0 || pool.queued() != 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(pool.queued(), 0u);
  EXPECT_EQ(pool.busy(), 0u);
  EXPECT_EQ(done.load(), 3);
}

}  // namespace
}  // namespace tarnwel::runtime
