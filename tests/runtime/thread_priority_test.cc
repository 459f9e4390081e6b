#include "runtime/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarnwel::runtime {
namespace {

struct Seen {
  int nice = 0;
  int policy = 0;
  std::chrono::nanoseconds slice{0};  // zero where the kernel reports none
};

Seen current() {
  Seen s;
  s.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  s.policy = ::sched_getscheduler(0);
  s.slice = threadSlice();
  return s;
}

// Each case runs on a thread of its own, since a lowered thread cannot be
// raised again without privilege.
TEST(ThreadPriority, LoweredThreadsTakeANiceValueAndTheShortestSlice) {
  const Seen base = current();
  const std::chrono::nanoseconds shortSlice = kLoweredSlice;
  struct Case {
    int niceness;
    int wantNice;
    bool shortened;
  } cases[] = {{0, base.nice, false},
               {-3, base.nice, false},
               {7, std::min(base.nice + 7, 19), true},
               {40, 19, true}};
  for (const Case& c : cases) {
    Seen seen;
    std::thread([&] {
      lowerThreadPriority(c.niceness);
      seen = current();
    }).join();
    EXPECT_EQ(seen.nice, c.wantNice) << "niceness " << c.niceness;
    EXPECT_EQ(seen.policy, base.policy) << "niceness " << c.niceness;
    if (base.slice.count() == 0) continue;  // this kernel does not report slices
    EXPECT_EQ(seen.slice, c.shortened ? shortSlice : base.slice) << "niceness " << c.niceness;
  }
  const Seen after = current();
  EXPECT_EQ(after.nice, base.nice);  // the caller keeps its own
  EXPECT_EQ(after.slice, base.slice);
}

}  // namespace
}  // namespace tarnwel::runtime
