/*
 * Exercises the pool with jobs that report through counters and promises held by the test. A
 * shared gate keeps workers busy at a known point, so that queue and worker counts can be read
 * while they are steady; opening it lets the backlog drain.
 */
#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "runtime/cpu_limit.h"

namespace tarnwel::http {
namespace {

TEST(WorkerPool, OneWorkerRunsJobsInSubmissionOrder) {
  std::vector<int> order;
  {
    WorkerPool pool(1);
    EXPECT_EQ(pool.size(), 1u);
    // The vector needs no lock: a single worker appends to it, and the test reads it only once the
    // pool is gone.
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
  // Reaching 2 shows only that two jobs began. The pause gives a third the time to start wrongly
  // before the count is checked.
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
  // Until the first job is running it may still be in the queue, and the counts below could read 0
  // busy and 3 queued.
  running.get_future().wait();
  EXPECT_EQ(pool.busy(), 1u);
  EXPECT_EQ(pool.queued(), 2u);
  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls the pool's own counts, as done reaching 3 would not show that the worker has left its
  // last job. The deadline turns a stuck count into a failure, not a hang.
  while ((pool.busy() != 0 || pool.queued() != 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(pool.queued(), 0u);
  EXPECT_EQ(pool.busy(), 0u);
  EXPECT_EQ(done.load(), 3);
}

}  // namespace
}  // namespace tarnwel::http
