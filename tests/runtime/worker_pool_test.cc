#include "runtime/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

using Clock = std::chrono::steady_clock;

// Waits until pred() holds or `limit` passes; returns pred().
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = Clock::now() + limit;
  while (!pred() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return pred();
}

// Occupies `held` workers at a gate and queues `queued` more jobs behind
// them; the jobs share the gate's state, so they may outlive this object.
// Destroying it lets them all run.
struct HeldWorkers {
  struct Gate {
    std::promise<void> release;
    std::shared_future<void> open = release.get_future().share();
    std::atomic<int> started{0};
  };
  HeldWorkers(WorkerPool& pool, int held, int queued) : gate(std::make_shared<Gate>()) {
    for (int k = 0; k < held + queued; ++k) {
      pool.submit([g = gate] {
        ++g->started;
        g->open.wait();
      });
    }
    waitFor([&] { return gate->started.load() == held; });
  }
  ~HeldWorkers() { gate->release.set_value(); }
  std::shared_ptr<Gate> gate;
};

// Helpers are lent from the workers idle at the call only: none while a job
// waits, never more than asked for, with distinct indices from 0.
TEST(WorkerPoolHelpers, LendsOnlyIdleWorkers) {
  struct Case {
    unsigned workers;
    int held, queued;
    unsigned most, lent;
  } cases[] = {
      {4, 0, 0, 8, 4}, {4, 1, 0, 8, 3}, {4, 1, 0, 2, 2},
      {2, 2, 0, 3, 0}, {2, 2, 1, 3, 0}, {3, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.workers) + " workers, " + std::to_string(c.held) +
                              " held, " + std::to_string(c.queued) + " queued, most " +
                              std::to_string(c.most);
    WorkerPool pool(c.workers);
    HeldWorkers hold(pool, c.held, c.queued);
    std::mutex mutex;
    std::set<unsigned> indices;
    std::atomic<unsigned> running{0};
    const unsigned ran = pool.runWithIdleHelpers(
        c.most,
        [&](unsigned index, const std::atomic<bool>&) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            indices.insert(index);
          }
          ++running;
          waitFor([&] { return running.load() >= c.lent; });
        },
        [&] {
          // Every lent helper gets to start before the search ends; a wait
          // that times out leaves the count short and fails below.
          waitFor([&] { return running.load() >= c.lent; });
          EXPECT_EQ(pool.helping() <= c.lent, true) << label;
        });
    EXPECT_EQ(ran, c.lent) << label;
    std::set<unsigned> want;
    for (unsigned k = 0; k < c.lent; ++k) want.insert(k);
    EXPECT_EQ(indices, want) << label;
    EXPECT_EQ(pool.helping(), 0u) << label;
  }
}

// A job queued while every worker helps takes a worker back at once: one
// helper per such job is recalled, the job starts within the helper's next
// poll of its flag, and the other helpers keep running. The bounded submit
// counts a helping worker as free, so the job is not refused either.
TEST(WorkerPoolHelpers, AQueuedJobRecallsOneHelper) {
  WorkerPool pool(3);
  std::atomic<bool> searchOver{false};
  std::atomic<int> recalledCount{0};
  std::atomic<int> jobsStarted{0};
  Clock::duration waits[2]{};
  const unsigned ran = pool.runWithIdleHelpers(
      3,
      [&](unsigned, const std::atomic<bool>& recalled) {
        // A search's budget checks, a millisecond of work apart.
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!searchOver.load() && Clock::now() < end) {
          if (recalled.load()) {
            ++recalledCount;
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      [&] {
        ASSERT_TRUE(waitFor([&] { return pool.helping() == 3; }));
        for (int k = 0; k < 2; ++k) {
          const auto submitted = Clock::now();
          WorkerPool::Job job;
          // Each job keeps its worker until the search is over.
          job.run = [&, k, submitted] {
            waits[k] = Clock::now() - submitted;
            ++jobsStarted;
            waitFor([&] { return searchOver.load(); });
          };
          ASSERT_TRUE(pool.submit(std::move(job), 0)) << "job " << k;
          ASSERT_TRUE(waitFor([&] { return jobsStarted.load() == k + 1; })) << "job " << k;
          EXPECT_EQ(recalledCount.load(), k + 1) << "job " << k;
          waitFor([&] { return pool.helping() == 2u - static_cast<unsigned>(k); });
          EXPECT_EQ(pool.helping(), 2u - static_cast<unsigned>(k)) << "job " << k;
        }
        searchOver = true;
      });
  EXPECT_EQ(ran, 3u);
  EXPECT_EQ(recalledCount.load(), 2);
  for (const auto& wait : waits) EXPECT_LT(wait, std::chrono::milliseconds(100));
}

// Helpers not started when the search ends never start; a throw from the
// search passes through once its running helpers have returned.
TEST(WorkerPoolHelpers, EndsWithTheSearch) {
  for (int round = 0; round < 20; ++round) {
    WorkerPool pool(2);
    std::atomic<int> started{0};
    const unsigned ran = pool.runWithIdleHelpers(
        2, [&](unsigned, const std::atomic<bool>&) { ++started; }, [] {});
    EXPECT_EQ(static_cast<unsigned>(started.load()), ran);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(static_cast<unsigned>(started.load()), ran) << "a helper started after the end";
  }
  WorkerPool pool(1);
  std::atomic<bool> helperDone{false};
  bool doneAtThrow = false;
  try {
    pool.runWithIdleHelpers(
        1,
        [&](unsigned, const std::atomic<bool>&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          helperDone = true;
          throw std::runtime_error("helper failed");
        },
        [&] {
          waitFor([&] { return pool.helping() == 1; });
          throw std::runtime_error("search failed");
        });
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "search failed");
    doneAtThrow = helperDone.load();
  }
  EXPECT_TRUE(doneAtThrow);
  std::promise<int> next;
  pool.submit([&] { next.set_value(1); });
  EXPECT_EQ(next.get_future().get(), 1);
}

}  // namespace
}  // namespace tarnwel::runtime
