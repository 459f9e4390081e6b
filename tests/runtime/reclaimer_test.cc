#include "runtime/reclaimer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/eventually.h"
#include "support/slow_to_free.h"

namespace tarnwel::runtime {
namespace {

using testing::eventually;

// What a dropped thing saw when it was destroyed.
struct Seen {
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::vector<int> nice;
};

int threadNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

// Records its destruction in `seen`.
struct Marker {
  Marker(Seen& s, int i) : seen(s), id(i) {}
  Marker(const Marker&) = delete;
  Marker& operator=(const Marker&) = delete;
  Seen& seen;
  int id;
  ~Marker() {
    std::lock_guard<std::mutex> lock(seen.m);
    seen.order.push_back(id);
    seen.threads.push_back(std::this_thread::get_id());
    seen.nice.push_back(threadNice());
  }
};

std::size_t count(Seen& seen) {
  std::lock_guard<std::mutex> lock(seen.m);
  return seen.order.size();
}

TEST(Reclaimer, DropsWhatItIsGivenOnItsOwnThreadInOrder) {
  Seen seen;
  Reclaimer reclaimer;
  for (int i = 0; i < 5; ++i) reclaimer.release(std::make_shared<Marker>(seen, i));
  reclaimer.release(nullptr);  // nothing to drop, nothing counted
  ASSERT_TRUE(eventually([&] { return reclaimer.dropped() == 5; }));
  std::lock_guard<std::mutex> lock(seen.m);
  EXPECT_EQ(seen.order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (const std::thread::id t : seen.threads) {
    EXPECT_NE(t, std::this_thread::get_id());
    EXPECT_EQ(t, seen.threads.front());  // one thread frees everything
  }
}

// The destructor frees what is still queued behind a slow drop, on the
// reclaimer's thread, before it returns.
TEST(Reclaimer, DestructorDropsEverythingStillQueued) {
  Seen seen;
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::thread opener;
  {
    Reclaimer reclaimer;
    reclaimer.release(std::make_shared<testing::SlowToFree>(gate));
    for (int i = 0; i < 3; ++i) reclaimer.release(std::make_shared<Marker>(seen, i));
    EXPECT_EQ(count(seen), 0u);  // held up behind the slow one
    opener = std::thread([&open] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      open.set_value();
    });
  }
  opener.join();
  std::lock_guard<std::mutex> lock(seen.m);
  EXPECT_EQ(seen.order, (std::vector<int>{0, 1, 2}));
  for (const std::thread::id t : seen.threads) EXPECT_NE(t, std::this_thread::get_id());
}

TEST(Reclaimer, RunsBelowTheCallersPriority) {
  const int base = threadNice();
  struct Case {
    int niceness;
    int want;
  } cases[] = {{0, base}, {10, std::min(base + 10, 19)}, {40, 19}};
  for (const Case& c : cases) {
    Seen seen;
    {
      Reclaimer reclaimer(c.niceness);
      reclaimer.release(std::make_shared<Marker>(seen, 0));
    }
    std::lock_guard<std::mutex> lock(seen.m);
    ASSERT_EQ(seen.nice.size(), 1u);
    EXPECT_EQ(seen.nice[0], c.want) << "niceness " << c.niceness;
  }
  EXPECT_EQ(threadNice(), base);  // the caller's own priority is untouched
}

// A burst of trim requests is trimmed once, on the reclaimer's thread, no
// sooner than the quiet period after the last of them.
TEST(Reclaimer, TrimsOnceABurstOfLargeRequestsHasEnded) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kQuiet{1000};
  std::mutex m;
  std::vector<Clock::time_point> trimmedAt;
  std::vector<std::thread::id> trimmedOn;
  Reclaimer reclaimer(0, kQuiet, [&] {
    std::lock_guard<std::mutex> lock(m);
    trimmedAt.push_back(Clock::now());
    trimmedOn.push_back(std::this_thread::get_id());
  });
  Clock::time_point last;
  for (int i = 0; i < 30; ++i) {
    last = Clock::now();
    reclaimer.trimWhenQuiet();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(reclaimer.trims(), 0u);  // still within the burst's quiet period
  ASSERT_TRUE(eventually([&] { return reclaimer.trims() == 1; }));
  std::this_thread::sleep_for(kQuiet / 4);
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(trimmedAt.size(), 1u);  // once for the whole burst
  EXPECT_GE(trimmedAt[0] - last, kQuiet);
  EXPECT_NE(trimmedOn[0], std::this_thread::get_id());
}

// Frees go ahead of a waiting trim, and a trim still waiting when the
// reclaimer ends is dropped rather than holding up the destructor.
TEST(Reclaimer, FreesWhileATrimWaitsAndDropsItAtTheEnd) {
  std::atomic<int> trims{0};
  Seen seen;
  const auto start = std::chrono::steady_clock::now();
  {
    Reclaimer reclaimer(0, std::chrono::milliseconds(60'000), [&] { ++trims; });
    reclaimer.trimWhenQuiet();
    for (int i = 0; i < 3; ++i) reclaimer.release(std::make_shared<Marker>(seen, i));
    ASSERT_TRUE(eventually([&] { return reclaimer.dropped() == 3; }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(trims.load(), 0);
}

}  // namespace
}  // namespace tarnwel::runtime
